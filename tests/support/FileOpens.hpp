// Counts the openings of the files in some folders, as the kernel reports them (inotify), so
// that a test can tell how often a file was read.
#pragma once

#include <filesystem>
#include <map>
#include <vector>

namespace pivora::test {

class FileOpens {
  public:
    // Watches `folders` from now on; watching() is false when any cannot be watched.
    explicit FileOpens(const std::vector<std::filesystem::path>& folders);
    ~FileOpens();
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    bool watching() const { return watching_; }
    // The openings of each file since the last call, by path.
    std::map<std::filesystem::path, int> take();
    // The openings of `file` since the last call.
    int take(const std::filesystem::path& file);

  private:
    int descriptor_;
    bool watching_;
    std::map<int, std::filesystem::path> folders_;
};

}  // namespace pivora::test
