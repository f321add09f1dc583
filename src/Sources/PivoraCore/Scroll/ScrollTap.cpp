/*
 * Runs an active event tap on the main run loop and turns round the scroll events its handler
 * picks. start() creates the tap with this object as context, and the static callback leads each
 * event back to it. Scroll events go to the handler and, if it says so, to ScrollFields::invert;
 * notices that the tap was disabled lead to switchedOff(), which enables it again.
 */
#include "PivoraCore/Scroll/ScrollTap.hpp"

#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Scroll/ScrollFields.hpp"
#include "PivoraPlatform/Accessibility.hpp"
#include "PivoraPlatform/EventTap.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/RunLoopSource.hpp"

namespace pivora {

ScrollTap::ScrollTap(DiagnosticsCenter* center) : center_(center) {}

ScrollTap::~ScrollTap() {
    stop();
}

bool ScrollTap::start() {
    if (tap_) return true;
    auto tap = platform::EventTap::create(
        platform::EventTapLocation::session, platform::EventTapPlacement::headInsert,
        platform::EventTapOptions::defaultTap,
        platform::eventMaskBit(platform::EventType::scrollWheel), &ScrollTap::callback, this);
    // No member has been touched yet, so a refused tap leaves the object stopped and start() can
    // be called again.
    if (!tap) return false;
    source_ = tap->createRunLoopSource(0);
    source_->addTo(platform::RunLoop::main());
    tap->enable(true);
    tap_ = std::move(tap);
    return true;
}

// The tap is disabled and invalidated before its source and references go, so that no callback
// arrives with a context about to be destroyed. Each member is tested, which makes a second call
// harmless.
void ScrollTap::stop() {
    if (tap_) {
        tap_->enable(false);
        tap_->invalidate();
    }
    if (source_) source_->removeFrom(platform::RunLoop::main());
    tap_.reset();
    source_.reset();
}

bool ScrollTap::accessibilityTrusted(bool prompt) {
    return platform::isProcessTrustedForAccessibility(prompt);
}

platform::Event* ScrollTap::callback(platform::EventType type, platform::Event* event,
                                     void* userInfo) {
    auto* self = static_cast<ScrollTap*>(userInfo);
    switch (type) {
        case platform::EventType::tapDisabledByTimeout:
            self->switchedOff("timeout");
            break;
        case platform::EventType::tapDisabledByUserInput:
            self->switchedOff("user input");
            break;
        case platform::EventType::scrollWheel:
            if (event) self->scrolled(*event);
            break;
        default:
            break;
    }
    // The event always goes on: dropping one would swallow the user's scroll.
    return event;
}

void ScrollTap::scrolled(platform::Event& event) {
    if (!handler_) return;
    bool flip = false;
    try {
        flip = handler_(event);
    } catch (...) {
        // Nothing may unwind into the event system; the event passes as it came.
        return;
    }
    if (flip) ScrollFields::invert(event);
}

// The tap object outlives being disabled, so isRunning() stays true and start() would return at
// once; without enabling it here, scrolls would go on unflipped.
void ScrollTap::switchedOff(const char* reason) {
    if (tap_) tap_->enable(true);
    (center_ ? *center_ : DiagnosticsCenter::shared()).record(DiagCode::eventTapDisabled, reason);
}

}  // namespace pivora
