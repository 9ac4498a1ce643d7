#pragma once
// The user's base and standard folders after the XDG base-directory and user-directory conventions.

#include <string>

namespace sago {

// Throw std::runtime_error when no home directory can be determined.
std::string getDataHome();
std::string getConfigHome();
std::string getCacheDir();
std::string getDocumentsFolder();
std::string getPicturesFolder();
std::string getMusicFolder();
std::string getVideoFolder();
std::string getDownloadFolder();
std::string getSaveGamesFolder1();
std::string getSaveGamesFolder2();
std::string getDesktopFolder();
// One of the folders above, the system's temporary directory ("temp") or the account's home
// ("home") by its short name ("data", "documents", "downloads" ...); "" for an unknown name.
std::string getFolderByName(const std::string &name);

} // namespace sago
