// Update packages for tests: the package manifest of two payload files and the ZIP archive holding them.
#pragma once

#include <sodium.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "zip_writer.h"

namespace nuvrel::testing {

inline std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> sum;
  crypto_hash_sha256(sum.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::array<char, 2 * crypto_hash_sha256_BYTES + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), sum.data(), sum.size());
  return std::string(hex.data(), 2 * crypto_hash_sha256_BYTES);
}

struct PackageContent {
  std::string version = "0.2.0";
  std::string application = "#!/bin/sh\necho new application\n";
  std::string updater = "#!/bin/sh\necho new updater\n";
};

// The package manifest declaring the two payload files with their true sizes and digests.
inline nlohmann::ordered_json package_manifest(const PackageContent& content) {
  return {{"schema", "zarn.kvt.update-package.v1"},
          {"product", "nuvrel-log-analyzer"},
          {"version", content.version},
          {"files",
           {{{"path", "payload/nuvrel_log_analyzer.exe"},
             {"size", content.application.size()},
             {"sha256", sha256_hex(content.application)}},
            {{"path", "payload/kvt_updater.exe"},
             {"size", content.updater.size()},
             {"sha256", sha256_hex(content.updater)}}}}};
}

// The entries of a good package, in the usual order: the folder entry, package.json, the two executables.
inline std::vector<test_zip::Item> package_items(const PackageContent& content) {
  return {{.name = "payload/", .data = "", .method = 0, .external_attributes = 040755u << 16},
          {.name = "package.json", .data = package_manifest(content).dump(2)},
          {.name = "payload/nuvrel_log_analyzer.exe", .data = content.application},
          {.name = "payload/kvt_updater.exe", .data = content.updater}};
}

inline std::string package_archive(const PackageContent& content = {}) {
  return test_zip::build(package_items(content)).bytes;
}

}  // namespace nuvrel::testing
