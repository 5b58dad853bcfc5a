/*
 * Checks an update archive and unpacks it into a staging folder. Control runs from cheap refusals
 * to writes: all entry names are checked first, then the package manifest is read and validated,
 * and only then are the folder, a newly serialized manifest and the executables written. Each
 * executable is streamed to disk under a size limit and then hashed from the file. Extraction
 * depends on the earlier steps, since it joins manifest paths to the staging folder without
 * checking them again.
 */
#include "update_service/staging.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

#include "logcore/text.h"
#include "platform/durable_file.h"
#include "update_security/update_security.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// Entry names compare with "/" as the only separator: "payload\\x" is "payload/x".
std::string converted_name(std::string_view stored) {
  std::string name(stored);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Unix symbolic links only: other systems do not put a file type into the upper attribute bits.
bool is_symbolic_link(const ZipEntry& entry) {
  // A Unix entry (system number 3 in the high byte of the made-by version) keeps its file mode in
  // the upper 16 attribute bits. A mode of 0120777 masks to 0120000 and is a link; 0100644 masks
  // to 0100000 and is a regular file.
  constexpr std::uint32_t TYPE_MASK = 0170000;
  constexpr std::uint32_t SYMLINK = 0120000;
  return entry.external_attributes != 0 && (entry.version_made_by >> 8) == 3 &&
         ((entry.external_attributes >> 16) & TYPE_MASK) == SYMLINK;
}

// An entry name inside a one-line text: control characters and invalid UTF-8 replaced.
std::string printable_name(std::string_view name) {
  // Decoding comes first so that the loop sees valid UTF-8. The unsigned cast keeps the bytes of
  // multi-byte characters, all 0x80 or above, from counting as control characters.
  std::string text = decode_utf8_lossy(name);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

std::unexpected<std::string> unsupported(std::string_view name) {
  return std::unexpected("Update archive contains an unsupported entry: " + printable_name(name));
}

// The first pass: every entry can be opened and is one of the admitted names, once.
std::expected<void, std::string> check_entries(ZipArchive& archive) {
  // Holds converted names, so "payload/kvt_updater.exe" and "payload\kvt_updater.exe" in one
  // archive count as a repetition. Otherwise it would be unclear which of the two gets extracted.
  std::set<std::string, std::less<>> seen;
  const std::array<std::string, 3> admitted = {std::string(PACKAGE_MANIFEST_NAME),
                                               std::string(PAYLOAD_FOLDER) + "/" + std::string(APPLICATION_EXECUTABLE),
                                               std::string(PAYLOAD_FOLDER) + "/" + std::string(UPDATER_EXECUTABLE)};
  const std::string payload_folder = std::string(PAYLOAD_FOLDER) + "/";
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    if (auto opened = archive.check_entry(i); !opened)
      return std::unexpected("Cannot inspect update archive: " + opened.error());
    const ZipEntry& entry = archive.entries()[i];
    const std::string name = converted_name(entry.name);
    if (name == payload_folder) continue;  // the optional folder entry, however often
    // Runs before the comparison with the admitted names, so that a name such as "../x" gets the
    // path error and not the general unsupported-entry text.
    if (auto valid = validate_archive_path(name); !valid) return valid;
    if (!seen.insert(name).second) return unsupported(name);
    if (std::find(admitted.begin(), admitted.end(), name) == admitted.end()) return unsupported(name);
    if (entry.name.ends_with('/') || entry.name.ends_with('\\')) return unsupported(name);
    if (is_symbolic_link(entry)) return unsupported(name);
  }
  return {};
}

std::expected<UpdatePackageManifest, std::string> read_package_manifest(ZipArchive& archive) {
  // check_entries limits which names may occur but requires none of them, so the manifest can
  // still be absent here.
  const std::optional<std::size_t> index = archive.find(PACKAGE_MANIFEST_NAME);
  if (!index) return std::unexpected(std::string("Update archive is missing package.json"));
  auto reader = archive.open_entry(*index);
  if (!reader) return std::unexpected(std::string("Update archive is missing package.json"));

  std::string bytes;
  std::array<std::byte, 64 * 1024> buffer;
  while (bytes.size() < MAX_PACKAGE_MANIFEST_BYTES) {
    // The last read is cut to what remains below the limit, so `bytes` never grows past
    // MAX_PACKAGE_MANIFEST_BYTES, whatever size the entry unpacks to.
    const std::size_t room = std::min<std::uint64_t>(buffer.size(), MAX_PACKAGE_MANIFEST_BYTES - bytes.size());
    auto n = reader->read(std::span(buffer.data(), room));
    if (!n) return std::unexpected("Cannot read package manifest: " + n.error());
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  std::string_view text = bytes;
  // Drops a UTF-8 byte order mark, so the parser starts at the JSON text itself.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto manifest = package_manifest_from_json(text);
  if (!manifest) return std::unexpected("Invalid package manifest: " + manifest.error());
  return std::move(*manifest);
}

// Streams one payload entry into a new file and checks it against its declaration.
std::expected<void, std::string> extract_payload(ZipArchive& archive, const UpdatePackageFile& file,
                                                 const fs::path& staging_dir) {
  const fs::path target = staging_dir / file.path;
  // The manifest path uses "/", while the archive may store the name with a backslash. The stored
  // spelling is looked up first because the archive is searched by that one.
  const std::optional<std::string_view> stored = find_payload_entry(archive.entries(), file.path);
  const std::optional<std::size_t> index = stored ? archive.find(*stored) : std::nullopt;
  if (!index) return std::unexpected("Missing " + file.path);
  auto reader = archive.open_entry(*index);
  if (!reader) return std::unexpected("Missing " + file.path);

  auto output = platform::DurableFile::create_new_executable(target);
  if (!output) return std::unexpected("Cannot create " + target.string() + ": " + output.error());
  // One byte past the declaration is enough to tell a longer entry; more is never written.
  const std::uint64_t limit =
      file.size == std::numeric_limits<std::uint64_t>::max() ? file.size : file.size + 1;
  // With a declared size of 100 the limit is 101, so a 150-byte entry stops after 101 bytes and
  // fails the size check below. At the 64-bit maximum nothing is added, since the sum would wrap
  // to 0 and the loop would copy nothing.
  std::uint64_t copied = 0;
  std::vector<std::byte> buffer(64 * 1024);
  while (copied < limit) {
    const std::size_t room = std::min<std::uint64_t>(buffer.size(), limit - copied);
    auto n = reader->read(std::span(buffer.data(), room));
    if (!n) return std::unexpected("Cannot extract " + file.path + ": " + n.error());
    if (*n == 0) break;
    if (auto written = output->write_all(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n)); !written)
      return std::unexpected("Cannot extract " + file.path + ": " + written.error());
    copied += *n;
  }
  // Catches both directions: a shorter entry ended early, a longer one reached the extra byte.
  if (copied != file.size) return std::unexpected("Extracted payload size is invalid: " + file.path);

  // Hashes the file by its path, not the buffers passed along, so the check covers what was
  // written.
  auto digest = hash_file_sha256(target);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (!digest_matches(*digest, file.size, file.sha256))
    return std::unexpected("Extracted payload verification failed: " + file.path);
  return {};
}

}  // namespace

