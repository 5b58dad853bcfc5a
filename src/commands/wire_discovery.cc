/*
 * Writes one log file candidate as a JSON object, each field under its own name.
 */
#include "commands/wire_discovery.h"

namespace nuvrel {

void to_json(Json& j, const LogCandidate& r) {
  j = Json::object();
  j["path"] = r.path;
  j["name"] = r.name;
  j["folder"] = r.folder;
  j["modified_at"] = r.modified_at;
  j["size_bytes"] = r.size_bytes;
}

}  // namespace nuvrel
