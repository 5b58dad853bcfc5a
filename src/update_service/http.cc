/*
 * Runs blocking GET requests on one libcurl easy handle and reports each answer through two
 * callbacks, one for the head and one for the body pieces. build sets the options that hold for
 * the handle's whole life; get sets the address and callbacks anew for each request. The C
 * callbacks on_header and on_body reach the caller's functions through an Exchange on get's stack,
 * which also records why a transfer ended. get_capped is built on get and collects a bounded body
 * in memory.
 */
#include "update_service/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "logcore/charset.h"

namespace nuvrel {

// Lives on the heap because libcurl keeps the address of error_text: moving an UpdateClient moves
// just the pointer, and the buffer stays where it is. The destructor body runs before the members
// go, so the buffer outlives the curl handle.
struct UpdateClient::Handle {
  CURL* curl = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

namespace {

// What one request saw.
struct Exchange {
  CURL* curl = nullptr;
  const std::function<bool(const HttpHead&)>* on_head = nullptr;
  const std::function<bool(std::span<const char>)>* on_chunk = nullptr;
  bool answered = false;  // a final (non-1xx) answer's head ended
  bool stopped = false;   // a callback asked to stop
};

// libcurl passes one header line per call, and the blank line marks the end of a head, so the work
// is done there. Returning anything but the full byte count makes libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return size * count;  // an interim answer; the final one follows
  exchange->answered = true;
  HttpHead head;
  head.status = status;
  // libcurl reports -1 when the length is unknown; content_length then stays empty, which differs
  // from an announced 0.
  curl_off_t length = -1;
  if (curl_easy_getinfo(exchange->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    head.content_length = static_cast<std::uint64_t>(length);
  const char* content_type = nullptr;
  if (curl_easy_getinfo(exchange->curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr)
    head.content_type = content_type;
  if (!(*exchange->on_head)(head)) {
    exchange->stopped = true;
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t bytes = size * count;
  if (!(*exchange->on_chunk)(std::span<const char>(data, bytes))) {
    exchange->stopped = true;
    return 0;
  }
  return bytes;
}

// Uses a larger unit only when it divides evenly, so no figure is rounded: 1048576 gives "1 MiB",
// 65536 gives "64 KiB", 1536 stays "1536 bytes".
std::string describe_size(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The special members are defined here because unique_ptr can destroy a Handle only where its type
// is complete. A moved-from client has no handle and must not send requests.
UpdateClient::UpdateClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
UpdateClient::UpdateClient(UpdateClient&&) noexcept = default;
UpdateClient& UpdateClient::operator=(UpdateClient&&) noexcept = default;
UpdateClient::~UpdateClient() = default;

std::expected<UpdateClient, std::string> UpdateClient::build(const UpdateClientSettings& settings) {
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr)
    return std::unexpected(std::string("Cannot initialize update client: cannot create a transfer handle"));
  CURL* h = handle->curl;
  CURLcode setup = CURLE_OK;
  // The first failure sticks and the later options are skipped, so setup names the option error
  // that came first. Values go to a variadic C function: numbers must be long, hence the L
  // suffixes and casts.
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };
  // HTTPS only: any other scheme fails before anything is sent. A redirect is not followed, so every
  // address the client reads is one the signed manifest or the build named.
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // The path goes out as written: removing "../" would fetch from outside the release origin that the
  // manifest check compared byte for byte.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // A server that stops sending (before or during the body) must not hold the update for ever.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(settings.stall_timeout.count())));
  set(CURLOPT_ERRORBUFFER, handle->error_text);
  // libcurl copies the string, so settings need not outlive this call.
  if (settings.ca_file) set(CURLOPT_CAINFO, settings.ca_file->c_str());
  if (setup != CURLE_OK)
    return std::unexpected("Cannot initialize update client: " + std::string(curl_easy_strerror(setup)));
  return UpdateClient(std::move(handle));
}

std::expected<void, TransferError> UpdateClient::get(const std::string& url,
                                                     const std::function<bool(const HttpHead&)>& on_head,
                                                     const std::function<bool(std::span<const char>)>& on_chunk) {
  CURL* h = handle_->curl;
  // Holds pointers to the caller's functions and to this stack frame. That works because
  // curl_easy_perform returns only after the last callback, and each get replaces the pointers
  // before it starts.
  Exchange exchange{h, &on_head, &on_chunk};
  // The handle is reused, so text left from an earlier request could otherwise be reported for
  // this one.
  handle_->error_text[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  const CURLcode rc = curl_easy_perform(h);
  // A callback that stops the transfer makes libcurl return a write error; stopped tells that
  // apart from a real failure. Callers must therefore remember for themselves why they stopped.
  if (rc == CURLE_OK || exchange.stopped) return {};
  std::string text = handle_->error_text[0] != '\0' ? std::string(handle_->error_text) : curl_easy_strerror(rc);
  return std::unexpected(TransferError{exchange.answered, std::move(text)});
}

// A status outside 200 to 299 comes back as a response with an empty body, not as an error, so
// callers have to test head.status.
std::expected<HttpResponse, TransferError> UpdateClient::get_capped(const std::string& url, std::uint64_t max_body) {
  HttpResponse response;
  bool too_large = false;
  auto on_head = [&](const HttpHead& head) {
    response.head = head;
    if (head.status < 200 || head.status > 299) return false;
    if (head.content_length && *head.content_length > max_body) too_large = true;
    return !too_large;
  };
  auto on_chunk = [&](std::span<const char> chunk) {
    // The body never grows past max_body, so the subtraction cannot wrap. With a limit of 65536
    // and 65000 bytes held, 536 still fit and a chunk of 600 is refused whole.
    if (chunk.size() > max_body - response.body.size()) {
      too_large = true;
      return false;
    }
    response.body.append(chunk.data(), chunk.size());
    return true;
  };
  if (auto done = get(url, on_head, on_chunk); !done) return std::unexpected(std::move(done.error()));
  // get reports a stop by callback as success, so the size refusal has to be raised here.
  if (too_large) return std::unexpected(TransferError{true, "response body is larger than " + describe_size(max_body)});
  return response;
}

bool is_error_status(long status) { return status >= 300 && status <= 599; }

std::string describe_http_status(long status) {
  std::string_view reason;
  switch (status) {
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 410: reason = "Gone"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    // A status not listed gives the number alone, for example "HTTP status 418".
    default: break;
  }
  std::string text = "HTTP status " + std::to_string(status);
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

std::string body_text(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  // If the conversion gives no result, the original bytes are returned below instead of an error.
  if (!is_utf8_charset(charset))
    if (auto converted = convert_to_utf8(body, charset)) return std::move(*converted);
  return std::string(body);
}

}  // namespace nuvrel
