/*
 * Hands out event taps as handles around an Impl that the session's tap list receives too, so a
 * change made through the handle shows in the state the session reads. create() gives a null
 * pointer when a precondition fails. Invalidation is final: enable() then changes nothing, and
 * isEnabled() stays false.
 */
#include "PivoraPlatform/EventTap.hpp"

#include <utility>

#include "PivoraPlatform/Accessibility.hpp"
#include "PivoraPlatform/linux/session/EventTapImpl.hpp"
#include "PivoraPlatform/linux/session/HeadlessSessionImpl.hpp"
#include "PivoraPlatform/linux/session/SystemState.hpp"

namespace pivora::platform {

std::shared_ptr<EventTap> EventTap::create(EventTapLocation location, EventTapPlacement placement,
                                           EventTapOptions options, EventMask mask,
                                           Callback callback, void* userInfo) {
    auto* session = HeadlessSession::current();
    // Active taps need Accessibility; listen-only ones, which the product never makes, are held
    // to the same rule. The window server may also refuse a trusted process its tap.
    if (!session || !callback || !isProcessTrustedForAccessibility(false) ||
        loadSystemState().tapCreateFails)
        return nullptr;
    auto impl = std::make_shared<Impl>();
    impl->location = location;
    impl->options = options;
    impl->mask = mask;
    impl->callback = callback;
    impl->userInfo = userInfo;
    session->impl().taps.add(impl, placement);
    return std::shared_ptr<EventTap>(new EventTap(std::move(impl)));
}

EventTap::EventTap(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The Impl can outlive the handle through other shared pointers, so it is marked invalid here
// rather than left to be freed.
EventTap::~EventTap() {
    impl_->invalidate();
}

void EventTap::enable(bool enable) {
    if (impl_->valid) impl_->enabled = enable;
}

bool EventTap::isEnabled() const {
    return impl_->valid && impl_->enabled;
}

void EventTap::invalidate() {
    impl_->invalidate();
}

bool EventTap::isValid() const {
    return impl_->valid;
}

std::shared_ptr<RunLoopSource> EventTap::createRunLoopSource(int order) {
    auto source = std::make_shared<RunLoopSource>(order);
    // Impl::invalidate() reaches only the sources that exist when it runs, so one made afterwards
    // has to start out invalid.
    if (!impl_->valid) source->invalidate();
    impl_->sources.push_back(source);
    return source;
}

}  // namespace pivora::platform
