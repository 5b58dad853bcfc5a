/*
 * Takes an update from the channel to a running updater process, then asks the application to
 * exit. download_and_install fetches the manifest again, downloads the package into a new session
 * folder, verifies and stages it, writes a journal, and starts a copy of the staged updater with
 * the journal's path. The order matters: staging follows verification, and the journal is on disk
 * before the updater that receives its path starts. The first failure ends the run with its text,
 * before any exit is requested. All files named here lie in the session folder.
 */
#include "update_service/install.h"

#include <limits>
#include <optional>
#include <utility>

#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "update_security/update_security.h"
#include "update_service/staging.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PACKAGE_FILE_NAME = "update.kvtupdate";
constexpr std::string_view JOURNAL_FILE_NAME = "journal.json";
constexpr std::string_view CONFIRMATION_FILE_NAME = "startup-confirmed.txt";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Calls the host directly on the installing thread, so a slow emit_progress slows the download.
// The texts are copied into the record.
void emit(const InstallHost& host, std::string_view phase, std::uint64_t received, std::uint64_t total,
          std::string_view message) {
  host.emit_progress(UpdateProgressDto{std::string(phase), received, total, std::string(message)});
}

// Steps 10 to 13: the package streamed into a new, synced file, never past its signed size.
std::expected<void, std::string> download_package(const UpdateChannel& channel, const InstallHost& host,
                                                  const UpdateArtifact& artifact, const fs::path& package_path) {
  auto client = build_update_client(channel);
  if (!client) return fail(std::move(client.error()));

  // Needed because a callback can only answer true or false, and get treats its stop as success.
  std::optional<std::string> error;  // the first failure seen inside the transfer
  std::optional<platform::DurableFile> file;
  std::uint64_t received = 0;
  auto on_head = [&](const HttpHead& head) {
    if (is_error_status(head.status)) {
      error = "Update download request failed: " + describe_http_status(head.status);
      return false;
    }
    // Refuses a wrong length before the file is created. An answer without the header passes, and
    // its size is settled by the counts below.
    if (head.content_length && *head.content_length != artifact.size) {
      error = "Update server reported an unexpected package length";
      return false;
    }
    auto created = platform::DurableFile::create_new(package_path);
    if (!created) {
      error = "Cannot create staged package: " + created.error();
      return false;
    }
    file = std::move(*created);
    return true;
  };
  auto on_chunk = [&](std::span<const char> chunk) {
    // Counted before it is written: a chunk that crosses the signed size never reaches the disk.
    received += chunk.size();
    // With a signed size of 1000 and 900 bytes counted, a chunk of 200 makes 1100 and ends the
    // transfer with 900 on disk.
    if (received > artifact.size) {
      error = "Update download exceeded its signed size";
      return false;
    }
    // file is always set here: on_head returned true only after creating it, and no body arrives
    // before the head.
    if (auto written = file->write_all(std::string_view(chunk.data(), chunk.size())); !written) {
      error = "Cannot write staged package: " + written.error();
      return false;
    }
    emit(host, "downloading", received, artifact.size, "Downloading update");
    return true;
  };
  auto transfer = client->get(artifact.url, on_head, on_chunk);
  // Has to come before the test of transfer, which holds no error when a callback stopped the
  // request.
  if (error) return fail(std::move(*error));
  if (!transfer) {
    const TransferError& failure = transfer.error();
    return fail((failure.answered ? "Update stream failed: " : "Update download failed: ") + failure.text);
  }
  if (!file) return fail("Update download failed: no answer");  // a head always comes before success
  if (auto synced = file->sync(); !synced) return fail("Cannot sync staged package: " + synced.error());
  // A server that sends no length and closes early can look complete to libcurl. For a signed size
  // of 1000, 990 bytes are refused here.
  if (received != artifact.size) return fail("Update download is incomplete");
  return {};
}

// Steps 14 to 17: the package's signature and digest against the manifest.
std::expected<void, std::string> verify_package(const UpdateChannel& channel, const UpdateArtifact& artifact,
                                                const fs::path& package_path) {
  auto client = build_update_client(channel);
  if (!client) return fail(std::move(client.error()));
  // The capped read returns error statuses as responses, so the status is tested separately before
  // the text is used as a signature.
  auto signature = client->get_capped(artifact.signature_url, MAX_SIGNATURE_BYTES);
  if (!signature) {
    const TransferError& failure = signature.error();
    return fail((failure.answered ? "Cannot read package signature: " : "Cannot download package signature: ") +
                failure.text);
  }
  if (is_error_status(signature->head.status))
    return fail("Package signature request failed: " + describe_http_status(signature->head.status));
  const std::string signature_text = body_text(signature->body, signature->head.content_type);

  // Loads the whole package into memory. Its size is bounded, since the download had to match
  // artifact.size and the caller had checked that against MAX_PACKAGE_BYTES.
  auto bytes = platform::read_file(package_path);
  if (!bytes) return fail("Cannot read staged package: " + bytes.error());
  if (auto verified = verify_update_signature_with_key(channel.public_key, *bytes, signature_text); !verified)
    return verified;
  // The digest of the bytes the signature was checked on: the package is read once.
  if (!digest_matches(digest_of(*bytes), artifact.size, artifact.sha256))
    return fail("Downloaded package does not match its signed manifest");
  return {};
}

}  // namespace

