/*
 * Provides the helpers the DNG tests share. TempDir gives a directory that is deleted with
 * everything in it on destruction. MakeRgb16 and MakeNegative build synthetic pixels and a
 * negative that wraps them. WriteDng writes that negative through kv_dng_file_stream. The rest
 * read a written file back: tiffdump output parsed into per-directory tag maps, IFD entries
 * decoded straight from little-endian bytes, or samples decoded by LibRaw. Writing and reading
 * meet only through the file path.
 */
#include "DngTestKit.h"

#include <libraw.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dng_errors.h"

namespace dngtest {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place. If it fails, fPath falls back to /tmp itself.
    char tmpl[] = "/tmp/qm_dng_XXXXXX";
    const char* p = mkdtemp(tmpl);
    fPath = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(fPath, ec);
}

// Deterministic for a given seed. Five kinds of content rotate by 37x29 block and by channel: for
// x = 40, y = 0, c = 0 the region is 1, which is noise. Every value is reduced modulo maxValue +
// 1.
std::vector<uint16_t> MakeRgb16(uint32_t width, uint32_t height, uint32_t seed, uint32_t maxValue) {
    std::vector<uint16_t> rgb(static_cast<size_t>(width) * height * 3);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t v;
                const uint32_t region = (x / 37 + y / 29 + c) % 5;
                switch (region) {
                    case 0: v = (x * 97 + y * 31 + c * 1000) % (maxValue + 1); break;      // gradient
                    case 1: v = rng() % (maxValue + 1); break;                             // noise
                    // Cycles 0, the midpoint and the maximum along diagonals; with maxValue 4095
                    // the midpoint is 2048.
                    case 2: v = (x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? (maxValue + 1) / 2 : maxValue; break;  // steps of half the range
                    case 3: v = (maxValue / 2 + (rng() % 64)) % (maxValue + 1); break;     // mid noise
                    default: v = (y * 13 + c) % (maxValue + 1); break;                     // flat rows
                }
                rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint16_t>(v);
            }
        }
    }
    return rgb;
}

// The stage-1 image wraps the caller's pixels, as the adapter tests show writing through a tile,
// so pixels must outlive the negative. One plane means one colour channel; anything else means
// three.
std::unique_ptr<dng_negative> MakeNegative(void* pixels, uint32_t width, uint32_t height, uint32_t planes,
                                           uint32_t pixelType) {
    auto negative = std::make_unique<dng_negative>();
    negative->SetColorChannels(planes == 1 ? 1 : 3);
    negative->SetStage1Image(std::make_unique<kv_dng_buffer_image>(dng_rect(height, width), planes, pixelType,
                                                                   pixels, 0, false));
    negative->fUniqueCameraModel = "Vantorel Test Camera";
    negative->fLocalizedCameraModel = "Test Camera";
    negative->fOriginalRawFileName = "TEST0001.RAF";
    negative->fDefaultCropSizeH = dng_urational(width, 1);
    negative->fDefaultCropSizeV = dng_urational(height, 1);
    negative->fBaselineExposure = dng_srational(-7, 20);
    negative->fBaselineNoise = dng_urational(133, 100);
    negative->fBaselineSharpness = dng_urational(3, 2);
    negative->fShadowScale = dng_urational(1, 1);
    // Only three-plane negatives get the camera neutral and a profile.
    if (planes == 3) {
        negative->fCameraNeutral = {dng_urational(1, 2), dng_urational(1, 1), dng_urational(2, 3)};
        auto profile = std::make_unique<dng_camera_profile>();
        profile->fName = "Vantorel Test Profile";
        profile->fCalibrationIlluminant1 = 21;  // D65
        profile->fColorMatrix1 = {{8000, 10000}, {-2000, 10000}, {-1000, 10000}, {-4000, 10000}, {12000, 10000},
                                  {1500, 10000}, {-500, 10000}, {1500, 10000}, {6000, 10000}};
        profile->fForwardMatrix1 = {{7000, 10000}, {2000, 10000}, {500, 10000}, {3000, 10000}, {7000, 10000},
                                    {0, 10000}, {0, 10000}, {500, 10000}, {7749, 10000}};
        profile->fEmbedPolicy = 0;
        negative->AddProfile(std::move(profile));
    }
    return negative;
}

