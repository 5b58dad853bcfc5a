// The release channel: fetching the signed manifest over HTTPS and accepting it only when its signature
// holds under the build's key, it names this product and channel, it offers a version newer than the
// running build, its package lies inside the trusted release origin, and the bootstrap updater of this
// build can install it.
//
// Every call builds its own client and keeps nothing; nothing is written to disk. The fetching functions
// wait on the network; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update_security/records.h"
#include "update_service/http.h"

namespace nuvrel {

// The version of the bootstrap updater that this build carries.
inline constexpr std::string_view BOOTSTRAP_UPDATER_VERSION = "1.0.0";
inline constexpr std::string_view UPDATE_CHANNEL_NAME = "beta";
// Bounds of the bodies read whole: real manifests are a few KiB, signatures a few hundred bytes.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1u << 20;
inline constexpr std::uint64_t MAX_SIGNATURE_BYTES = 64u << 10;

// Where the channel is and whom it trusts.
struct UpdateChannel {
  std::string manifest_url;    // "https://{host}/kvt/channels/beta/latest.json"
  std::string signature_url;   // the manifest's address + ".sig"
  std::string release_origin;  // "https://{host}/kvt/releases/"; both package addresses must begin with it
  std::string public_key;      // minisign public key, 56 base64 characters; empty: every signature fails
  std::string installed_version;
  std::string updater_version = std::string(BOOTSTRAP_UPDATER_VERSION);
  UpdateClientSettings client;
};

// The channel of the update server `host` ("name" or "name:port"), with the build's version and no key.
UpdateChannel update_channel_for_host(std::string_view host);

// This build's channel: host, key and trusted CA from the build settings, version `APP_VERSION`.
const UpdateChannel& build_update_channel();

// A failure of the manifest check. `not_newer` marks the one outcome the update check answers as "up to
// date" instead of as an error.
struct ManifestError {
  bool not_newer = false;
  std::string text;
};

// An HTTPS-only client for the channel. Error: "Cannot initialize update client: {e}".
std::expected<UpdateClient, std::string> build_update_client(const UpdateChannel& channel);

// Reads and checks manifest bytes (a byte-order mark already removed) for `installed_version`. Errors,
// first failure wins: "Invalid update manifest JSON: {e}", "Update manifest identity is not accepted",
// "Invalid update version: {e}", "Invalid installed version: {e}", "Update manifest does not describe a
// newer version" (not_newer), "Invalid minimum updater version: {e}", "Update package size or SHA-256 is
// invalid", "Update artifact URL is outside the trusted release origin".
std::expected<UpdateManifest, ManifestError> validate_update_manifest(std::string_view bytes,
                                                                      std::string_view installed_version,
                                                                      std::string_view release_origin);

// Fetches the manifest and its signature with one client and checks both. A verified manifest; none when
// the channel answers 404 for the manifest (nothing else is requested then); or the error. Errors, besides
// those of the client, `verify_update_signature` and `validate_update_manifest`: "Cannot fetch update
// manifest: {e}", "Update manifest request failed: {e}" (status 300 to 599 but 404: a redirect is refused),
// "Cannot read update manifest: {e}" (also a body over 1 MiB), "Cannot fetch update manifest signature:
// {e}", "Update signature request failed: {e}" (status 300 to 599), "Cannot read update manifest
// signature: {e}" (also a body over 64 KiB), "This update requires a newer bootstrap updater".
std::expected<std::optional<UpdateManifest>, ManifestError> fetch_verified_manifest(const UpdateChannel& channel);

// The update check of the interface: the offered manifest; none for "no manifest" and for a manifest that
// is not newer than the running build; any other failure as its text.
std::expected<std::optional<UpdateManifest>, std::string> check_for_update(const UpdateChannel& channel);

}  // namespace nuvrel
