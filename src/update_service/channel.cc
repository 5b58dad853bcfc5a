/*
 * Builds the channel's addresses, then turns what the server sends into either an acceptable
 * manifest, no manifest, or an error. fetch_verified_manifest fetches manifest and signature,
 * verifies the served bytes, and only then lets validate_update_manifest parse them and compare
 * the updater version. check_for_update runs the same path and changes just the reading of its
 * result. Nothing is kept between calls; the UpdateChannel passed in carries all the settings.
 */
#include "update_service/channel.h"

#include <utility>

#include "update_security/update_security.h"
#include "update_service/semver.h"

namespace nuvrel {
namespace {

// Leaves not_newer false, so check_for_update passes the text on as a real error.
std::unexpected<ManifestError> fail(std::string text) { return std::unexpected(ManifestError{false, std::move(text)}); }

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

}  // namespace

UpdateChannel update_channel_for_host(std::string_view host) {
  // public_key and installed_version stay empty here and must be filled before a check, as
  // build_update_channel does; updater_version and client keep their defaults.
  UpdateChannel channel;
  const std::string base = "https://" + std::string(host);
  channel.manifest_url = base + "/kvt/channels/" + std::string(UPDATE_CHANNEL_NAME) + "/latest.json";
  channel.signature_url = channel.manifest_url + ".sig";
  channel.release_origin = base + "/kvt/releases/";
  return channel;
}

std::expected<UpdateClient, std::string> build_update_client(const UpdateChannel& channel) {
  return UpdateClient::build(channel.client);
}

// Looks at content only and knows nothing of the signature, so the bytes must have been verified
// before the call.
std::expected<UpdateManifest, ManifestError> validate_update_manifest(std::string_view bytes,
                                                                      std::string_view installed_version,
                                                                      std::string_view release_origin) {
  auto manifest = update_manifest_from_json(bytes);
  if (!manifest) return fail("Invalid update manifest JSON: " + manifest.error());
  // One key may sign several products or channels; a correctly signed manifest meant for another
  // one stops here.
  if (manifest->schema != UPDATE_MANIFEST_SCHEMA || manifest->product != UPDATE_PRODUCT ||
      manifest->channel != UPDATE_CHANNEL_NAME)
    return fail("Update manifest identity is not accepted");
  auto offered = parse_semver(manifest->version);
  if (!offered) return fail("Invalid update version: " + offered.error());
  auto installed = parse_semver(installed_version);
  if (!installed) return fail("Invalid installed version: " + installed.error());
  // Equal counts as not newer: "1.4.0" offered to an installed "1.4.0" compares as 0. This comes
  // before the package checks, so an old manifest with a bad package entry still gives not_newer.
  if (compare_semver(*offered, *installed) <= 0)
    return std::unexpected(ManifestError{true, "Update manifest does not describe a newer version"});
  // Only the syntax here; the value is compared with the bootstrap updater after the signature holds.
  if (auto minimum = parse_semver(manifest->minimum_updater_version); !minimum)
    return fail("Invalid minimum updater version: " + minimum.error());
  if (manifest->package.size == 0 || !is_sha256_hex(manifest->package.sha256))
    return fail("Update package size or SHA-256 is invalid");
  // Byte for byte, no parsing of the address: "HTTPS://..." or a missing final "/" is outside.
  if (!manifest->package.url.starts_with(release_origin) || !manifest->package.signature_url.starts_with(release_origin))
    return fail("Update artifact URL is outside the trusted release origin");
  return std::move(*manifest);
}

std::expected<std::optional<UpdateManifest>, ManifestError> fetch_verified_manifest(const UpdateChannel& channel) {
  auto client = build_update_client(channel);
  if (!client) return fail(std::move(client.error()));

  auto manifest = client->get_capped(channel.manifest_url, MAX_MANIFEST_BYTES);
  if (!manifest) {
    const TransferError& error = manifest.error();
    return fail((error.answered ? "Cannot read update manifest: " : "Cannot fetch update manifest: ") + error.text);
  }
  // Must come before the general status test, because is_error_status(404) is also true.
  if (manifest->head.status == 404) return std::optional<UpdateManifest>();
  if (is_error_status(manifest->head.status))
    return fail("Update manifest request failed: " + describe_http_status(manifest->head.status));

  auto signature = client->get_capped(channel.signature_url, MAX_SIGNATURE_BYTES);
  if (!signature) {
    const TransferError& error = signature.error();
    return fail((error.answered ? "Cannot read update manifest signature: " : "Cannot fetch update manifest signature: ") +
                error.text);
  }
  if (is_error_status(signature->head.status))
    return fail("Update signature request failed: " + describe_http_status(signature->head.status));
  const std::string signature_text = body_text(signature->body, signature->head.content_type);

  // The signature covers the bytes as served, a byte-order mark included.
  if (auto verified = verify_update_signature_with_key(channel.public_key, manifest->body, signature_text); !verified)
    return fail(std::move(verified.error()));
  // A view into manifest->body, which therefore has to stay unchanged until parsing is done.
  std::string_view bytes = manifest->body;
  if (bytes.starts_with(UTF8_BOM)) bytes.remove_prefix(UTF8_BOM.size());

  auto accepted = validate_update_manifest(bytes, channel.installed_version, channel.release_origin);
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  auto minimum = parse_semver(accepted->minimum_updater_version);
  auto updater = parse_semver(channel.updater_version);
  // An equal version is enough: minimum "1.0.0" passes with updater "1.0.0", while "1.1.0" is
  // refused. An updater version that does not parse is refused too.
  if (!minimum || !updater || compare_semver(*minimum, *updater) > 0)
    return fail("This update requires a newer bootstrap updater");
  return std::optional<UpdateManifest>(std::move(*accepted));
}

std::expected<std::optional<UpdateManifest>, std::string> check_for_update(const UpdateChannel& channel) {
  auto outcome = fetch_verified_manifest(channel);
  if (outcome) return std::move(*outcome);
  // A channel that offers the running version, or an older one, reads as up to date.
  if (outcome.error().not_newer) return std::optional<UpdateManifest>();
  return std::unexpected(std::move(outcome.error().text));
}

}  // namespace nuvrel
