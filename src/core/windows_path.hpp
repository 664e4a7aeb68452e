// The parts of a Windows path that the program reasons about.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel {

// How many bytes at the start of `path` are its root, the part that names a
// volume or share rather than folders on it and can never be created:
//   "C:\"  "C:"  "\"                       a drive, a drive's current folder, the current drive
//   "\\server\share\"                      a share (also with '/')
//   "\\?\C:\"  "\\.\C:\"  "\\?\Volume{..}\"  the long-path and device forms
//   "\\?\UNC\server\share\"                a share in the long-path form
// The separator after the root belongs to it; a path cut short inside the
// root ("\\server", "\\?\UNC\server") is root all of it. 0 for a relative path.
std::size_t windows_path_root_length(std::string_view path);

}  // namespace ostrel
