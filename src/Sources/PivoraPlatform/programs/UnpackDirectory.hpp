// The directory an archive is unpacked into, for the ditto stand-in. Every item is made below it
// one name component at a time, relative to the descriptor of the folder above, without ever
// following a symbolic link: a link, the archive's own or one already there, is never passed
// through, so nothing is written outside the directory. Names are used byte for byte; a name
// with an empty, "." or ".." component, a leading "/" or a NUL is refused. Files are created
// exclusively, so a file or link named twice is refused too. Modes keep their permission bits
// without set-user-ID and set-group-ID. Each operation answers false with `problem` set on failure.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class UnpackDirectory {
  public:
    // Fills `buffer` with up to `size` bytes: the count, 0 at the end, negative with `problem`
    // set on an error.
    using Reader = std::function<long(char* buffer, std::size_t size, std::string& problem)>;

    UnpackDirectory() = default;
    ~UnpackDirectory();
    UnpackDirectory(const UnpackDirectory&) = delete;
    UnpackDirectory& operator=(const UnpackDirectory&) = delete;

    // Opens `path`, creating it with its parents when missing; links on the way to it count.
    bool open(const char* path, std::string& problem);

    // A folder's name may end in "/"; naming one that is there already is no fault.
    bool folder(std::string_view name, mode_t mode, std::time_t modified, std::string& problem);
    bool file(std::string_view name, mode_t mode, std::time_t modified, const Reader& read,
              std::string& problem);
    bool link(std::string_view name, const std::string& target, std::time_t modified,
              std::string& problem);
    // Gives the archive's folders their modes and times, deepest first, once nothing more is
    // written into them.
    bool finish(std::string& problem);

  private:
    struct Folder {
        std::string name;
        mode_t mode;
        std::time_t modified;
    };
    // The folder that holds the name's last component, its earlier components made as needed;
    // -1 with `problem` set on failure.
    int parentOf(const std::vector<std::string_view>& components, std::string& problem) const;

    int root_ = -1;
    std::vector<Folder> folders_;
};
