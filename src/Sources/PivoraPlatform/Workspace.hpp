// The workspace: hands URLs and files to their default applications (the browser, the file
// browser, System Settings). In the headless session every URL opened is recorded, in order, in
// "openedURLs" of "state"; nothing is started.
#pragma once

#include <filesystem>
#include <string>

namespace pivora::platform {

class Workspace {
  public:
    // The process's workspace.
    static Workspace& shared();

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Opens `url` with the default handler of its scheme. False, and nothing is opened, for text
    // without a scheme or when no session runs.
    bool open(const std::string& url);
    // Opens the file or folder at `path` (a folder shows in the file browser), recorded as its
    // file URL ("file:///…/", a folder's with a final slash). False when nothing is there or no
    // session runs.
    bool openFile(const std::filesystem::path& path);

  private:
    Workspace() = default;
};

}  // namespace pivora::platform
