/*
 * Accepts a package manifest only when its identity, its two payload paths and their size and
 * digest text pass in that order, and otherwise returns the first failure as text.
 */
#include <algorithm>

#include "update_security/update_security.h"

namespace nuvrel {

std::expected<void, std::string> validate_package_manifest(const UpdatePackageManifest& manifest,
                                                           std::string_view expected_version) {
  if (manifest.schema != UPDATE_PACKAGE_SCHEMA || manifest.product != UPDATE_PRODUCT ||
      manifest.version != expected_version)
    return std::unexpected(std::string("Update package identity is not accepted"));
  // With exactly two entries and both distinct paths found below, an extra file or a repeated path
  // cannot pass.
  if (manifest.files.size() != 2)
    return std::unexpected(std::string("Update package must contain exactly two payload files"));
  for (std::string_view name : {"nuvrel_log_analyzer.exe", "kvt_updater.exe"}) {
    const std::string wanted = "payload/" + std::string(name);
    const auto entry = std::find_if(manifest.files.begin(), manifest.files.end(),
                                    [&](const UpdatePackageFile& file) { return file.path == wanted; });
    if (entry == manifest.files.end()) return std::unexpected("Update package is missing " + wanted);
    // Form only: no payload is opened or hashed here.
    if (entry->size == 0 || !is_sha256_hex(entry->sha256))
      return std::unexpected("Invalid metadata for " + entry->path);
  }
  return {};
}

}  // namespace nuvrel
