/*
 * Encodes one tile as lossless JPEG, baseline JPEG or JPEG XL and appends the bytes to a caller's
 * vector. The lossless path uses no codec library: it walks the tile twice with the same
 * predictor. The first pass counts difference categories per component and builds Huffman tables
 * from them. The second writes SOI, one DHT per component, SOF3, SOS, the bits through BitSink,
 * and EOI. The lossy path keeps every libjpeg call inside CompressWithLibjpeg, so libjpeg's
 * longjmp crosses no C++ destructors; EncodeLossyJpeg raises the exception afterwards. The JPEG XL
 * path sets up a libjxl encoder held by unique_ptr and drains its output into the vector, growing
 * it until the codestream is complete.
 */
#include "dng_codecs.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jxl/encode.h>

#include "dng_errors.h"

// ---------------------------------------------------------------------------------------------
// Lossless JPEG

namespace {

// Histograms, code arrays and length arrays are all indexed by category, so 17 entries cover
// differences of up to 16 bits.
constexpr int kSymbols = 17;  // difference categories 0..16

// Difference category: bits of |d|; -32768 is category 16 with no extra bits.
inline int Category(int d) {
    // Example: d = -5 gives a = 5, three significant bits, category 3. Zero returns 0 without
    // calling __builtin_clz, which is undefined for 0.
    unsigned a = static_cast<unsigned>(d < 0 ? -d : d);
    return a ? 32 - __builtin_clz(a) : 0;
}

// Categories that never occur keep size 0 and get no code; code and size are only read for
// categories the tile produced.
struct HuffTable {
    std::array<uint8_t, 17> bits{};  // bits[l]: codes of length l (1..16)
    std::vector<uint8_t> values;     // symbols in code order
    std::array<uint16_t, kSymbols> code{};
    std::array<uint8_t, kSymbols> size{};
};

// Code lengths from frequencies, limited to 16 bits, with the all-ones code kept free
// (T.81 Annex K.2 and K.3).
HuffTable BuildTable(const std::array<uint64_t, kSymbols>& counts) {
    // An extra symbol of frequency 1 takes part in the tree so that it holds one longest code,
    // which is removed afterwards; this way no real category gets the all-ones code.
    constexpr int n = kSymbols + 1;  // one reserved symbol
    std::array<uint64_t, n> freq{};
    std::array<int, n> codesize{};
    // others links the symbols merged into one subtree, so each merge can lengthen all of their
    // codes.
    std::array<int, n> others;
    others.fill(-1);
    for (int i = 0; i < kSymbols; ++i) freq[i] = counts[i];
    freq[kSymbols] = 1;
    // Each round merges the two least frequent live entries, with ties going to the higher index
    // because of <=, until only one entry is left.
    for (;;) {
        int v1 = -1, v2 = -1;
        for (int i = 0; i < n; ++i)
            if (freq[i] && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
        for (int i = 0; i < n; ++i)
            if (freq[i] && i != v1 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
        if (v2 < 0) break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        // Every symbol in v1's chain, then every symbol in v2's chain, gets one bit longer, and
        // v2's chain is appended to the end of v1's.
        for (int i = v1;; i = others[i]) {
            ++codesize[i];
            if (others[i] < 0) { others[i] = v2; break; }
        }
        for (int i = v2; i >= 0; i = others[i]) ++codesize[i];
    }
    std::array<int, 64> bits{};
    for (int i = 0; i < n; ++i)
        if (codesize[i]) ++bits[codesize[i]];
    // Lengths over 16 are folded in two steps. Two codes of length i become one of length i-1. A
    // shorter code at length j splits into two codes of length j+1. The Kraft sum is unchanged.
    for (int i = 63; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int longest = 16;
    while (bits[longest] == 0) --longest;
    // Example: if every difference is 0, only category 0 and the reserved symbol count. One merge
    // gives both length 1, the reserved code is dropped here, and category 0 becomes the single
    // bit 0.
    --bits[longest];  // drop the reserved symbol's code

    HuffTable t;
    for (int l = 1; l <= 16; ++l) t.bits[l] = static_cast<uint8_t>(bits[l]);
    // The reserved symbol never enters values because s stops below kSymbols, and categories whose
    // codesize is 0 are skipped.
    for (int l = 1; l <= 63; ++l)
        for (int s = 0; s < kSymbols; ++s)
            if (codesize[s] == l) t.values.push_back(static_cast<uint8_t>(s));
    // Lengths as adjusted go to the symbols in order of their original lengths.
    size_t k = 0;
    uint32_t code = 0;
    // Codes are handed out canonically: codes of one length are consecutive, and each step to the
    // next length appends a zero bit. Example: lengths 1 and 2 give codes 0 and 10, which leaves
    // 11 unused.
    for (int l = 1; l <= 16; ++l) {
        for (int c = 0; c < t.bits[l]; ++c, ++k) {
            t.code[t.values[k]] = static_cast<uint16_t>(code);
            t.size[t.values[k]] = static_cast<uint8_t>(l);
            ++code;
        }
        code <<= 1;
    }
    t.values.resize(k);
    return t;
}

// Writes codes most significant bit first. A zero byte follows each 0xFF, so entropy-coded data is
// never read as a marker.
class BitSink {
public:
    explicit BitSink(std::vector<uint8_t>& out) : fOut(out) {}
    void Put(uint32_t bits, int count) {
        if (count == 0) return;
        // count is at most 16 and fewer than 8 bits are pending, so the live bits always fit in
        // fAcc. Older bits that get shifted out have already been written.
        fAcc = (fAcc << count) | (bits & ((1u << count) - 1u));
        fCount += count;
        while (fCount >= 8) {
            const uint8_t byte = static_cast<uint8_t>(fAcc >> (fCount - 8));
            fOut.push_back(byte);
            if (byte == 0xFF) fOut.push_back(0);
            fCount -= 8;
        }
    }
    void Finish() {
        // 0x7F, masked to the 1..7 missing bits, is all ones. Example: 3 pending bits get 5 ones
        // to complete the byte.
        if (fCount > 0) Put(0x7F, 8 - fCount);  // pad with ones
    }

private:
    std::vector<uint8_t>& fOut;
    uint64_t fAcc = 0;
    int fCount = 0;
};

void PutMarker(std::vector<uint8_t>& out, uint8_t marker) {
    out.push_back(0xFF);
    out.push_back(marker);
}
// Big-endian, which is how every JPEG segment length and dimension is stored.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

void EncodeLosslessJpeg(const uint16_t* samples, uint32_t width, uint32_t height, uint32_t components,
                        uint32_t precision, std::vector<uint8_t>& out) {
    // The dimensions must fit SOF3's 16-bit fields. The component count must fit table numbers
    // 0..3, and precision the 2..16 range of lossless JPEG.
    if (width == 0 || height == 0 || width > 65535 || height > 65535 || components == 0 || components > 4 ||
        precision < 2 || precision > 16)
        ThrowProgramError("Lossless JPEG: bad tile geometry");
    const size_t rowSamples = static_cast<size_t>(width) * components;
    // Predictor for the first sample, e.g. 512 at 10 bits.
    const int initial = 1 << (precision - 1);

    // Pass 1: category histograms per component. Predictor 1 (left), the first column
    // predicted from above, the first sample from the middle of the range.
    auto diffAt = [&](uint32_t y, uint32_t x, uint32_t c) -> int {
        // Components are interleaved and rows are rowSamples apart, so sample (y, x, c) sits at
        // y*rowSamples + x*components + c.
        const uint16_t* row = samples + y * rowSamples;
        int pred;
        if (x > 0) pred = row[(x - 1) * components + c];
        else if (y > 0) pred = (row - rowSamples)[c];
        else pred = initial;
        // The difference is taken modulo 2^16 and read as signed, so it lies in -32768..32767.
        // Example: at 16 bits, a sample of 0 predicted by 65535 gives 1.
        return static_cast<int16_t>(static_cast<uint16_t>(row[x * components + c] - pred));
    };
    std::array<std::array<uint64_t, kSymbols>, 4> counts{};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c) ++counts[c][Category(diffAt(y, x, c))];
    std::array<HuffTable, 4> tables;
    for (uint32_t c = 0; c < components; ++c) tables[c] = BuildTable(counts[c]);

    // Only a capacity hint; the vector still grows as needed.
    out.reserve(out.size() + rowSamples * height * 2 / 3 + 1024);
    PutMarker(out, 0xD8);
    for (uint32_t c = 0; c < components; ++c) {
        PutMarker(out, 0xC4);
        // The length counts itself (2), the class/table byte (1), the 16 length counts and then
        // the symbol list.
        Put16(out, 2 + 17 + static_cast<uint32_t>(tables[c].values.size()));
        out.push_back(static_cast<uint8_t>(c));  // DC class, table c
        for (int l = 1; l <= 16; ++l) out.push_back(tables[c].bits[l]);
        out.insert(out.end(), tables[c].values.begin(), tables[c].values.end());
    }
    // SOF3 gives each component id c and 1x1 sampling. Its quantisation table is set to 0, since
    // lossless coding does not quantise.
    PutMarker(out, 0xC3);
    Put16(out, 8 + 3 * components);
    out.push_back(static_cast<uint8_t>(precision));
    Put16(out, height);
    Put16(out, width);
    out.push_back(static_cast<uint8_t>(components));
    for (uint32_t c = 0; c < components; ++c) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0x11);
        out.push_back(0);
    }
    // A single interleaved scan covers every component, and component c uses Huffman table c.
    PutMarker(out, 0xDA);
    Put16(out, 6 + 2 * components);
    out.push_back(static_cast<uint8_t>(components));
    for (uint32_t c = 0; c < components; ++c) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c << 4));
    }
    out.push_back(1);  // predictor
    out.push_back(0);
    out.push_back(0);  // no point transform

    // The second pass recomputes the same differences. Each one is written as its category's code
    // followed by cat extra bits; categories 0 and 16 carry none.
    BitSink sink(out);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < components; ++c) {
                const int d = diffAt(y, x, c);
                const int cat = Category(d);
                const HuffTable& t = tables[c];
                sink.Put(t.code[cat], t.size[cat]);
                // A negative difference is sent as the low cat bits of d - 1. Example: d = -3
                // (category 2) sends 00, and d = 3 sends 11.
                if (cat > 0 && cat < 16) sink.Put(static_cast<uint32_t>(d < 0 ? d - 1 : d), cat);
            }
        }
    }
    // The partial last byte is flushed first, so that EOI starts on a byte boundary.
    sink.Finish();
    PutMarker(out, 0xD9);
}

