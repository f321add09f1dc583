/*
 * Creates an archive's folders, files and links below one root descriptor. After open(), each of
 * folder(), file() and link() splits the name with componentsOf(), has parentOf() walk to the
 * containing folder, and creates the last component relative to the descriptor it gets back.
 * Folder modes and times are only noted in folders_ on the way; finish() applies them at the end,
 * because filling a folder needs write access and changes its time.
 */
#include "UnpackDirectory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace {

// Owns one file descriptor and closes it on destruction; -1 stands for none. It cannot be copied,
// since two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    // The caller takes over the descriptor and has to close it.
    int release() { return std::exchange(descriptor_, -1); }
    void reset(int descriptor) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = descriptor;
    }
    // Closes now, so that a late write error is seen.
    bool close() { return ::close(release()) == 0; }

  private:
    int descriptor_;
};

// Reads errno, so it has to be called before anything else can change it.
std::string systemError() {
    return std::strerror(errno);
}

// The name's components, or none for a name that is not a plain relative path.
std::vector<std::string_view> componentsOf(std::string_view name) {
    std::vector<std::string_view> components;
    // System calls end a name at its first NUL, so they would act on a shorter name than the one
    // checked here.
    if (name.find('\0') != std::string_view::npos) return {};
    for (std::size_t start = 0;;) {
        const auto end = name.find('/', start);
        const auto component = name.substr(start, end == name.npos ? name.npos : end - start);
        // An empty component covers several cases: "/a" starts with one, "a//b" has one in the
        // middle, "a/" ends with one, and an empty name is nothing else.
        if (component.empty() || component == "." || component == "..") return {};
        components.push_back(component);
        if (end == name.npos) return components;
        start = end + 1;
    }
}

// O_NOFOLLOW applies to the last component of a path only, so `name` must be a single component,
// as it is for the callers here.
int openFolder(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

mode_t permissions(mode_t mode) {
    // Leaves the read, write and execute bits and the sticky bit: 0104755 becomes 0755, and 01777
    // stays as it is.
    return mode & 07777 & ~(S_ISUID | S_ISGID);
}

bool writeAll(int descriptor, const char* bytes, std::size_t size) {
    // write() may take only some of the bytes, or be interrupted by a signal before taking any, so
    // the loop goes on with what is left.
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Answers false so that a caller can set the problem and fail in one statement.
bool badName(std::string& problem) {
    problem = "not a plain relative name";
    return false;
}

}  // namespace

bool UnpackDirectory::open(const char* path, std::string& problem) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        problem = error.message();
        return false;
    }
    root_ = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) problem = systemError();
    return root_ >= 0;
}

UnpackDirectory::~UnpackDirectory() {
    if (root_ >= 0) ::close(root_);
}

int UnpackDirectory::parentOf(const std::vector<std::string_view>& components,
                              std::string& problem) const {
    // Works on a duplicate, because the walk closes each folder it leaves and root_ must stay
    // open. For a name with one component the duplicate itself is the result.
    Descriptor current(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) {
        problem = systemError();
        return -1;
    }
    // For "a/b/c" this opens or makes "a", then "b" inside it, and returns the descriptor of "b";
    // "c" is left to the caller.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const std::string component(components[i]);
        int next = openFolder(current.get(), component);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means the name appeared since the first attempt; opening it again then
            // decides whether it is a folder.
            if (::mkdirat(current.get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
                problem = systemError();
                return -1;
            }
            next = openFolder(current.get(), component);
        }
        if (next < 0) {
            // A symbolic link or a plain file in the way fails with one of these two codes.
            problem = errno == ELOOP || errno == ENOTDIR
                          ? "goes through " + component + ", which is not a folder"
                          : systemError();
            return -1;
        }
        current.reset(next);
    }
    return current.release();
}

