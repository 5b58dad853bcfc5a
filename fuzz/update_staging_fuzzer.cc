// Staging of arbitrary bytes as an update package, and the archive-path check of arbitrary names. Checks
// that staging writes nothing outside its folder, that every error is one line, and that a name the check
// accepts can never leave a folder it is joined to.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz/fuzz_check.h"
#include "update_service/staging.h"

namespace {

namespace fs = std::filesystem;
using namespace nuvrel;

// A scratch folder per process: the package beside the staging folder, both emptied for every input.
const fs::path& scratch() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / ("nuvrel-staging-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

void check_archive_path(std::string_view name) {
  auto valid = validate_archive_path(name);
  if (!valid) {
    FUZZ_CHECK(valid.error() == "Archive path is empty or absolute" ||
               valid.error() == "Archive path contains traversal or a platform prefix");
    return;
  }
  // Accepted: relative, without "..", so joined to a folder it stays below it.
  const fs::path joined = (fs::path("/base") / fs::path(std::string(name))).lexically_normal();
  const std::string text = joined.string();
  FUZZ_CHECK(text.starts_with("/base/") || text == "/base" || name.find('\0') != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string name(bytes.substr(0, 256));
  for (char& c : name)
    if (c == '\\') c = '/';
  check_archive_path(name);

  const fs::path root = scratch();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(root, ignored)) fs::remove_all(entry.path(), ignored);
  const fs::path package = root / "update.kvtupdate";
  const fs::path folder = root / "session";
  std::ofstream(package, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::create_directories(folder);

  auto staged = stage_update_package(package, folder, "0.2.0");
  if (!staged) FUZZ_CHECK(staged.error().find('\n') == std::string::npos);
  for (const auto& entry : fs::directory_iterator(root)) {
    const fs::path& path = entry.path();
    FUZZ_CHECK(path == package || path == folder);
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    FUZZ_CHECK(relative == "package.json" || relative == "payload" || relative == "payload/kvt_updater.exe" ||
               relative == "payload/nuvrel_log_analyzer.exe");
  }
  return 0;
}
