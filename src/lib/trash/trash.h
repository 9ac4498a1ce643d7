#pragma once
// Moving files into the desktop trash laid out the freedesktop.org way (files/ and info/ below the trash directory).

#include <string>

namespace trash {

// Moves a file, directory or symbolic link (not its target) into the home trash
// ($XDG_DATA_HOME/Trash), or into $topdir/.Trash-$uid when it lives on another file system.
// False when the path does not exist or could not be moved.
bool moveToTrash(const std::string &path);

// The Path value of a .trashinfo file: bytes outside the URI-unreserved set and "/" as %XX.
std::string encodeTrashPath(const std::string &path);

} // namespace trash
