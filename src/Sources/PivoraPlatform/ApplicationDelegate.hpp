// What the application object tells its delegate about the life of the process.
#pragma once

namespace pivora::platform {

class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;

    // Once, on the main thread, as soon as Application::run() has started the main loop.
    virtual void applicationDidFinishLaunching() {}
    // On the main thread during normal termination; the process exits with status 0 after it.
    virtual void applicationWillTerminate() {}
};

}  // namespace pivora::platform
