// The DCP parser and the DNG profile reader on arbitrary bytes: each refuses or parses, and what
// it parses validates without fault and survives a write and a second parse unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dng_camera_profile_io.h"

namespace {

void CheckRoundTrip(const dng_dcp_file& dcp) {
    IsValidCameraProfile(dcp.profile, 3);
    const std::vector<uint8_t> written = WriteDcp(dcp.profile, dcp.uniqueCameraModel);
    dng_dcp_file again;
    if (!ParseDcp(written.data(), written.size(), &again)) std::abort();
    if (WriteDcp(again.profile, again.uniqueCameraModel) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dng_dcp_file dcp;
    if (ParseDcp(data, size, &dcp)) CheckRoundTrip(dcp);
    dng_dcp_file dng;
    if (ParseDngProfile(data, size, &dng)) CheckRoundTrip(dng);
    return 0;
}
