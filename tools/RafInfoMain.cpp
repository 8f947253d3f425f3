// quillmark-rafinfo FILE|FOLDER...: loads each RAF (a folder gives its .raf files, not
// recursively) and prints what was read, or the status code and why the file was refused.
// Exits non-zero when any file failed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "RafLoader.h"
#include "RawImageContext.h"
#include "ToolArgs.h"

namespace fs = std::filesystem;

namespace {

// The comparison ignores case, so "IMG.RAF" and "img.Raf" both count. Each character is cast to
// unsigned char because tolower needs a value that fits one.
bool IsRaf(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".raf";
}

// Codes 9 and 10 share one name, and any other code prints as unknown.
const char* StorageName(int32_t t) {
    switch (t) {
        case 1: return "plain 16-bit";
        case 2: return "packed";
        case 9:
        case 10: return "compressed (LibRaw)";
        default: return "unknown";
    }
}

void PrintContext(const RawImageContext& c, const uint16_t black[4], const uint16_t white[4]) {
    std::printf("  make / model       %s / %s\n", c.make, c.model);
    std::printf("  dates              original %s, digitized %s, modified %s\n", c.dateTimeOriginal,
                c.dateTimeDigitized, c.dateTime);
    std::printf("  ISO                %u   orientation %u   crop factor %.1f\n", c.iso, c.orientation, c.cropFactor);
    std::printf("  raw size           %ux%u, %u bits, storage %d (%s), strip %u bytes at %u\n", c.rawWidth,
                c.rawHeight, c.bitsPerSample, c.storageType, StorageName(c.storageType), c.stripByteCount,
                c.stripOffset);
    std::printf("  crop               top %u left %u bottom %u right %u (active %ux%u)\n", c.cropTop, c.cropLeft,
                c.cropBottom, c.cropRight, c.activeWidth, c.activeHeight);
    std::printf("  aspect crop        left %u top %u %ux%u\n", c.aspectCropLeft, c.aspectCropTop, c.aspectCropWidth,
                c.aspectCropHeight);
    std::printf("  camera crop        %s top %u left %u %ux%u\n", c.cameraCropValid ? "valid" : "not valid",
                c.cameraCropTop, c.cameraCropLeft, c.cameraCropWidth, c.cameraCropHeight);
    std::printf("  colour filter      0x%08X", c.colourFilterCode);
    // Code 9 selects the X-Trans printout. Each of the 6x6 cells keeps its low two bits, which
    // index "RGB?", so 0 prints R, 1 G, 2 B and 3 ?, with a space before each row.
    if (c.colourFilterCode == 9) {
        static const char kColour[] = "RGB?";
        std::printf(" X-Trans");
        for (int y = 0; y < 6; ++y) {
            std::printf(" ");
            for (int x = 0; x < 6; ++x) std::printf("%c", kColour[c.xtransLayout[y][x] & 3]);
        }
    }
    std::printf("\n");
    // The levels come from the caller and not from c, because c holds the second load, whose
    // levels have been adjusted.
    std::printf("  levels (as read)   black %u %u %u %u%s, white %u %u %u %u\n", black[0], black[1], black[2], black[3],
                c.perChannelBlack ? " (per channel)" : "", white[0], white[1], white[2], white[3]);
    std::printf("  white balance      multipliers %.4f %.4f %.4f, levels %.0f %.0f %.0f\n",
                c.whiteBalanceMultipliers[0], c.whiteBalanceMultipliers[1], c.whiteBalanceMultipliers[2],
                c.whiteBalanceLevels[0], c.whiteBalanceLevels[1], c.whiteBalanceLevels[2]);
    std::printf("  exposure           shift %.4f, baseline %.4f\n", c.exposureShift, c.baselineExposure);
    std::printf("  dynamic range      %u   film mode 0x%04X   colour mode 0x%04X   rating %d\n", c.dynamicRange,
                c.makerNoteFilmMode, c.makerNoteColourMode, c.makerNoteRating);
    std::printf("  maker note         %llu bytes at %u%s\n", static_cast<unsigned long long>(c.makerNoteLength),
                c.makerNoteOffset, c.makerNote ? "" : " (not kept)");
    std::printf("  lens records       distortion %s, vignetting %s\n", c.lensDistortion ? "yes" : "no",
                c.lensVignette ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: quillmark-rafinfo FILE|FOLDER...\n"
        "       (after \"--\" every argument is a path, also one that starts with \"-\")\n"
        "Prints what each RAF file (a folder gives its RAF files) holds.\n";
    const ToolArgs args = ParseToolArgs(argc, argv);
    // A non-negative status means the help was printed or the command line was refused; an empty
    // operand list is refused as well.
    if (const int status = AnswerHelpOrMisuse(args, "quillmark-rafinfo", kUsage, !args.operands.empty()); status >= 0)
        return status;
    std::vector<fs::path> files;
    for (const std::string& operand : args.operands) {
        fs::path p(operand);
        std::error_code ec;
        // Errors go to ec instead of being thrown: an unreadable folder adds no files, and any
        // path that is not a folder is passed on for LoadRaf to judge.
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(p, ec))
                if (e.is_regular_file() && IsRaf(e.path())) found.push_back(e.path());
            // Each folder's files are sorted by name, while operands keep the order they were
            // given in.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(p);
        }
    }
    int failed = 0;
    // One context serves every file. Reset before each load and Release after it keep one file's
    // data out of the next.
    RawImageContext ctx;
    RafLoadOptions options;  // keep the maker note, no XMP packet
    for (const fs::path& f : files) {
        ctx.Reset();
        // Levels as the file declares them: the load normalises them afterwards.
        RafLoadOptions asRead = options;
        // Both level adjustments are turned off for this first load, so the copied levels are the
        // ones the file declares.
        asRead.equaliseLevels = asRead.normaliseLevels = false;
        std::string detail;
        int st = LoadRaf(f.string(), ctx, asRead, &detail);
        uint16_t black[4], white[4];
        for (int i = 0; i < 4; ++i) {
            black[i] = ctx.blackLevels[i];
            white[i] = ctx.whiteLevels[i];
        }
        // Only a successful first load is repeated with the default options; on failure, the
        // status and detail of the first load are printed.
        if (st == 0) {
            ctx.Release();
            // Release and then Reset clear the first load before the context is filled again.
            ctx.Reset();
            st = LoadRaf(f.string(), ctx, options, &detail);
        }
        std::printf("%s\n", f.string().c_str());
        if (st != 0) {
            std::printf("  FAILED: status %d, %s: %s\n", st, DescribeRafStatus(st), detail.c_str());
            ++failed;
        } else {
            PrintContext(ctx, black, white);
        }
        ctx.Release();
    }
    std::printf("%zu file(s), %d failed\n", files.size(), failed);
    // The exit status is 1 when any file failed and 0 otherwise, including when a folder gave no
    // files.
    return failed == 0 ? 0 : 1;
}
