// Writes a synthetic mods folder: nuvrel_gen_mods <folder> [jars] [entries per jar] [class bytes]
#include <charconv>
#include <cstdio>
#include <exception>
#include <string_view>

#include "mods_folder.h"

namespace {

bool parse_count(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Rejects empty, overflowing, zero and negative input; the end check also refuses "12x", which
  // from_chars alone would read as 12.
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  nuvrel::bench::ModsFolderShape shape;
  // The argc tests come first so that no absent argument is parsed; an omitted count keeps its
  // default from the shape.
  if (argc < 2 || argc > 5 || (argc > 2 && !parse_count(argv[2], shape.jars)) ||
      (argc > 3 && !parse_count(argv[3], shape.entries_per_jar)) ||
      (argc > 4 && !parse_count(argv[4], shape.class_bytes))) {
    std::fprintf(stderr, "usage: nuvrel_gen_mods <folder> [jars] [entries per jar] [class bytes]\n");
    return 2;
  }
  try {
    // Jars are written one by one, so a failure leaves the earlier ones in the folder.
    nuvrel::bench::write_mods_folder(argv[1], shape);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuvrel_gen_mods: %s\n", e.what());
    return 1;
  }
  return 0;
}