// ---------------------------------------------------------------------------------------------
// Lossy JPEG through libjpeg. libjpeg reports errors by longjmp, so the whole conversation
// with it sits in one function that holds no C++ objects.

namespace {

// mgr must stay the first member: libjpeg keeps only a pointer to it, and JpegErrorExit casts that
// pointer back to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit, which ends the process. This one formats the message and
// jumps back to the setjmp in CompressWithLibjpeg.
void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Drops warnings and trace messages, so libjpeg prints nothing.
void JpegSilence(j_common_ptr, int) {}

// Returns true on success; on failure *buffer is freed and message holds the reason.
bool CompressWithLibjpeg(const uint8_t* samples, uint32_t width, uint32_t height, uint32_t components,
                         int quality, unsigned char** buffer, unsigned long* size, char* message) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegSilence;
    err.message[0] = 0;
    *buffer = nullptr;
    *size = 0;
    // A nonzero return means JpegErrorExit jumped here. The encoder is torn down and the reason is
    // copied out before the function reports failure.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(*buffer);
        *buffer = nullptr;
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With *buffer null, libjpeg allocates and grows the buffer itself and reports the final
    // length in *size.
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = static_cast<int>(components);
    // This must be set before jpeg_set_defaults, which derives the JPEG colour space and component
    // settings from it.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline 8-bit values.
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Setting every component to 1x1 overrides the default 2x2 luma sampling, so chroma is not
    // subsampled.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are width*components bytes apart. JSAMPROW is a non-const pointer type, hence the
        // cast.
        JSAMPROW row = const_cast<JSAMPROW>(samples + static_cast<size_t>(cinfo.next_scanline) * width * components);
        if (jpeg_write_scanlines(&cinfo, &row, 1) != 1) {
            std::snprintf(message, JMSG_LENGTH_MAX, "%s", "jpeg_write_scanlines wrote no line");
            jpeg_destroy_compress(&cinfo);
            std::free(*buffer);
            *buffer = nullptr;
            return false;
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

void EncodeLossyJpeg(const uint8_t* samples, uint32_t width, uint32_t height, uint32_t components, int quality,
                     std::vector<uint8_t>& out) {
    // 65500 is the largest dimension libjpeg accepts. Only grey or RGB input is handled.
    if (width == 0 || height == 0 || width > 65500 || height > 65500 || (components != 1 && components != 3))
        ThrowProgramError("Lossy JPEG: bad tile geometry");
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {0};
    // Out-of-range quality is clamped, e.g. 0 becomes 1 and 120 becomes 100.
    if (!CompressWithLibjpeg(samples, width, height, components, std::clamp(quality, 1, 100), &buffer, &size,
                             message)) {
        // Leaves room for the prefix plus the longest libjpeg message.
        char text[JMSG_LENGTH_MAX + 32];
        std::snprintf(text, sizeof(text), "libjpeg: %s", message);
        ThrowProgramError(text);
    }
    // The stream is copied into out and libjpeg's buffer is freed here, so the caller only deals
    // with the vector.
    out.insert(out.end(), buffer, buffer + size);
    std::free(buffer);
}

// ---------------------------------------------------------------------------------------------
// JPEG XL through libjxl

namespace {
struct JxlEncoderDeleter {
    void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};

// Any status other than success becomes dng_error_unknown, with text naming the step that failed.
void CheckJxl(JxlEncoderStatus status, const char* what) {
    if (status == JXL_ENC_SUCCESS) return;
    char text[128];
    std::snprintf(text, sizeof(text), "libjxl: %s failed", what);
    ThrowProgramError(text);
}
}  // namespace

void EncodeJxl(const void* samples, uint32_t width, uint32_t height, uint32_t components, uint32_t bitsPerSample,
               const dng_jxl_encode_settings& settings, const JxlColorEncoding& colour, std::vector<uint8_t>& out) {
    if (width == 0 || height == 0 || (components != 1 && components != 3) ||
        (bitsPerSample != 8 && bitsPerSample != 16))
        ThrowProgramError("JPEG XL: bad tile geometry");
    // The comparison is exact: only a distance of exactly 0 selects lossless, and every other
    // value goes to JxlEncoderSetFrameDistance.
    const bool lossless = settings.distance == 0.0f;
    // libjxl refuses lossless frames unless the original profile is kept; a file whose tags
    // claim distance 0 must never come out lossy.
    if (lossless && !settings.keepOriginalColorProfile)
        ThrowProgramError("JPEG XL: lossless needs the original colour profile");

    // nullptr selects libjxl's default memory manager. No parallel runner is attached here, so
    // encoding runs on this thread.
    std::unique_ptr<JxlEncoder, JxlEncoderDeleter> enc(JxlEncoderCreate(nullptr));
    if (!enc) ThrowMemoryFull("JxlEncoderCreate");
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width;
    info.ysize = height;
    info.bits_per_sample = bitsPerSample;
    // Integer samples only, with no exponent bits and no alpha or extra channels.
    info.exponent_bits_per_sample = 0;
    info.num_color_channels = components;
    info.num_extra_channels = 0;
    info.alpha_bits = 0;
    info.uses_original_profile = settings.keepOriginalColorProfile ? JXL_TRUE : JXL_FALSE;
    CheckJxl(JxlEncoderSetBasicInfo(enc.get(), &info), "JxlEncoderSetBasicInfo");
    CheckJxl(JxlEncoderSetColorEncoding(enc.get(), &colour), "JxlEncoderSetColorEncoding");

    // The frame settings belong to the encoder and are released with it, so fs needs no owner of
    // its own.
    JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    if (!fs) ThrowMemoryFull("JxlEncoderFrameSettingsCreate");
    CheckJxl(JxlEncoderFrameSettingsSetOption(fs, JXL_ENC_FRAME_SETTING_EFFORT, settings.effort), "effort");
    CheckJxl(JxlEncoderFrameSettingsSetOption(fs, JXL_ENC_FRAME_SETTING_DECODING_SPEED, settings.decodeSpeed),
             "decoding speed");
    if (lossless) {
        CheckJxl(JxlEncoderSetFrameLossless(fs, JXL_TRUE), "JxlEncoderSetFrameLossless");
    } else {
        CheckJxl(JxlEncoderSetFrameDistance(fs, settings.distance), "JxlEncoderSetFrameDistance");
    }
    // Interleaved samples in native byte order; align 0 means rows are packed with no padding.
    const JxlPixelFormat format{components, bitsPerSample == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    // Example: 256 x 256 x 3 at 16 bits is 393216 bytes.
    const size_t bytes = static_cast<size_t>(width) * height * components * (bitsPerSample / 8);
    CheckJxl(JxlEncoderAddImageFrame(fs, &format, samples, bytes), "JxlEncoderAddImageFrame");
    // Tells the encoder no further frames follow, so ProcessOutput can finish the codestream.
    JxlEncoderCloseInput(enc.get());

    const size_t start = out.size();
    // Output goes straight into the vector after any existing bytes. The first guess is a quarter
    // of the raw size or 4096, e.g. 98304 for the tile above.
    out.resize(start + std::max<size_t>(bytes / 4, 4096));
    size_t used = start;
    for (;;) {
        // next is rebuilt from used each round because resize may move the data.
        uint8_t* next = out.data() + used;
        size_t avail = out.size() - used;
        const JxlEncoderStatus st = JxlEncoderProcessOutput(enc.get(), &next, &avail);
        used = static_cast<size_t>(next - out.data());
        if (st == JXL_ENC_SUCCESS) break;
        if (st != JXL_ENC_NEED_MORE_OUTPUT) CheckJxl(st, "JxlEncoderProcessOutput");
        // When more output is needed, the vector doubles in size and encoding resumes at used.
        out.resize(out.size() * 2);
    }
    // Trims the unused tail so that out ends at the last codestream byte.
    out.resize(used);
}
