#pragma once
// Helpers shared by the DNG writer tests: synthetic developed images, a negative around
// them, writing through the program's adapters, and running the independent readers.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dng_negative.h"
#include "kv_dng_buffer_image.h"
#include "kv_dng_file_stream.h"
#include "kv_dng_host.h"
#include "kv_dng_image_writer.h"

namespace dngtest {

// A scratch folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path operator/(const std::string& name) const { return fPath / name; }
    const std::filesystem::path& Path() const { return fPath; }

private:
    std::filesystem::path fPath;
};

// Interleaved 16-bit RGB with smooth gradients, hard edges, noise and both ends of the range,
// so that every difference category of lossless JPEG appears.
std::vector<uint16_t> MakeRgb16(uint32_t width, uint32_t height, uint32_t seed = 1, uint32_t maxValue = 65535);

// A colour negative over the caller's interleaved buffer (which must outlive it).
std::unique_ptr<dng_negative> MakeNegative(void* pixels, uint32_t width, uint32_t height, uint32_t planes,
                                           uint32_t pixelType);

struct WriteOptions {
    uint8_t code = 1;
    uint8_t bitDepth = 16;
    const dng_preview_list* previews = nullptr;
};

// Writes the negative to path through a kv_dng_file_stream; returns the DNG error code, 0 on
// success.
int WriteDng(const std::filesystem::path& path, const dng_negative& negative, const dng_metadata& metadata,
             const WriteOptions& options, dng_host* host = nullptr);

// Runs a shell command; returns its standard output (and sets exitCode).
std::string RunCommand(const std::string& command, int* exitCode = nullptr);

// One entry as tiffdump prints it.
struct DumpedTag {
    std::string type;  // "SHORT", "LONG", "RATIONAL", ...
    uint32_t count = 0;
    std::string values;
};
// The IFDs of a file as tiffdump lists them, in file order: tag code -> entry.
// offset: dump the directory at that offset (a sub-IFD) instead of the main chain.
std::vector<std::map<uint32_t, DumpedTag>> TiffDump(const std::filesystem::path& path, uint32_t offset = 0);

// Offsets and byte counts of an IFD's tiles or strips, read straight from the file.
struct DataBlocks {
    std::vector<uint64_t> offsets, counts;
};
DataBlocks ReadBlocks(const std::filesystem::path& path, const std::map<uint32_t, DumpedTag>& ifd);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path, uint64_t offset, uint64_t count);

// The raw samples LibRaw decodes from a linear DNG, interleaved RGB (one sample per pixel for a
// monochrome image); empty when it fails.
// curve (optional) receives LibRaw's tone curve, which it applies to 8-bit data.
std::vector<uint16_t> LibRawSamples(const std::filesystem::path& path, uint32_t* width, uint32_t* height,
                                    std::string* error, std::vector<uint16_t>* curve = nullptr);

// The raw value words of one entry of a little-endian TIFF's directory at ifdOffset (IFD 0
// when 0): type, count and the values as 32-bit words (rationals as numerator, denominator).
struct RawEntry {
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint32_t> words;
};
RawEntry ReadEntry(const std::filesystem::path& path, uint16_t tag, uint32_t ifdOffset = 0);

}  // namespace dngtest
