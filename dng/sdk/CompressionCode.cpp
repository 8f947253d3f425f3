#include "CompressionCode.h"

#include <cstdlib>

#include "dng_tag.h"

namespace {

// The JPEG XL codes that the options offer.
struct JxlCode {
    uint8_t code;
    float distance;
    uint32_t effort;
};
constexpr JxlCode kListed[] = {{10, 0.0f, 1}, {12, 0.0f, 3}, {20, 0.05f, 5}, {25, 0.1f, 5}, {30, 0.2f, 5}, {35, 0.3f, 5}};

JxlCode ListedJxlCode(uint8_t code) {
    // Codes below 20 keep the original colour profile, so lossless works: they are code 12.
    if (code == 10) return kListed[0];
    if (code < 20) return kListed[1];
    // From 20 on libjxl 0.7 cannot code lossless without the original profile: the nearest
    // lossy code (the lower on a tie) is used.
    const JxlCode* best = &kListed[2];
    for (const JxlCode& c : kListed) {
        if (c.code < 20) continue;
        if (std::abs(int(c.code) - int(code)) < std::abs(int(best->code) - int(code))) best = &c;
    }
    return *best;
}

}  // namespace

CompressionChoice ResolveCompressionCode(uint8_t code, uint8_t bitDepth, bool uncompressed) {
    CompressionChoice choice;
    if (code >= 10 && code <= 40) {
        const JxlCode listed = ListedJxlCode(code);
        choice.compression = ccJXL;
        choice.jxl.distance = listed.distance;
        choice.jxl.effort = listed.effort;
        choice.jxl.decodeSpeed = 4;
        choice.jxl.keepOriginalColorProfile = code < 20;
        choice.jxl.disableThreads = false;
        return choice;
    }
    if (uncompressed) {
        choice.compression = ccUncompressed;
        return choice;
    }
    if ((code == 3 || code == 4) && bitDepth == 8) {
        choice.compression = ccLossyJPEG;
        choice.compressionQuality = code == 3 ? 197 : 192;
        return choice;
    }
    choice.compression = ccJPEG;
    return choice;
}
