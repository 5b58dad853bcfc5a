// Writes a synthetic log: nuvrel_gen_log <file> [MiB = 200] [seed = 1] [shape = log4j]
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "log_generator.h"

int main(int argc, char** argv) {
  nuvrel::bench::LogGeneratorOptions options;
  std::size_t mib = 200;
  // True only when the whole text is one number that fits out: for "12x" from_chars stops at the
  // x, so end falls short and the argument is refused, as an empty one is.
  auto number = [](std::string_view text, auto& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  };
  std::optional<nuvrel::bench::LogShape> shape = nuvrel::bench::LogShape::log4j;
  if (argc > 4) shape = nuvrel::bench::shape_from_name(argv[4]);
  if (argc < 2 || argc > 5 || (argc > 2 && !number(argv[2], mib)) || (argc > 3 && !number(argv[3], options.seed)) ||
      !shape) {
    std::fprintf(stderr,
                 "usage: nuvrel_gen_log <file> [MiB] [seed] [log4j|one-per-line|short-lines|blank-lines|long-traces]\n");
    return 2;
  }
  options.shape = *shape;
  options.bytes = mib << 20;
  const std::string log = nuvrel::bench::generate_log(options);
  std::FILE* out = std::fopen(argv[1], "wb");
  // The checks run in this order so that a null file is never written to. The result of fclose
  // counts too, since buffered bytes may first fail to reach the disk there.
  if (out == nullptr || std::fwrite(log.data(), 1, log.size(), out) != log.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
