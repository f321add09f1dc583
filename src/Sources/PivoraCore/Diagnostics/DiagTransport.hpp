// What sends one problem report.
#pragma once

#include <functional>
#include <string>

namespace pivora {

class DiagTransport {
  public:
    virtual ~DiagTransport() = default;
    // Returns at once. `completion` is called exactly once, on any thread, with true only when
    // the receiver accepted the report.
    virtual void send(std::string body, std::function<void(bool)> completion) = 0;
};

}  // namespace pivora
