#include "logcore/attribution.h"

#include "logcore/text.h"

namespace nuvrel {

void index_namespace(NamespaceIndex& index, std::string_view key, std::string_view mod_id) {
  key = trim(key);
  while (!key.empty() && key.back() == '.') key.remove_suffix(1);
  mod_id = trim(mod_id);
  if (key.empty() || mod_id.empty()) return;
  index.insert_or_assign(ascii_lowercase(key), std::string(mod_id));
}

}  // namespace nuvrel
