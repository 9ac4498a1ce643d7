#pragma once
// "vexbloom-pack package": the packed executable with its desktop entry, icons and AppStream
// metainfo, as a .deb, an .rpm or a portable .tar.gz, described by the config's "package" section.

#include <filesystem>
#include <string>

namespace pack {

enum class PackageFormat { Deb, Rpm, TarGz };

struct PackageOptions {
    std::filesystem::path app, runtime, output; // output empty: the usual file name in the working directory
    PackageFormat format = PackageFormat::Deb;
};

// Builds the package and returns where it was written. Metadata is checked before anything is
// written; on failure no output is left behind.
std::filesystem::path buildPackage(const PackageOptions &options);

} // namespace pack
