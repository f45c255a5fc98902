#pragma once
// What a path names on disk, for the checks that decide whether a folder or a
// file is there before it is used.

#include <string>

namespace os {

enum class PathKind { Missing, Folder, File, Other };
const char* toString(PathKind k);

// Follows links. File means a regular file; Other is a device, pipe or socket.
// A path that cannot be examined (no permission on a level, a loop of links)
// counts as Missing, with a warning.
PathKind pathKind(const std::string& path);

}  // namespace os
