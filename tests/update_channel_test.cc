/*
 * Tests the update channel at two levels: first the manifest validator on JSON built in memory,
 * then the fetch and check calls against a local HTTPS server. The first level starts from a
 * manifest that passes and changes one thing per case, so the verdict can be traced to that
 * change. The second publishes a manifest and its signature as routes, runs the client and
 * compares the answer, and in places the list of requests the server saw. Routes and recorded
 * requests live in the fixture's channel and carry over between steps of a test until it is reset.
 */
#include "update_service/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/update_channel.h"

namespace nuvrel {
namespace {

using nlohmann::ordered_json;
using testing::LocalChannel;

// ---- The manifest check, without the network ---------------------------------------------------------

constexpr std::string_view ORIGIN = "https://updates.example/kvt/releases/";

// Builds a fresh object on each call, so a case can change or erase fields without affecting the
// next. The digest is 64 hex digits and the size is 1, just enough to pass the shape checks; no
// package exists behind them.
ordered_json good_manifest() {
  return {{"schema", "zarn.kvt.update-manifest.v1"},
          {"product", "nuvrel-log-analyzer"},
          {"channel", "beta"},
          {"version", "0.2.0"},
          {"publishedAt", "2026-12-01T10:00:00Z"},
          {"minimumUpdaterVersion", "1.0.0"},
          {"releaseNotes", ""},
          {"package",
           {{"url", std::string(ORIGIN) + "p.kvtupdate"},
            {"size", 1},
            {"sha256", std::string(64, 'f')},
            {"signatureUrl", std::string(ORIGIN) + "p.kvtupdate.sig"}}}};
}

TEST(ValidateUpdateManifest, AcceptsOnlyThisProductsNewerVersionInsideTheReleaseOrigin) {
  struct Case {
    const char* label;
    std::function<void(ordered_json&)> change;
    std::string error;  // empty: accepted
    // Set only for refusals caused by the version order, which callers must be able to tell from a
    // faulty manifest.
    bool not_newer = false;
  };
  const std::string identity = "Update manifest identity is not accepted";
  const std::string package = "Update package size or SHA-256 is invalid";
  // The origin is compared with its final slash. Without it, a path such as releasesX would pass
  // as being inside releases.
  const std::string origin = "Update artifact URL is outside the trusted release origin";
  // The installed version is 0.1.2. 0.1.3-rc.1 ranks above it and 0.1.2-rc.1 below, as a
  // pre-release precedes its release. Build metadata counts in this ordering, so 0.1.2+1 is
  // accepted as newer.
  const Case cases[] = {
      {"as built", [](ordered_json&) {}, ""},
      {"upper-case digest", [](ordered_json& m) { m["package"]["sha256"] = std::string(64, 'F'); }, ""},
      {"build metadata is newer", [](ordered_json& m) { m["version"] = "0.1.2+1"; }, ""},
      {"next pre-release is newer", [](ordered_json& m) { m["version"] = "0.1.3-rc.1"; }, ""},
      {"the running version", [](ordered_json& m) { m["version"] = "0.1.2"; },
       "Update manifest does not describe a newer version", true},
      {"a pre-release of it", [](ordered_json& m) { m["version"] = "0.1.2-rc.1"; },
       "Update manifest does not describe a newer version", true},
      {"older", [](ordered_json& m) { m["version"] = "0.0.9"; }, "Update manifest does not describe a newer version",
       true},
      {"schema", [](ordered_json& m) { m["schema"] = "zarn.kvt.update-manifest.v2"; }, identity},
      {"product", [](ordered_json& m) { m["product"] = "nuvrel-log-analyser"; }, identity},
      {"channel in capitals", [](ordered_json& m) { m["channel"] = "Beta"; }, identity},
      {"version with v", [](ordered_json& m) { m["version"] = "v0.2.0"; },
       "Invalid update version: unexpected character 'v' while parsing major version number"},
      {"minimum updater", [](ordered_json& m) { m["minimumUpdaterVersion"] = "1.0"; },
       "Invalid minimum updater version: unexpected end of input while parsing minor version number"},
      {"size 0", [](ordered_json& m) { m["package"]["size"] = 0; }, package},
      {"digest of 63", [](ordered_json& m) { m["package"]["sha256"] = std::string(63, 'a'); }, package},
      {"digest of 65", [](ordered_json& m) { m["package"]["sha256"] = std::string(65, 'a'); }, package},
      {"digest not hex", [](ordered_json& m) { m["package"]["sha256"] = std::string(63, 'a') + "g"; }, package},
      {"origin scheme in capitals",
       [](ordered_json& m) { m["package"]["url"] = "HTTPS://updates.example/kvt/releases/p.kvtupdate"; }, origin},
      {"origin without its final slash",
       [](ordered_json& m) { m["package"]["signatureUrl"] = "https://updates.example/kvt/releasesX/p.sig"; }, origin},
      {"another host", [](ordered_json& m) { m["package"]["url"] = "https://updates.example.evil/kvt/releases/p"; },
       origin},
      {"extra key", [](ordered_json& m) { m["extra"] = 1; }, "Invalid update manifest JSON: unknown field `extra`"},
      {"no release notes", [](ordered_json& m) { m.erase("releaseNotes"); },
       "Invalid update manifest JSON: missing field `releaseNotes`"},
  };
  for (const Case& c : cases) {
    ordered_json manifest = good_manifest();
    c.change(manifest);
    auto result = validate_update_manifest(manifest.dump(), "0.1.2", ORIGIN);
    if (c.error.empty()) {
      // The message after the check is evaluated only when the check fails, so error() is not
      // called on an accepted result.
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error().text;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.label;
    // Only the beginning is compared, which leaves room for parser detail after the expected text.
    EXPECT_TRUE(result.error().text.starts_with(c.error)) << c.label << ": " << result.error().text;
    EXPECT_EQ(result.error().not_newer, c.not_newer) << c.label;
  }
  // The installed version is parsed too: 0.1 lacks its third number, and the error names that
  // version and not the manifest's.
  EXPECT_EQ(validate_update_manifest(good_manifest().dump(), "0.1", ORIGIN).error().text,
            "Invalid installed version: unexpected end of input while parsing minor version number");
}

// ---- The channel, on a local HTTPS server --------------------------------------------------------------

class Channel : public testing::LocalChannelTest {};

TEST_F(Channel, OffersAVerifiedNewerManifestAsServed) {
  // The text is kept because the signature covers these exact bytes and the offered manifest is
  // compared with a parse of the same text.
  const std::string text = channel_->manifest().dump();
  channel_->serve_manifest(text);
  auto offered = check_for_update(channel_->channel());
  ASSERT_TRUE(offered.has_value()) << offered.error();
  ASSERT_TRUE(offered->has_value());
  // The result has two layers: the outer one holds an error or an answer, the inner one is empty
  // when there is no update. Both are unwrapped here.
  EXPECT_EQ(**offered, update_manifest_from_json(text).value());
  // The exact list fixes the order, manifest before signature, and shows that a check does not
  // download the package.
  EXPECT_EQ(channel_->requests(), (std::vector<std::string>{channel_->manifest_path(), channel_->manifest_path() + ".sig"}));
}

TEST_F(Channel, AnswersNullForNoManifestAndForAVersionThatIsNotNewer) {
  // 404: nothing else is requested.
  auto none = check_for_update(channel_->channel());
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(channel_->requests(), std::vector<std::string>{channel_->manifest_path()});

  // These are the running version, a pre-release of it and an older one. All are properly signed,
  // so the version order alone decides.
  for (const char* version : {"0.1.2", "0.1.2-rc.1", "0.0.1"}) {
    channel_->serve_manifest(channel_->manifest(version).dump());
    auto same = check_for_update(channel_->channel());
    ASSERT_TRUE(same.has_value()) << version << ": " << same.error();
    EXPECT_FALSE(same->has_value()) << version;
    // The fetch itself reports it, typed, for the install to name.
    auto fetched = fetch_verified_manifest(channel_->channel());
    // The same situation is an error at this level; check_for_update turns it into an empty answer
    // by way of not_newer.
    ASSERT_FALSE(fetched.has_value());
    EXPECT_TRUE(fetched.error().not_newer);
    EXPECT_EQ(fetched.error().text, "Update manifest does not describe a newer version");
  }
}

TEST_F(Channel, RefusesEachFaultWithItsOneLineText) {
  const std::string manifest_path = channel_->manifest_path();
  const std::string sig_path = manifest_path + ".sig";
  const std::string good = channel_->manifest().dump();
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* label;
    std::function<void()> serve;
    std::string error;  // empty: accepted; otherwise the text's beginning
  };
  const Case cases[] = {
      {"manifest 500", [&] { channel_->serve(manifest_path, LocalChannel::Route{.status = 500}); },
       "Update manifest request failed: HTTP status 500 Internal Server Error"},
      {"manifest redirect", [&] {
         // The redirect target holds a good manifest, so following it would end in a different
         // error. The expected 302 shows that redirects are not followed.
         channel_->serve(manifest_path, LocalChannel::Route{.status = 302, .headers = {{"Location", "/moved.json"}}});
         channel_->serve("/moved.json", good);
       }, "Update manifest request failed: HTTP status 302 Found"},
      {"signature 404", [&] { channel_->serve(manifest_path, good); },
       "Update signature request failed: HTTP status 404 Not Found"},
      {"signed by another key", [&] {
         channel_->serve(manifest_path, good);
         channel_->serve(sig_path, channel_->sign(good, "b"));
       }, "Update signature verification failed: The signature was created with a different key than the one provided"},
      {"legacy signature", [&] {
         channel_->serve(manifest_path, good);
         channel_->serve(sig_path, channel_->sign(good, "a", true));
       }, "Update signature verification failed: Unexpected signature algorithm"},
      {"tampered manifest", [&] {
         // The signature belongs to the good text while the served manifest names another version,
         // so the bytes no longer match what was signed.
         channel_->serve(manifest_path, channel_->manifest("9.9.9").dump());
         channel_->serve(sig_path, channel_->sign(good));
       }, "Update signature verification failed: The signature verification failed"},
      {"extra unknown key, signed", [&] {
         // The signature is valid here, which lets the manifest reach the JSON check; an unsigned
         // change would already stop at the signature.
         ordered_json m = channel_->manifest();
         m["mirror"] = "https://elsewhere.example/";
         channel_->serve_manifest(m.dump());
       }, "Invalid update manifest JSON: unknown field `mirror`"},
      {"package outside the release origin", [&] {
         ordered_json m = channel_->manifest();
         // Host and port stay the same and only the folder differs, so comparing hosts would not
         // be enough.
         m["package"]["url"] = channel_->origin() + "/kvt/other/p.kvtupdate";
         channel_->serve_manifest(m.dump());
       }, "Update artifact URL is outside the trusted release origin"},
      {"byte-order mark, signed with it", [&] { channel_->serve_manifest(bom + good); }, ""},
      {"byte-order mark, signed without it", [&] {
         // The signature is checked over the bytes as served, mark included. The mark is passed
         // over only for parsing, which is why the case above is accepted.
         channel_->serve(manifest_path, bom + good);
         channel_->serve(sig_path, channel_->sign(good));
       }, "Update signature verification failed: The signature verification failed"},
      {"minimum updater 0.9.0", [&] {
         ordered_json m = channel_->manifest();
         m["minimumUpdaterVersion"] = "0.9.0";
         channel_->serve_manifest(m.dump());
       }, ""},
      {"minimum updater 1.0.0-rc.1", [&] {
         ordered_json m = channel_->manifest();
         m["minimumUpdaterVersion"] = "1.0.0-rc.1";
         channel_->serve_manifest(m.dump());
       }, ""},
      {"minimum updater 1.0.1", [&] {
         ordered_json m = channel_->manifest();
         m["minimumUpdaterVersion"] = "1.0.1";
         channel_->serve_manifest(m.dump());
       }, "This update requires a newer bootstrap updater"},
      {"minimum updater 1.0.0+1", [&] {
         // Build metadata raises the minimum above plain 1.0.0, just as 0.1.2+1 counts as newer
         // than 0.1.2. The pre-release 1.0.0-rc.1 lies below it and is accepted.
         ordered_json m = channel_->manifest();
         m["minimumUpdaterVersion"] = "1.0.0+1";
         channel_->serve_manifest(m.dump());
       }, "This update requires a newer bootstrap updater"},
      {"manifest over 1 MiB, announced", [&] {
         // One byte over the limit: 1,048,577.
         channel_->serve(manifest_path, std::string((1u << 20) + 1, ' '));
       }, "Cannot read update manifest: response body is larger than 1 MiB"},
      {"manifest over 1 MiB, not announced", [&] {
         // The empty length leaves the size unannounced, so the limit has to take effect while the
         // body is being read.
         channel_->serve(manifest_path, LocalChannel::Route{.body = std::string(3u << 20, ' '), .length = std::optional<std::uint64_t>()});
       }, "Cannot read update manifest: response body is larger than 1 MiB"},
      {"manifest of exactly 1 MiB is read", [&] {
         // Trailing spaces pad the good manifest to 1,048,576 bytes. Getting as far as the missing
         // signature proves that the body passed the size limit.
         channel_->serve(manifest_path, good + std::string((1u << 20) - good.size(), ' '));
       }, "Update signature request failed: HTTP status 404 Not Found"},
      {"signature over 64 KiB", [&] {
         channel_->serve(manifest_path, good);
         channel_->serve(sig_path, std::string((64u << 10) + 1, 'A'));
       }, "Cannot read update manifest signature: response body is larger than 64 KiB"},
      {"server stalls before answering", [&] {
         // A stall before the response head counts as a failed fetch; in the next case ten body
         // bytes arrive first, so the failure is reported as a failed read.
         channel_->serve(manifest_path, LocalChannel::Route{.body = good, .stall_head = 30});
       }, "Cannot fetch update manifest: "},
      {"server stalls inside the body", [&] {
         channel_->serve(manifest_path, LocalChannel::Route{.body = good, .send = 10, .stall_body = 30});
       }, "Cannot read update manifest: "},
  };
  for (const Case& c : cases) {
    // Clears the previous case's routes and requests. Without it a leftover signature could answer
    // where a 404 is expected.
    channel_->reset();
    c.serve();
    auto result = fetch_verified_manifest(channel_->channel());
    if (c.error.empty()) {
      // Both layers must be filled: an answer without a manifest would also be a failure here,
      // reported as "no update".
      EXPECT_TRUE(result.has_value() && result->has_value()) << c.label << ": "
                                                             << (result ? "no update" : result.error().text);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_TRUE(result.error().text.starts_with(c.error)) << c.label << ": " << result.error().text;
    EXPECT_EQ(result.error().text.find('\n'), std::string::npos) << c.label;
    // A fault marked as not newer would reach the user as "no update" and hide the problem.
    EXPECT_FALSE(result.error().not_newer) << c.label;
  }
  // Counts the requests of the last table entry only, so the stalled body must stay last.
  EXPECT_EQ(channel_->requests().size(), 1u) << "the stalled body is not retried";
}

TEST_F(Channel, TransportFailuresNameTheirStep) {
  // Each step changes its own copy of the channel settings, leaving the fixture's intact.
  UpdateChannel plain = channel_->channel();
  plain.manifest_url = "http://" + channel_->host() + channel_->manifest_path();
  EXPECT_TRUE(fetch_verified_manifest(plain).error().text.starts_with("Cannot fetch update manifest: ")) << "http";

  UpdateChannel untrusted = channel_->channel();
  // Without the local CA file the client has no reason to accept the server's certificate. The
  // manifest is served all the same, so a missing route cannot be the cause.
  untrusted.client.ca_file.reset();
  channel_->serve_manifest(channel_->manifest().dump());
  EXPECT_TRUE(fetch_verified_manifest(untrusted).error().text.starts_with("Cannot fetch update manifest: "));
  // The certificate is refused during the TLS handshake, before any HTTP request is sent. The list
  // also covers the plain http attempt above, since nothing was reset in between.
  EXPECT_TRUE(channel_->requests().empty()) << "nothing reaches an untrusted server";

  UpdateChannel other_signature = channel_->channel();
  // The manifest served above is still fetched normally; only the signature address points to a
  // port where no server is expected, so the error must name the signature step.
  other_signature.signature_url = "https://127.0.0.1:1/latest.json.sig";
  EXPECT_TRUE(fetch_verified_manifest(other_signature).error().text.starts_with("Cannot fetch update manifest signature: "));
}

}  // namespace
}  // namespace nuvrel
