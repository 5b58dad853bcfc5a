/*
 * Checks each candidate, turns it into a JSON body and posts it through one libcurl handle,
 * gathering the outcome of each in a `SubmitResult`. While `curl_easy_perform` runs, `on_header`
 * and `on_body` note in a shared `Exchange` whether a final answer arrived and what it said. The
 * loop in `submit_signatures` reads that record before the transfer's return code, since `on_body`
 * ends some transfers on purpose. The `Exchange` and the error text therefore have to be cleared
 * before each request.
 */
#include "commands/submission.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "logcore/charset.h"
#include "logcore/text.h"

namespace nuvrel {

namespace {

// What one request saw. Reset before each request.
struct Exchange {
  // Borrowed from `submit_signatures`, so the callbacks can ask for the status of the running
  // transfer.
  CURL* curl = nullptr;
  bool headers_complete = false;  // a final (non-1xx) answer's header block ended
  // Tells our own stop at the limit apart from other causes of CURLE_WRITE_ERROR.
  bool body_capped = false;       // the body was cut at MAX_ERROR_BODY_BYTES and the transfer stopped
  std::string body;
};

// Inside a callback this is the status of the latest response header block; it stays 0 when no
// answer has come.
long response_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// libcurl passes one header line per call, and an empty line ends a block. An interim 100 block
// ends the same way, so only a status of 200 or above counts as an answer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    const long code = response_code(exchange->curl);
    if (code >= 200) exchange->headers_complete = true;
  }
  return size * count;
}

// Returning a number other than the bytes received makes libcurl end the transfer with
// CURLE_WRITE_ERROR.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  // An accepted candidate's answer is not read at all.
  if (response_code(exchange->curl) == 202) return 0;
  const size_t bytes = size * count;
  // Cannot wrap, because the body never grows past the limit. With 65,000 bytes held and 1,000
  // arriving, room is 536: those are kept and the transfer stops. A body of exactly 65,536 bytes
  // passes uncapped.
  const size_t room = MAX_ERROR_BODY_BYTES - exchange->body.size();
  if (bytes > room) {
    exchange->body.append(data, room);
    exchange->body_capped = true;
    return 0;  // stops the transfer: a server cannot make us read an endless body
  }
  exchange->body.append(data, bytes);
  return bytes;
}

// The body as text by its declared charset; UTF-8 when none is declared or the charset is unknown.
// Undecodable bytes are replaced.
std::string decode_body(std::string_view bytes, std::string_view content_type) {
  // A failed conversion falls through to the lossy UTF-8 decoding, so some text is always
  // returned.
  const std::string charset = charset_of(content_type);
  if (!is_utf8_charset(charset))
    if (auto converted = convert_to_utf8(bytes, charset)) return std::move(*converted);
  return decode_utf8_lossy(bytes);
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Sizes are in bytes, so 256 two-byte characters just fit. Only the hash's length is checked, not
// its digits.
bool is_sendable_candidate(const SubmissionCandidateDto& candidate) {
  return candidate.template_hash.size() == 16 && !candidate.template_text.empty() &&
         candidate.template_text.size() <= MAX_SUBMITTED_TEMPLATE_BYTES && candidate.count >= 1 &&
         candidate.count <= SUBMISSION_COUNT_CAP;
}

std::string submission_body(const SubmissionCandidateDto& candidate) {
  nlohmann::ordered_json body;
  body["schema"] = candidate.schema;
  body["template_hash"] = candidate.template_hash;
  body["template"] = candidate.template_text;
  body["level"] = candidate.level;
  body["source_format"] = candidate.source_format;
  body["loader"] = candidate.loader ? nlohmann::ordered_json(*candidate.loader) : nullptr;
  body["mc_version"] = candidate.mc_version ? nlohmann::ordered_json(*candidate.mc_version) : nullptr;
  body["count"] = candidate.count;
  // With the replacing handler, invalid UTF-8 in a text becomes U+FFFD instead of throwing.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<SubmitResult, std::string> submit_signatures(std::span<const SubmissionCandidateDto> candidates,
                                                           const SubmissionTarget& target) {
  if (candidates.empty()) return std::unexpected(std::string("no candidates to submit"));
  if (candidates.size() > MAX_CANDIDATES_PER_SUBMISSION)
    return std::unexpected(std::string("too many candidates (max 25 per submission)"));

  // One client for the whole call: its settings hold for every request.
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("http client: cannot create a transfer handle"));
  Exchange exchange;
  exchange.curl = curl.get();
  char error_text[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // No "Expect: 100-continue" round trip before the body.
  if (headers) headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (!headers) return std::unexpected(std::string("http client: out of memory"));

  const std::string url = [&] {
    std::string base = target.base_address;
    while (base.ends_with('/')) base.pop_back();
    return base + SUBMISSION_PATH;
  }();

  CURL* h = curl.get();
  CURLcode setup = CURLE_OK;
  // The first failing option is remembered and later ones are skipped, so one check after the last
  // call is enough. `curl_easy_setopt` is variadic and converts nothing, so numeric options must
  // be passed as long.
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  // HTTPS only, and a redirect is an answer like any other: the body must not go elsewhere.
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(target.timeout.count()));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &exchange);
  if (target.ca_file) set(CURLOPT_CAINFO, target.ca_file->c_str());
  if (setup != CURLE_OK) return std::unexpected("http client: " + std::string(curl_easy_strerror(setup)));

  SubmitResult result;
  for (const SubmissionCandidateDto& candidate : candidates) {
    if (!is_sendable_candidate(candidate)) {
      result.rejected.push_back({candidate.template_hash, 0, "invalid candidate"});
      continue;
    }
    const std::string body = submission_body(candidate);
    // A flag left over from the previous candidate would make a failed connection look like an
    // answer.
    exchange.headers_complete = false;
    exchange.body_capped = false;
    exchange.body.clear();
    // An empty buffer lets the reason below fall back to `curl_easy_strerror`.
    error_text[0] = '\0';
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps only the pointer, so `body` must live until the transfer has ended.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());

    const CURLcode rc = curl_easy_perform(h);
    // The headers decide, not `rc`: a time-out in the middle of the body still leaves a valid
    // status to report.
    if (!exchange.headers_complete) {
      // No answer: connection, TLS, time-out or another transport failure.
      std::string reason = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
      result.rejected.push_back({candidate.template_hash, 0, std::move(reason)});
      continue;
    }
    const long code = response_code(h);
    // Tested before `rc`, because `on_body` refuses a 202 body and so turns an accepted candidate
    // into CURLE_WRITE_ERROR.
    if (code == 202) {
      ++result.sent;
      continue;
    }
    // A body cut at the limit counts as read. After any other failure the status is still
    // reported, with an empty reason.
    const bool body_read = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && exchange.body_capped);
    std::string reason;
    if (body_read) {
      // Stays null when the answer has no Content-Type header; libcurl owns the string.
      const char* content_type = nullptr;
      curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
      reason = decode_body(exchange.body, content_type ? content_type : "");
    }
    result.rejected.push_back({candidate.template_hash, static_cast<std::uint16_t>(code), std::move(reason)});
  }
  return result;
}

}  // namespace nuvrel
