// The mods scan over a folder that holds one jar with fuzzed bytes. Checks that the jar gives exactly one
// mod or exactly one one-line warning, and that a mod carries the jar's file name.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "logcore/mods_scan.h"

namespace {

using namespace nuvrel;
namespace fs = std::filesystem;

// One folder per fuzzing process, removed at exit.
struct JarFolder {
  fs::path folder;
  fs::path jar;
  JarFolder() {
    std::string pattern = (fs::temp_directory_path() / "nuvrel-fuzz-mods-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fuzz::fail(__FILE__, __LINE__, "mkdtemp");
    folder = pattern;
    jar = folder / "fuzzed.jar";
  }
  ~JarFolder() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static JarFolder place;
  {
    std::ofstream out(place.jar, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fuzz::fail(__FILE__, __LINE__, "writing the jar");
  }
  const ModScan scan = scan_mods(place.folder);
  FUZZ_CHECK(scan.mods.size() + scan.warnings.size() == 1);
  for (const std::string& warning : scan.warnings) FUZZ_CHECK(warning.find('\n') == std::string::npos);
  for (const ModInfo& mod : scan.mods) FUZZ_CHECK(mod.file == "fuzzed.jar");
  if (scan.mods.empty()) FUZZ_CHECK(scan.index.empty());
  return 0;
}
