#include "logcore/paths.h"

#include <algorithm>

#include "logcore/text.h"

namespace nuvrel {

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  // std::filesystem::path::compare is already component-wise; spelled out so the byte order is explicit.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const std::filesystem::path& x, const std::filesystem::path& y) {
                                        return x.native() < y.native();
                                      });
}

}  // namespace nuvrel
