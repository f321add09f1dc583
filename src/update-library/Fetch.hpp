// One HTTPS GET: http_get hands back the status, the entity tag and the body as a stream once
// the headers are in; read_body_limited reads a small body whole under a hard limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update-library/HttpsClient.hpp"
#include "update-library/UpdateError.hpp"

namespace brivane::update {

class Transfer;

// The decoded body of a response, read as it arrives. Destroying it stops the transfer and
// releases the connection.
class ResponseBody {
  public:
    ResponseBody();
    explicit ResponseBody(std::unique_ptr<Transfer> transfer);
    ResponseBody(ResponseBody&&) noexcept;
    ResponseBody& operator=(ResponseBody&&) noexcept;
    ~ResponseBody();

    // Reads at most `size` bytes, waiting for some to arrive; 0 at the end of the body.
    // UpdateError::Unreachable when the transfer fails or times out meanwhile.
    [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size);

  private:
    std::unique_ptr<Transfer> transfer_;
};

struct FetchResponse {
    std::uint16_t status = 0;
    std::optional<std::string> etag;
    ResponseBody body;
};

// GETs `url`, with If-None-Match and an open-ended Range from `range_start` only when given.
// Returns as soon as the final response's headers are in, without waiting for its body.
// Every HTTP status is a response; a transport failure (bad URL or header value, resolution,
// connection, TLS, time-out, redirects) is UpdateError::Unreachable with the client's text.
[[nodiscard]] Result<FetchResponse> http_get(const HttpsClient& client, std::string_view url,
                                             const std::optional<std::string>& if_none_match,
                                             std::optional<std::uint64_t> range_start);

// The whole body when it has at most `limit` bytes (decoded), holding no more than limit + 1;
// UpdateError::InvalidManifest "response too large" past it, UpdateError::Unreachable when
// reading fails. The body is released in every case.
[[nodiscard]] Result<std::string> read_body_limited(ResponseBody body, std::uint64_t limit);

// Reads a body as ResponseBody::read does: the count read, 0 at the end.
using BodyReader = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;
// read_body_limited over any reader, asking it for no more than limit + 1 bytes in all.
[[nodiscard]] Result<std::string> read_limited(const BodyReader& read, std::uint64_t limit);

}  // namespace brivane::update
