// Reading whole files named by the user, without being held up by what is not a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessomar::platform {

// Reads a regular file, at most limit + 1 bytes (so that a caller sees it is larger than
// limit). A path that is not a regular file (a FIFO or a device would block or never end) is
// refused without waiting. False with the reason when nothing was read.
bool read_regular_file(const std::string& path, size_t limit, std::vector<uint8_t>& out,
                       std::string& why);

}  // namespace tessomar::platform
