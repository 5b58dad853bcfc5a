/*
 * Checks submit_signatures and submission_body, mostly against a local HTTPS server run from an
 * embedded Python script. A candidate's template_hash travels in the request body and picks the
 * server's answer, so a test chooses a response by naming its candidates. The server appends each
 * POST to requests.log before answering, and the tests read that log back to see what was really
 * sent. The suite shares one server process, and the log is deleted before each test. The last two
 * tests need no server: one checks the batch size limits, the other the exact JSON text.
 */
#include "commands/submission.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/https_server.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The answer depends on the candidate's template_hash; every request is logged as one JSON line.
constexpr const char* SERVER_SCRIPT = R"PY(
import http.server, json, ssl, sys, time
folder = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers: self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(folder + "/requests.log", "a") as log:
            log.write(json.dumps({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "body": body.decode("utf-8")}) + "\n")
        kind = json.loads(body)["template_hash"] if self.path == "/api/log-signatures" else "elsewhere"
        if kind.startswith("accept"): self.answer(202, b"thanks, ignored")
        elif kind.startswith("created"): self.answer(201, b"created here")
        elif kind.startswith("badreq"): self.answer(400, b"template too generic", [("Content-Type", "text/plain")])
        elif kind.startswith("latin1"):
            self.answer(400, b"caf\xe9", [("Content-Type", "text/plain; charset=ISO-8859-1")])
        elif kind.startswith("badutf8"): self.answer(409, b"a\xffb")
        elif kind.startswith("huge"): self.answer(413, b"x" * 200000)
        elif kind.startswith("endless"):
            self.send_response(503)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            while True: self.wfile.write(b"4000\r\n" + b"y" * 0x4000 + b"\r\n")
        elif kind.startswith("redirect"):
            self.answer(307, b"moved", [("Location", "/elsewhere")])
        elif kind.startswith("stall"):
            time.sleep(8)
            self.answer(202)
        else: self.answer(500, b"unexpected")
)PY";