bool UnpackDirectory::folder(std::string_view name, mode_t mode, std::time_t modified,
                             std::string& problem) {
    // Only one slash is taken off: "a/" means "a", while "a//" still has an empty component and is
    // refused.
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    const auto components = componentsOf(name);
    if (components.empty()) return badName(problem);
    Descriptor parent(parentOf(components, problem));
    if (parent.get() < 0) return false;
    const std::string last(components.back());
    // Only the owner's access until finish(), whatever the archive says, so that the folder
    // can be filled.
    if (::mkdirat(parent.get(), last.c_str(), 0700) != 0) {
        struct stat existing {};
        if (errno != EEXIST) {
            problem = systemError();
            return false;
        }
        // Looks at the item itself, so that a link to a folder does not pass for a folder.
        if (::fstatat(parent.get(), last.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(existing.st_mode)) {
            problem = "already exists and is not a folder";
            return false;
        }
    }
    // Noted even when the folder was already there. If a name comes twice, the stable sort in
    // finish() keeps the order and the later mode and time are applied last. Folders made only by
    // parentOf() are not noted and keep the mode they were made with.
    folders_.push_back({std::string(name), permissions(mode), modified});
    return true;
}

bool UnpackDirectory::file(std::string_view name, mode_t mode, std::time_t modified,
                           const Reader& read, std::string& problem) {
    const auto components = componentsOf(name);
    if (components.empty()) return badName(problem);
    Descriptor parent(parentOf(components, problem));
    if (parent.get() < 0) return false;
    const std::string last(components.back());
    // Only the owner has access until the content is complete and the real mode is set below.
    Descriptor out(::openat(parent.get(), last.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        problem = errno == EEXIST ? "already exists" : systemError();
        return false;
    }
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const long count = read(buffer.data(), buffer.size(), problem);
        // The reader has already set `problem`.
        if (count < 0) return false;
        if (count == 0) break;
        if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(count))) {
            problem = systemError();
            return false;
        }
    }
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    // Set after the last write, which would otherwise move the time again. fchmod() gives the mode
    // exactly, whereas a mode passed to openat() is reduced by the umask.
    if (::fchmod(out.get(), permissions(mode)) != 0 || ::futimens(out.get(), times) != 0 ||
        !out.close()) {
        problem = systemError();
        return false;
    }
    return true;
}

bool UnpackDirectory::link(std::string_view name, const std::string& target, std::time_t modified,
                           std::string& problem) {
    const auto components = componentsOf(name);
    if (components.empty()) return badName(problem);
    // symlinkat() would cut the target at a NUL. Where the target leads is not checked; later
    // names that go through the link are stopped in parentOf().
    if (target.empty() || target.find('\0') != std::string::npos) {
        problem = "not a usable link target";
        return false;
    }
    Descriptor parent(parentOf(components, problem));
    if (parent.get() < 0) return false;
    const std::string last(components.back());
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    // AT_SYMLINK_NOFOLLOW dates the link itself and not what it points to.
    if (::symlinkat(target.c_str(), parent.get(), last.c_str()) != 0 ||
        ::utimensat(parent.get(), last.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        problem = errno == EEXIST ? "already exists" : systemError();
        return false;
    }
    return true;
}

bool UnpackDirectory::finish(std::string& problem) {
    const auto depth = [](const Folder& folder) {
        return std::count(folder.name.begin(), folder.name.end(), '/');
    };
    // Depth is the number of slashes, so "a/b/c" (2) comes before "a/b" (1) and "a" (0). A parent
    // done first could get a mode without search permission, and the walk to its children would
    // then fail.
    std::stable_sort(folders_.begin(), folders_.end(),
                     [&](const Folder& a, const Folder& b) { return depth(a) > depth(b); });
    for (const auto& folder : folders_) {
        const auto components = componentsOf(folder.name);
        Descriptor parent(parentOf(components, problem));
        if (parent.get() < 0) {
            problem.insert(0, folder.name + ": ");
            return false;
        }
        Descriptor self(openFolder(parent.get(), std::string(components.back())));
        const timespec times[2] = {{folder.modified, 0}, {folder.modified, 0}};
        if (self.get() < 0 || ::fchmod(self.get(), folder.mode) != 0 ||
            ::futimens(self.get(), times) != 0) {
            problem = folder.name + ": " + systemError();
            return false;
        }
    }
    return true;
}
