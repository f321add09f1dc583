// The application object: the process's one connection to the window server (here the headless
// session and its control socket), its activation policy, its main loop and its normal
// termination. Everything but terminate() is main-thread only.
#pragma once

namespace pivora::platform {

class ApplicationDelegate;

class Application {
  public:
    // How the application appears: with a Dock icon and menu bar, as an accessory (status item
    // only), or not at all.
    enum class ActivationPolicy { regular, accessory, prohibited };

    // The process's application object. The first call starts the headless session (or joins the
    // one already running) and its control socket, and serves "quit" from then on; when the
    // socket cannot be set up it writes why to standard error and ends the process with status 1.
    static Application& shared();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Not owned; the caller keeps it alive for the whole run.
    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
    ApplicationDelegate* delegate() const { return delegate_; }

    // Recorded in the session ("activationPolicy" of "state"). Always succeeds here: true.
    bool setActivationPolicy(ActivationPolicy policy);
    ActivationPolicy activationPolicy() const { return policy_; }

    // Brings the application to the front (recorded in "activations" of "state").
    void activate(bool ignoringOtherApps);

    // Runs the main loop on the calling thread, which becomes the main thread; the delegate's
    // applicationDidFinishLaunching() comes first. Returns only if the main run loop is stopped.
    void run();

    // Normal termination: the delegate's applicationWillTerminate(), then exit with status 0.
    // Callable from any thread; from another thread it is carried out on the main thread. A
    // second request while one is under way does nothing.
    void terminate();

  private:
    Application() = default;

    ApplicationDelegate* delegate_ = nullptr;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    bool launched_ = false;
    bool terminating_ = false;
};

}  // namespace pivora::platform
