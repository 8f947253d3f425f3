#pragma once
#include <cstdint>
#include <string>

// The one size limit for everything the RAF reader allocates from values in the file.
namespace raf {

// Largest raw mosaic side and sample count accepted (the largest sensors are about 11800 x 8800,
// 104 million samples). Bounds the mosaic at 256 MiB before anything is allocated.
constexpr uint32_t kMaxRawSide = 16384;
constexpr uint64_t kMaxRawSamples = uint64_t{1} << 27;
// The largest maker note copied into the context.
constexpr uint64_t kMaxMakerNoteBytes = uint64_t{16} << 20;

// True when width x height is a mosaic this reader will allocate; otherwise `why` names the
// field and value refused.
bool CheckRawSize(uint32_t width, uint32_t height, std::string* why);

}  // namespace raf
