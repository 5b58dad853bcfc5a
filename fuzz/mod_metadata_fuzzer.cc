// The jar metadata readers (mods.toml for both loaders, fabric.mod.json, quilt.mod.json, plugin.yml) over
// the same text. Checks that each reader sets its own loader and never a file name.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "logcore/mods_scan.h"

namespace {

using namespace nuvrel;

void check(const std::optional<ModInfo>& info, Loader loader) {
  if (!info) return;
  FUZZ_CHECK(info->loader == loader);
  FUZZ_CHECK(!info->file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check(read_mods_toml(text, Loader::forge), Loader::forge);
  check(read_mods_toml(text, Loader::neoforge), Loader::neoforge);
  check(read_fabric_mod_json(text), Loader::fabric);
  check(read_quilt_mod_json(text), Loader::quilt);
  check(read_plugin_yml(text), Loader::none);
  return 0;
}