// Joins process and time so that runs get different folder names: process 4242 at 1700000000123 ms
// gives "4242-1700000000123". A clock before the epoch counts as 0, which keeps a minus sign out
// of the name.
std::string make_session_id(std::uint32_t process_id, std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const std::int64_t millis =
      since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return std::to_string(process_id) + "-" + std::to_string(millis);
}

// Twice the package size plus the margin, so a size of 100 needs 200 + FREE_SPACE_MARGIN. Both
// steps stop at the largest value instead of wrapping, because a wrapped sum would be small and
// let the space check pass.
std::uint64_t free_space_needed(std::uint64_t size) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t doubled = size > MAX / 2 ? MAX : size * 2;
  return doubled > MAX - FREE_SPACE_MARGIN ? MAX : doubled + FREE_SPACE_MARGIN;
}

std::string bootstrap_updater_file_name() {
  std::string name(UPDATER_EXECUTABLE);
  // Replaces the last four characters, so "x.exe" becomes "x.bootstrap.exe". UPDATER_EXECUTABLE
  // must have at least four characters, or the position wraps and replace throws.
  name.replace(name.size() - 4, 4, ".bootstrap.exe");
  return name;
}

std::expected<void, std::string> download_and_install(const UpdateChannel& channel, const InstallHost& host,
                                                      std::string_view expected_version) {
  // Fetched again rather than taken from the earlier check, so the manifest used here has just
  // been verified.
  auto fetched = fetch_verified_manifest(channel);
  if (!fetched) return fail(std::move(fetched.error().text));
  if (!*fetched) return fail("No update is available on the channel");
  const UpdateManifest& manifest = **fetched;
  // The channel may have moved on since the caller chose a version; without this test a different
  // one would be installed. The strings must match exactly.
  if (manifest.version != expected_version) return fail("The update channel changed; check again before installing");

  const std::uint32_t process_id = platform::current_process_id();
  const std::string session_id = make_session_id(process_id, std::chrono::system_clock::now());
  auto local_data = host.local_data_dir();
  if (!local_data) return fail("unknown path");
  const fs::path staging_dir = *local_data / "updates" / session_id;
  // Private like the rest of the data folder, which this may create.
  if (auto created = platform::create_private_folders(staging_dir); !created)
    return fail("Cannot create update staging folder: " + created.error());

  const UpdateArtifact& artifact = manifest.package;
  const fs::path package_path = staging_dir / PACKAGE_FILE_NAME;
  // Tested before any package byte is requested. The upper limit also bounds the memory
  // verify_package needs later.
  if (artifact.size == 0 || artifact.size > MAX_PACKAGE_BYTES)
    return fail("Update package size is outside the accepted range");
  auto free_space = host.free_disk_space(staging_dir);
  if (!free_space) return fail("Cannot check free disk space: " + free_space.error());
  // Asked before the download, so a full disk is found early and not halfway through writing.
  if (*free_space < free_space_needed(artifact.size)) return fail("Not enough free disk space for update and rollback");

  if (auto downloaded = download_package(channel, host, artifact, package_path); !downloaded) return downloaded;
  if (auto verified = verify_package(channel, artifact, package_path); !verified) return verified;
  emit(host, "verifying", artifact.size, artifact.size, "Verifying signed package");
  if (auto staged = stage_update_package(package_path, staging_dir, manifest.version); !staged) return staged;

  auto application = host.executable_path();
  if (!application) return fail("Cannot locate the running app: " + application.error());
  const fs::path install_dir = application->parent_path();
  // A bare file name has an empty parent, and a root path is its own parent; neither names a
  // folder the updater could work in.
  if (install_dir.empty() || install_dir == *application) return fail("The running app has no install directory");
  const fs::path journal_path = staging_dir / JOURNAL_FILE_NAME;
  // Everything the updater is told goes through this record, since its command line carries only
  // the journal's path. parent_pid is this process, the one whose end it waits for.
  const UpdateJournal journal{.schema = std::string(UPDATE_JOURNAL_SCHEMA),
                              .session_id = session_id,
                              .target_version = manifest.version,
                              .parent_pid = process_id,
                              .install_dir = install_dir,
                              .application_path = *application,
                              .staging_dir = staging_dir,
                              .confirmation_path = staging_dir / CONFIRMATION_FILE_NAME,
                              .phase = UpdatePhase::prepared};
  // Must succeed before the updater is started, which would otherwise be given a path with no
  // complete journal behind it.
  if (auto written = write_update_journal(journal, journal_path); !written) return written;

  // The application starts a copy: the payload file itself is what the updater moves into place.
  const fs::path bootstrap = staging_dir / bootstrap_updater_file_name();
  // Carries the result of both steps below: permissions are set only if the copy succeeded, and
  // one test then covers either failure.
  std::error_code copied;
  fs::copy_file(staging_dir / PAYLOAD_FOLDER / UPDATER_EXECUTABLE, bootstrap, fs::copy_options::overwrite_existing,
                copied);
  if (!copied) fs::permissions(bootstrap, fs::perms(0755), fs::perm_options::replace, copied);
  if (copied) return fail("Cannot prepare updater process: " + copied.message());
  emit(host, "handoff", artifact.size, artifact.size, "Closing the app and starting the updater");

  // Runs the copy in the session folder, which leaves the payload's own updater file free to be
  // moved. If the start fails, the application keeps running.
  if (auto started = platform::spawn_detached(bootstrap, {"--journal", journal_path.string()}); !started)
    return fail("Cannot start updater: " + started.error());
  // From here nothing can fail: the updater waits for this process to end.
  host.request_exit(0);
  return {};
}

}  // namespace nuvrel
