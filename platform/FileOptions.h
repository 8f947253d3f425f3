#pragma once
// File options applied to a saved output: the source's times and the read-only attribute.
#include <string>

namespace platform {

class FileOptions {
public:
    virtual ~FileOptions() = default;
    // Gives `target` the times of `source`: the creation time only when `creationTimeOnly`,
    // else the modification and creation times. The access time is left alone. 0 or an errno.
    virtual int CopyFileTimes(const std::string& source, const std::string& target, bool creationTimeOnly) = 0;
    // Takes every write permission off the file. 0 or an errno.
    virtual int MakeReadOnly(const std::string& path) = 0;
};

// The system's file options. A Linux file system keeps no settable creation time: that part of
// a copy does nothing, so `creationTimeOnly` leaves the target as it is.
FileOptions& SystemFileOptions();

}  // namespace platform