// Returns 0 on success or the dng_exception's error code. A file that cannot be opened gives
// dng_error_open_file without any throw. The stream is created owning the file. The boolean
// argument is true exactly when options.code is 0, and the local host is used only when host is
// null.
int WriteDng(const std::filesystem::path& path, const dng_negative& negative, const dng_metadata& metadata,
             const WriteOptions& options, dng_host* host) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return dng_error_open_file;
    try {
        kv_dng_host localHost(nullptr, nullptr);
        kv_dng_file_stream stream(file, true, 16384);
        kv_dng_image_writer writer;
        writer.WriteDNGWithOptions(host ? *host : localHost, stream, negative, metadata, options.previews,
                                   dngVersion_1_1_0_0, dngVersion_1_4_0_0, options.code == 0, options.bitDepth,
                                   options.code, nullptr, 0);
    } catch (const dng_exception& e) {
        return e.ErrorCode();
    }
    return 0;
}

// Collects everything the command writes to standard output. The exit code becomes -1 when popen
// fails or when the child did not exit normally.
std::string RunCommand(const std::string& command, int* exitCode) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (exitCode) *exitCode = -1;
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int status = pclose(pipe);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Returns one map per directory, keyed by tag code. Lines before the first "Directory" header are
// skipped.
std::vector<std::map<uint32_t, DumpedTag>> TiffDump(const std::filesystem::path& path, uint32_t offset) {
    // tiffdump lines: "Directory 0: offset 8 (0x8) next 0 (0)" and
    // "ImageWidth (256) LONG (4) 1<613>" or "50706 (0xc612) BYTE (1) 4<1 7 0 0>".
    std::vector<std::map<uint32_t, DumpedTag>> ifds;
    const std::string at = offset ? "-o " + std::to_string(offset) + " " : std::string();
    std::istringstream in(RunCommand("tiffdump -m 100000 " + at + "'" + path.string() + "' 2>&1"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Directory ", 0) == 0) {
            ifds.emplace_back();
            continue;
        }
        if (ifds.empty()) continue;
        // The code is the text between the first " (" and the next ')', for example 256 in
        // "ImageWidth (256)".
        const size_t open = line.find(" (");
        const size_t close = line.find(')', open);
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string codeText = line.substr(open + 2, close - open - 2);
        uint32_t code = 0;
        try {
            // Base 0 accepts both decimal and 0x-prefixed text, so "0xc612" parses too; lines
            // whose parenthesis holds no number are skipped.
            code = static_cast<uint32_t>(std::stoul(codeText, nullptr, 0));
        } catch (...) {
            continue;
        }
        // The numeric code may be the name position ("50706 (0xc612)").
        if (codeText.rfind("0x", 0) == 0) code = static_cast<uint32_t>(std::stoul(line.substr(0, open)));
        std::istringstream rest(line.substr(close + 1));
        DumpedTag tag;
        std::string typeCode;
        // tag.type receives the type name, such as LONG; the parenthesised type number goes into
        // typeCode and is not used.
        rest >> tag.type >> typeCode;
        std::string countAndValues;
        std::getline(rest, countAndValues);
        const size_t lt = countAndValues.find('<');
        if (lt == std::string::npos) continue;
        // "4<1 7 0 0>" gives count 4 and values "1 7 0 0", taken between '<' and the last '>'.
        tag.count = static_cast<uint32_t>(std::stoul(countAndValues.substr(0, lt)));
        tag.values = countAndValues.substr(lt + 1, countAndValues.rfind('>') - lt - 1);
        ifds.back()[code] = tag;
    }
    return ifds;
}

// An empty vector means the file held fewer than count bytes from offset.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path, uint64_t offset, uint64_t count) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> out(count);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    if (static_cast<uint64_t>(f.gcount()) != count) out.clear();
    return out;
}

DataBlocks ReadBlocks(const std::filesystem::path& path, const std::map<uint32_t, DumpedTag>& ifd) {
    // Read offsets and counts from the file itself: tiffdump abbreviates long arrays.
    DataBlocks blocks;
    const std::vector<uint8_t> header = ReadBytes(path, 0, 8);
    (void)header;
    auto find = [&](uint32_t a, uint32_t b) { return ifd.count(a) ? a : b; };
    // Prefers the tile tags 324 and 325 and otherwise uses the strip tags 273 and 279. ifd.at
    // throws if the chosen tag is absent.
    const uint32_t offTag = find(324, 273), cntTag = find(325, 279);
    auto parse = [](const std::string& s) {
        std::vector<uint64_t> v;
        std::istringstream in(s);
        std::string item;
        while (in >> item) v.push_back(std::stoull(item));
        return v;
    };
    blocks.offsets = parse(ifd.at(offTag).values);
    blocks.counts = parse(ifd.at(cntTag).values);
    return blocks;
}

