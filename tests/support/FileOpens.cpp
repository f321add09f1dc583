/*
 * Tallies how often files in the given folders are opened, from the kernel's inotify events. The
 * constructor maps each watch number to its folder, and take() drains the event queue and uses
 * that map to rebuild full paths. Both take() overloads empty the same queue, so asking about one
 * file also discards the counts of the others.
 */
#include "support/FileOpens.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace pivora::test {

FileOpens::FileOpens(const std::vector<std::filesystem::path>& folders)
    : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), watching_(descriptor_ >= 0) {
    for (const auto& folder : folders) {
        // Closings are watched too, only so that no two openings follow each other: the kernel
        // merges identical events that are not read yet.
        const int watch = descriptor_ >= 0
                              ? ::inotify_add_watch(descriptor_, folder.c_str(), IN_OPEN | IN_CLOSE)
                              : -1;
        watching_ = watching_ && watch >= 0;
        if (watch >= 0) folders_[watch] = folder;
    }
}

FileOpens::~FileOpens() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::map<std::filesystem::path, int> FileOpens::take() {
    std::map<std::filesystem::path, int> opens;
    // inotify_event is read in place below, so the bytes need its alignment, which a plain char
    // array does not promise.
    alignas(inotify_event) std::array<char, 1 << 16> buffer;
    for (ssize_t n;
         descriptor_ >= 0 && (n = ::read(descriptor_, buffer.data(), buffer.size())) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // An event without a name concerns the watched folder itself, not a file in it.
            if (event->len > 0 && (event->mask & IN_OPEN) && !(event->mask & IN_ISDIR))
                ++opens[folders_[event->wd] / event->name];
            // One read can return several events, each followed by `len` bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return opens;
}

int FileOpens::take(const std::filesystem::path& file) {
    const auto opens = take();
    const auto found = opens.find(file);
    return found == opens.end() ? 0 : found->second;
}

}  // namespace pivora::test
