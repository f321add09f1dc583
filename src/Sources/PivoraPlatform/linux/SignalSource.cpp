/*
 * Calls a handler on the run loop's thread when a given signal arrives, until the source is
 * destroyed.
 */
#include "PivoraPlatform/SignalSource.hpp"

#include <utility>

#include <asio.hpp>

#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/linux/RunLoopAccess.hpp"

namespace pivora::platform {

// asio installs its own handler, which replaces the default action, and hands each delivery to
// the loop's thread.
struct SignalSource::Impl : std::enable_shared_from_this<SignalSource::Impl> {
    explicit Impl(asio::io_context& io) : signals(io) {}

    void arm() {
        // One async_wait covers one delivery, hence the arm() after the handler. The weak pointer
        // keeps a pending wait from prolonging the Impl's life.
        signals.async_wait([weak = weak_from_this()](const asio::error_code& error, int) {
            auto self = weak.lock();
            if (error || !self) return;
            self->handler();
            self->arm();
        });
    }

    asio::signal_set signals;
    std::function<void()> handler;
};

SignalSource::SignalSource(RunLoop& loop, int signalNumber, std::function<void()> handler)
    : impl_(std::make_shared<Impl>(RunLoopAccess::context(loop))) {
    impl_->handler = std::move(handler);
    impl_->signals.add(signalNumber);
    // Must follow make_shared, since weak_from_this() is empty until a shared_ptr owns the Impl,
    // and must follow the handler's assignment.
    impl_->arm();
}

SignalSource::~SignalSource() {
    asio::error_code ignored;
    impl_->signals.cancel(ignored);
    impl_->signals.clear(ignored);
}

}  // namespace pivora::platform
