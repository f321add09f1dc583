// A transport whose answers the test gives by hand, so that the center's state can be looked at
// while a send is in flight. With autoAnswer set it answers at once, from inside send.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PivoraCore/Diagnostics/DiagTransport.hpp"

namespace pivora::test {

class ScriptedTransport : public DiagTransport {
  public:
    explicit ScriptedTransport(std::optional<bool> autoAnswer = std::nullopt)
        : autoAnswer_(autoAnswer) {}

    void send(std::string body, std::function<void(bool)> completion) override {
        {
            std::lock_guard lock(mutex_);
            bodies_.push_back(std::move(body));
            if (!autoAnswer_) {
                waiting_.push_back(std::move(completion));
                return;
            }
        }
        completion(*autoAnswer_);
    }

    // Completes the oldest send still waiting, on the calling thread.
    void answer(bool accepted) {
        std::function<void(bool)> completion;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) throw std::logic_error("no send is waiting");
            completion = std::move(waiting_.front());
            waiting_.pop_front();
        }
        completion(accepted);
    }

    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::size_t sendCount() const {
        std::lock_guard lock(mutex_);
        return bodies_.size();
    }

  private:
    const std::optional<bool> autoAnswer_;
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::deque<std::function<void(bool)>> waiting_;
};

}  // namespace pivora::test
