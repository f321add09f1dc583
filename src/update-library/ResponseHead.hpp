// The head of a response as libcurl hands it over, header line by header line: which header
// block makes the response, its status and its entity tag. Every interim 1xx answer and every
// redirect that is followed brings a block of its own; only the last block counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivane::update {

class ResponseHead {
  public:
    enum class Step {
        none,      // nothing for the transfer to do
        ended,     // a block of a final status ended: the body's clock starts
        complete,  // the head is complete: the status and the entity tag are final
    };

    // One header line as libcurl passes it, line end included, with the status libcurl has read
    // for the block the line belongs to. Lines once the head is complete (trailers) change
    // nothing.
    Step line(std::string_view line, std::uint16_t status);
    // Ends the head with `status` when no blank line did: at the first body bytes, or at the
    // end of a response without a body.
    void complete(std::uint16_t status);

    bool is_complete() const { return complete_; }
    std::uint16_t status() const { return status_; }
    // The first "ETag" of the final block when every byte is a tab or visible ASCII.
    const std::optional<std::string>& etag() const { return etag_; }

  private:
    bool complete_ = false;
    bool at_block_start_ = true;  // the next line is a status line
    std::uint16_t status_ = 0;
    std::optional<std::string> etag_;
    std::optional<std::string> pending_etag_;
    bool etag_seen_ = false;
    bool redirects_ = false;  // the current block is a redirect that will be followed
};

}  // namespace brivane::update
