#pragma once
// Reading a whole file the user named (a preset, a camera profile): opened without blocking, so a
// FIFO with no writer is refused at once; only a regular file, and only up to a cap checked
// before anything is read, so a huge or endless file costs neither memory nor time.
#include <cstdint>
#include <string>
#include <vector>

// Reads a whole regular file of at most `maxBytes` into `bytes` (an empty file gives no bytes).
// A folder, a device or a FIFO is refused without reading or waiting; so is a file larger than
// the cap, or one that grows past it while it is read. False, with the reason naming the path in
// `why`, on any refusal or error.
bool ReadSmallFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, std::string* why);
// The same from a descriptor already open for reading (left open); `name` stands for the file in
// `why` as it is given.
bool ReadSmallFile(int fd, const std::string& name, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* why);