// GoogleTest builds a new fixture object for each test, so the server handle, folder and port are
// static and live as long as the suite.
class SubmissionServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::LocalHttpsServer();
    // SERVER_SCRIPT by itself only defines the handler and opens no socket, so HTTPS_SERVE is
    // appended to it. A failed assertion returns from this function at once, leaving port_ at 0.
    ASSERT_TRUE(server_->start("submission_server", std::string(SERVER_SCRIPT) + std::string(testing::HTTPS_SERVE)))
        << "server did not start";
    folder_ = server_->folder();
    port_ = server_->port();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Port 0 means the suite setup stopped early, with folder_ and port_ unset.
    if (port_ == 0) GTEST_SKIP() << "no server";
    // The server appends to the log across tests, so without this removal the counts from
    // requests() would include earlier tests. The handler reopens the file for each request, which
    // makes deleting it between tests harmless.
    fs::remove(folder_ / "requests.log");
  }

  // The origin gets a trailing slash on purpose: the path check in the first test then also proves
  // that joining does not produce "//api/log-signatures".
  static SubmissionTarget target(std::chrono::milliseconds timeout = 5s) {
    return SubmissionTarget{server_->origin() + "/", server_->ca_file(), timeout};
  }
  // Returns the logged requests in arrival order, one parsed object per line. A log that does not
  // exist yet gives an empty vector.
  static std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    std::ifstream log(folder_ / "requests.log");
    for (std::string line; std::getline(log, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  static inline testing::LocalHttpsServer* server_ = nullptr;
  static inline fs::path folder_;
  static inline int port_ = 0;
};

// A valid candidate whose hash (16 bytes) tells the server how to answer.
SubmissionCandidateDto candidate(std::string hash) {
  // Pads short names with zeros and cuts long ones to 16 bytes: "accept1" becomes
  // "accept1000000000". The server matches prefixes only, so the padding does not change the
  // answer.
  hash.resize(16, '0');
  return SubmissionCandidateDto{"zarn.log-signature.v1", hash, "Failed to load <n> textures", "error",
                                "log4j-modern", "fabric", std::nullopt, 3};
}

TEST_F(SubmissionServer, EachAnswerBecomesSentOrARejectionInCandidateOrder) {
  std::vector<SubmissionCandidateDto> batch = {candidate("accept1"), candidate("created"),  candidate("badreq"),
                                               candidate("latin1"),  candidate("badutf8"),  candidate("redirect"),
                                               candidate("huge"),    candidate("endless"), candidate("accept2")};
  auto result = submit_signatures(batch, target());
  ASSERT_TRUE(result.has_value()) << result.error();
  // Only accept1 and accept2 get a 202. The 201 given to "created" counts as a rejection although
  // it is a success status.
  EXPECT_EQ(result->sent, 2u);

  struct Expected {
    const char* label;
    std::uint16_t status;
    std::string reason;
  };
  // Rows follow batch[1] to batch[7]. The server sends "caf" plus the single byte E9 labelled
  // ISO-8859-1, and the reason must hold it as UTF-8, C3 A9. The byte FF has no meaning in UTF-8
  // and becomes EF BF BD. That literal is split before "b" because b is a hex digit and would be
  // read as part of the escape. The endless answer comes in chunks of 16384 bytes, so four of them
  // reach the 65536 limit.
  const Expected expected[] = {
      {"201 is not accepted", 201, "created here"},
      {"400 carries its body", 400, "template too generic"},
      {"body decoded by its charset", 400, "caf\xC3\xA9"},
      {"undecodable bytes replaced", 409, "a\xEF\xBF\xBD" "b"},
      {"redirect not followed", 307, "moved"},
      {"body read up to 64 KiB", 413, std::string(64 * 1024, 'x')},
      {"endless body cut at 64 KiB", 503, std::string(64 * 1024, 'y')},
  };
  ASSERT_EQ(result->rejected.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // The offset of 1 skips accept1, which was sent and so has no rejection.
    EXPECT_EQ(result->rejected[i].template_hash, batch[i + 1].template_hash) << expected[i].label;
    EXPECT_EQ(result->rejected[i].status, expected[i].status) << expected[i].label;
    // A plain comparison keeps a mismatch from printing two strings of 64 KiB; the label names the
    // row.
    EXPECT_TRUE(result->rejected[i].reason == expected[i].reason) << expected[i].label;
  }

  std::vector<nlohmann::json> seen = requests();
  // A 307 keeps the POST method, so a followed redirect would be logged as a tenth request with
  // the path /elsewhere.
  ASSERT_EQ(seen.size(), batch.size()) << "one request per candidate, none to the redirect target";
  for (const nlohmann::json& request : seen) EXPECT_EQ(request["path"], "/api/log-signatures");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(seen[0]["headers"]["accept"], "*/*");
  EXPECT_FALSE(seen[0]["headers"].contains("user-agent"));
  // Compared as text, not as parsed JSON, so key order, spacing and the explicit null for a
  // missing mc_version are all fixed.
  EXPECT_EQ(seen[0]["body"],
            R"({"schema":"zarn.log-signature.v1","template_hash":"accept1000000000",)"
            R"("template":"Failed to load <n> textures","level":"error","source_format":"log4j-modern",)"
            R"("loader":"fabric","mc_version":null,"count":3})");
}

TEST_F(SubmissionServer, InvalidCandidatesAreRejectedLocallyAndTheOthersStillSent) {
  struct Case {
    const char* label;
    std::string hash;
    std::string text;
    std::uint32_t count;
    bool valid;
  };
  // Rows sit on both sides of each limit: 16 hash bytes, 1 to 512 template bytes, a count of 1 to
  // 10000. Every hash starts with "accept", so a bad candidate that slipped through would raise
  // the sent count.
  const Case cases[] = {
      {"hash of 15 bytes", "accept000000000", "t", 1, false},
      {"hash of 17 bytes", "accept00000000000", "t", 1, false},
      {"empty template", "accept0000000000", "", 1, false},
      {"template of 513 bytes", "accept0000000000", std::string(513, 'a'), 1, false},
      {"count 0", "accept0000000000", "t", 0, false},
      {"count 10001", "accept0000000000", "t", 10001, false},
      {"template of 512 bytes", "accept0000000001", std::string(512, 'a'), 1, true},
      {"multi-byte template over 512 bytes", "accept000000000x", std::string(300, 'a') + std::string(120, '\xC3') , 5, false},
      {"count 1", "accept0000000002", "t", 1, true},
      {"count 10000", "accept0000000003", "t", 10000, true},
  };
  std::vector<SubmissionCandidateDto> batch;
  for (const Case& c : cases) {
    SubmissionCandidateDto dto = candidate("");
    dto.template_hash = c.hash;
    dto.template_text = c.text;
    dto.count = c.count;
    batch.push_back(dto);
  }
  // 500 characters of two bytes each: a template taken over unchanged can still be too long to send.
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "\xC3\xA9";
  // Index 7 is the multi-byte row, whose own text is replaced here. The new text has 500
  // characters but 1000 bytes, so it fails only if the limit counts bytes. Inserting a row above
  // it means changing this index.
  batch[7].template_text = accented;

  auto result = submit_signatures(batch, target());
  ASSERT_TRUE(result.has_value());
  std::size_t valid = 0;
  std::vector<std::string> rejected_hashes;
  for (const Case& c : cases) valid += c.valid;
  EXPECT_EQ(result->sent, valid);
  ASSERT_EQ(result->rejected.size(), std::size(cases) - valid);
  std::size_t r = 0;
  for (const Case& c : cases) {
    if (c.valid) continue;
    EXPECT_EQ(result->rejected[r].template_hash, c.hash) << c.label;
    // Status 0 marks a candidate that got no HTTP answer, here because it was never sent.
    EXPECT_EQ(result->rejected[r].status, 0) << c.label;
    EXPECT_EQ(result->rejected[r].reason, "invalid candidate") << c.label;
    ++r;
  }
  EXPECT_EQ(requests().size(), valid);
}

TEST_F(SubmissionServer, TransportFailuresAreRejectionsWithStatusZeroAndTheNextCandidateIsTried) {
  // A server slower than the time-out, then one that answers; the time-out leaves a loaded machine room for
  // the handshake of the answering one.
  auto stalled = submit_signatures(std::vector{candidate("stall"), candidate("accept")}, target(3s));
  ASSERT_TRUE(stalled.has_value());
  EXPECT_EQ(stalled->sent, 1u);
  ASSERT_EQ(stalled->rejected.size(), 1u);
  EXPECT_EQ(stalled->rejected[0].status, 0);
  // Leaving out the first letter accepts both "Timed out" and "timed out".
  EXPECT_NE(stalled->rejected[0].reason.find("imed out"), std::string::npos) << stalled->rejected[0].reason;

  struct Case {
    const char* label;
    SubmissionTarget target;
  };
  // The first two rows reach the running server's port, one without TLS and one without the CA
  // file that target() passes.
  const Case cases[] = {
      {"plain http refused", {"http://127.0.0.1:" + std::to_string(port_), std::nullopt, 5s}},
      {"untrusted certificate", {"https://127.0.0.1:" + std::to_string(port_), std::nullopt, 5s}},
      {"connection refused", {"https://127.0.0.1:1", std::nullopt, 5s}},
  };
  for (const Case& c : cases) {
    // Two candidates per target show that a failure does not end the batch: both must be reported.
    auto result = submit_signatures(std::vector{candidate("accept"), candidate("accept")}, c.target);
    ASSERT_TRUE(result.has_value()) << c.label;
    EXPECT_EQ(result->sent, 0u) << c.label;
    ASSERT_EQ(result->rejected.size(), 2u) << c.label;
    for (const SubmitRejection& rejection : result->rejected) {
      EXPECT_EQ(rejection.status, 0) << c.label;
      EXPECT_FALSE(rejection.reason.empty()) << c.label;
    }
  }
}

TEST(SubmitSignatures, RefusesEmptyAndOversizedBatchesBeforeSending) {
  // Nothing listens here; an attempted request would show up as a rejection instead of the error.
  const SubmissionTarget nowhere{"https://127.0.0.1:1", std::nullopt, 1s};
  EXPECT_EQ(submit_signatures({}, nowhere).error(), "no candidates to submit");
  std::vector<SubmissionCandidateDto> many(26, candidate("accept"));
  EXPECT_EQ(submit_signatures(many, nowhere).error(), "too many candidates (max 25 per submission)");
  // 25 is still allowed, so each candidate is tried and fails by itself, giving 25 rejections
  // instead of one error for the batch.
  many.resize(25);
  auto twenty_five = submit_signatures(many, nowhere);
  ASSERT_TRUE(twenty_five.has_value());
  EXPECT_EQ(twenty_five->rejected.size(), 25u);
}

TEST(SubmissionBody, WritesTheEightKeysInOrderWithEscapes) {
  SubmissionCandidateDto dto{"zarn.log-signature.v1", "00ff00ff00ff00ff", "a\"b\\c\n\x01\xC3\xA9", "warn",
                             "generic", std::nullopt, "1.20.1", 10000};
  EXPECT_EQ(submission_body(dto),
            R"({"schema":"zarn.log-signature.v1","template_hash":"00ff00ff00ff00ff","template":"a\"b\\c\n\u0001)"
            "\xC3\xA9"
            R"(","level":"warn","source_format":"generic","loader":null,"mc_version":"1.20.1","count":10000})");
}

}  // namespace
}  // namespace nuvrel
