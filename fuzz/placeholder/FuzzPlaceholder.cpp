// The Lightroom placeholder reader on arbitrary bytes: it recognises or refuses, and a path it
// returns is never empty and holds no NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FileIntake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > intake::kMaxPlaceholderBytes) return 0;
    std::string master;
    const intake::PlaceholderParse r =
        intake::ParsePlaceholder(reinterpret_cast<const char*>(data), size, master);
    if (r == intake::PlaceholderParse::kPlaceholder &&
        (master.empty() || master.find('\0') != std::string::npos))
        std::abort();
    if (r != intake::PlaceholderParse::kPlaceholder && !master.empty()) std::abort();
    return 0;
}
