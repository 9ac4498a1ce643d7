#pragma once
// File read and write records shared by the bundle reader, the asset router and the fs area.

#include <cstdint>
#include <string>

#include "errors.h"

namespace fs {

struct FileReaderOptions {
    int64_t pos = -1;
    int64_t size = -1;
};

struct FileReaderResult {
    errors::StatusCode status = errors::VE_ST_OK;
    std::string data;
    int64_t size = -1;
};

struct FileWriterOptions {
    std::string path;
    std::string data;
    bool append = false;
};

} // namespace fs
