// Files for fuzz targets: a private folder for a target's whole run, and whole-file reads and
// writes in it. libFuzzer ends a run with exit(), so the folders are removed by an exit handler,
// not by a destructor.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pivora::fuzz {

// Leaked, so that the exit handler still finds it after static destructors have run.
inline std::vector<std::filesystem::path>& scratchFolders() {
    static auto* folders = new std::vector<std::filesystem::path>();
    return *folders;
}

// A new folder "<prefix>-XXXXXX" in the temporary directory, removed with its contents at exit.
inline std::filesystem::path makeScratchFolder(const std::string& prefix) {
    std::string folder = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(folder.data())) std::abort();
    if (scratchFolders().empty()) {
        std::atexit([] {
            std::error_code ignored;
            for (const auto& made : scratchFolders())
                std::filesystem::remove_all(made, ignored);
        });
    }
    scratchFolders().emplace_back(folder);
    return folder;
}

// The whole of `file`; nothing when it cannot be read.
inline std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` to `file`, making the folders on the way.
inline void write(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace pivora::fuzz