// Expects "/" as the only separator: with backslashes left in, "a\..\b" would be a single
// component and its ".." would go unnoticed.
std::expected<void, std::string> validate_archive_path(std::string_view name) {
  constexpr std::string_view EMPTY_OR_ABSOLUTE = "Archive path is empty or absolute";
  constexpr std::string_view TRAVERSAL = "Archive path contains traversal or a platform prefix";
  if (name.empty()) return std::unexpected(std::string(EMPTY_OR_ABSOLUTE));
  // Two leading separators name a server share or a device ("//server/share", "//./device", "//?/x").
  if (name.starts_with("//")) return std::unexpected(std::string(EMPTY_OR_ABSOLUTE));
  // "C:/x" is reported as absolute; "C:x", which Windows resolves against the current folder of
  // that drive, is reported as a platform prefix.
  const bool has_drive = name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':';
  if (has_drive && name.size() >= 3 && name[2] == '/') return std::unexpected(std::string(EMPTY_OR_ABSOLUTE));
  if (has_drive || name.starts_with('/')) return std::unexpected(std::string(TRAVERSAL));

  bool first = true;
  // The bound includes name.size() so that a trailing "/" yields one last empty component, which
  // is ignored. After the final component `start` is size + 1 and the loop ends.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    // "./a" is refused but "a/./b" passes, because `first` is cleared by the first non-empty
    // component.
    if (component == ".." || (first && component == ".")) return std::unexpected(std::string(TRAVERSAL));
    if (!component.empty()) first = false;
    start = end + 1;
  }
  return {};
}

// Returns a view, not a copy, so the storage behind `entries` has to outlive the result.
std::optional<std::string_view> find_payload_entry(std::span<const ZipEntry> entries, std::string_view wanted) {
  for (const ZipEntry& entry : entries)
    if (converted_name(entry.name) == wanted) return entry.name;
  return std::nullopt;
}

std::expected<void, std::string> stage_update_package(const fs::path& package, const fs::path& staging_dir,
                                                      std::string_view expected_version) {
  auto source = file_zip_source(package);
  if (!source) return std::unexpected("Cannot open update package: " + source.error());
  auto archive = ZipArchive::open(std::move(*source));
  if (!archive) return std::unexpected("Invalid update archive: " + archive.error());

  // Must precede the manifest read and the extraction, which look entries up by name and count on
  // each admitted name occurring at most once.
  if (auto checked = check_entries(*archive); !checked) return checked;
  auto manifest = read_package_manifest(*archive);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // After this the manifest lists exactly the two payload paths, so every target lies inside the folder.
  if (auto accepted = validate_package_manifest(*manifest, expected_version); !accepted) return accepted;

  std::error_code error;
  // Also creates staging_dir itself when it is missing, so this has to come before package.json is
  // written. An existing folder is no error.
  fs::create_directories(staging_dir / PAYLOAD_FOLDER, error);
  if (error) return std::unexpected("Cannot prepare update payload: " + error.message());
  // Stores the parsed manifest serialized again, not the archive's bytes. As the file must be new,
  // staging twice into the same folder stops here.
  if (auto stored = write_new_file_synced(staging_dir / PACKAGE_MANIFEST_NAME,
                                          serialize_update_package_manifest(*manifest));
      !stored)
    return stored;
  // In the manifest's order: a failure at the second file leaves the first one extracted.
  for (const UpdatePackageFile& file : manifest->files)
    if (auto extracted = extract_payload(*archive, file, staging_dir); !extracted) return extracted;
  return {};
}

}  // namespace nuvrel
