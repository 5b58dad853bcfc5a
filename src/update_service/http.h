// The update client's HTTPS transfers on libcurl: HTTPS only, no redirect followed, a connect time-out and
// an abort when the transfer stalls, so that a silent server cannot hold an update task for ever.
//
// An `UpdateClient` is one transfer handle; its requests run one after another on the calling thread
// (it waits on the network). One client belongs to one thread at a time; clients share nothing.
// libcurl's global set-up must have happened before (each `main` does it).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvrel {

struct UpdateClientSettings {
  std::optional<std::string> ca_file;  // trust only this bundle instead of the system's store (tests)
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // The transfer is aborted when less than one byte arrived during this long (whole seconds, at least 1).
  std::chrono::seconds stall_timeout = std::chrono::seconds(60);
};

// The final answer's head, before any of its body.
struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as announced; none without the header
  std::string content_type;                     // empty without the header
};

// Why a transfer ended early. `answered` tells a request that got no answer (not sent, refused, no head)
// from a body that broke off after the head.
struct TransferError {
  bool answered = false;
  std::string text;
};

// A whole answer read into memory.
struct HttpResponse {
  HttpHead head;
  std::string body;  // empty when the status is not a success: an error answer's body is never read
};

class UpdateClient {
 public:
  // Error: "Cannot initialize update client: {e}".
  static std::expected<UpdateClient, std::string> build(const UpdateClientSettings& settings);

  UpdateClient(UpdateClient&&) noexcept;
  UpdateClient& operator=(UpdateClient&&) noexcept;
  ~UpdateClient();

  // A plain GET of `url`. `on_head` sees the final answer's head once; false stops the transfer before
  // its body. `on_chunk` sees each piece of the body as it arrives; false stops the transfer. A stop by
  // a callback is not an error. A redirect status is an answer like any other: its target is not fetched.
  std::expected<void, TransferError> get(const std::string& url, const std::function<bool(const HttpHead&)>& on_head,
                                         const std::function<bool(std::span<const char>)>& on_chunk);

  // A GET whose body, when the status is from 200 to 299, is read whole, at most `max_body` bytes; a larger
  // body (announced or received) is refused without reading it to the end:
  // TransferError{true, "response body is larger than {max_body} bytes"}.
  std::expected<HttpResponse, TransferError> get_capped(const std::string& url, std::uint64_t max_body);

 private:
  struct Handle;
  explicit UpdateClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Whether `status` refuses the request: 300 to 599 (a redirect is not followed, so it refuses too).
bool is_error_status(long status);

// "HTTP status {status}" with the standard reason phrase when there is one, e.g. "HTTP status 404 Not Found".
std::string describe_http_status(long status);

// A body as text in the charset its Content-Type declares. Without a charset, or with UTF-8, the bytes
// are kept as they are (the caller checks them); another known charset is converted to UTF-8 with
// undecodable bytes replaced; an unknown one counts as UTF-8.
std::string body_text(std::string_view body, std::string_view content_type);

}  // namespace nuvrel