// Reads only little-endian ('I') files and returns a default entry otherwise. ifdOffset 0 means
// the first IFD, whose offset sits in header bytes 4..7. Entries are 12 bytes each: tag, type,
// count, then the value or its offset.
RawEntry ReadEntry(const std::filesystem::path& path, uint16_t tag, uint32_t ifdOffset) {
    RawEntry entry;
    auto u16 = [](const std::vector<uint8_t>& b, size_t i) { return uint16_t(b[i] | b[i + 1] << 8); };
    auto u32 = [](const std::vector<uint8_t>& b, size_t i) {
        return uint32_t(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24);
    };
    const std::vector<uint8_t> header = ReadBytes(path, 0, 8);
    if (header.size() != 8 || header[0] != 'I') return entry;
    if (ifdOffset == 0) ifdOffset = u32(header, 4);
    const std::vector<uint8_t> countBytes = ReadBytes(path, ifdOffset, 2);
    if (countBytes.size() != 2) return entry;
    const uint16_t n = u16(countBytes, 0);
    const std::vector<uint8_t> dir = ReadBytes(path, ifdOffset + 2, 12u * n);
    for (uint16_t i = 0; i < n && dir.size() == 12u * n; ++i) {
        if (u16(dir, 12 * i) != tag) continue;
        entry.type = u16(dir, 12 * i + 2);
        entry.count = u32(dir, 12 * i + 4);
        const uint32_t size = TagTypeSize(entry.type) * entry.count;
        // Values of 4 bytes or fewer sit inline in the entry's last four bytes; larger ones are
        // read from the offset stored there.
        const std::vector<uint8_t> values =
            size <= 4 ? std::vector<uint8_t>(dir.begin() + 12 * i + 8, dir.begin() + 12 * i + 12)
                      : ReadBytes(path, u32(dir, 12 * i + 8), size);
        // Elements wider than 4 bytes are split into 32-bit words, so one RATIONAL of 8 bytes
        // yields two words.
        const uint32_t e = std::min(TagTypeSize(entry.type), 4u);
        for (uint32_t k = 0; k + e <= size && k + e <= values.size(); k += e)
            entry.words.push_back(e == 1 ? values[k] : e == 2 ? u16(values, k) : u32(values, k));
    }
    return entry;
}

// error must be non-null whenever a failure can occur, and width and height are written on every
// successful unpack. The result holds three samples per pixel for colour data and one for a plain
// raw image; it is empty on failure.
std::vector<uint16_t> LibRawSamples(const std::filesystem::path& path, uint32_t* width, uint32_t* height,
                                    std::string* error, std::vector<uint16_t>* curve) {
    std::vector<uint16_t> out;
    libraw_data_t* raw = libraw_init(0);
    if (!raw) {
        *error = "libraw_init";
        return out;
    }
    int rc = libraw_open_file(raw, path.c_str());
    if (rc == LIBRAW_SUCCESS) rc = libraw_unpack(raw);
    if (rc != LIBRAW_SUCCESS) {
        *error = libraw_strerror(rc);
        libraw_close(raw);
        return out;
    }
    const libraw_rawdata_t& rd = raw->rawdata;
    // Copies all 65536 curve entries.
    if (curve) curve->assign(rd.color.curve, rd.color.curve + 0x10000);
    const uint32_t w = rd.sizes.raw_width, h = rd.sizes.raw_height;
    *width = w;
    *height = h;
    if (rd.color3_image) {
        // raw_pitch is in bytes, so halving gives ushort units; each row copies w * 6 bytes, three
        // samples per pixel.
        const size_t pitch = rd.sizes.raw_pitch / 2;  // ushort units per row
        out.resize(static_cast<size_t>(w) * h * 3);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * w * 3], &rd.color3_image[0][0] + y * pitch, w * 6);
    } else if (rd.color4_image) {
        // Each element here is four ushorts, 8 bytes, so pitch counts pixels; only the first three
        // samples of each are kept.
        const size_t pitch = rd.sizes.raw_pitch / 8;
        out.resize(static_cast<size_t>(w) * h * 3);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    out[(static_cast<size_t>(y) * w + x) * 3 + c] = rd.color4_image[y * pitch + x][c];
    } else if (rd.raw_image) {
        // One sample per pixel (a monochrome image).
        const size_t pitch = rd.sizes.raw_pitch / 2;
        out.resize(static_cast<size_t>(w) * h);
        for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[static_cast<size_t>(y) * w], rd.raw_image + y * pitch, w * 2);
    } else {
        *error = "no image";
    }
    libraw_close(raw);
    return out;
}

}  // namespace dngtest
