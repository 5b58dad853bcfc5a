// Redaction of IPv4 addresses, UUIDs, paths and player names, with per-kind counts.
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

struct RedactionOptions {
  bool ips = false;
  bool uuids = false;
  bool paths = false;
  bool players = false;
};

struct RedactionResult {
  std::string text;
  // Kind ("ip", "path", "player", "uuid") to number of replacements; only kinds with at least one.
  std::map<std::string, std::uint64_t, std::less<>> counts;
};

// Replaces, in one pass and in this order of preference at each position, UUIDs by "<uuid>", IPv4 addresses
// by "<ip>" and Windows or Unix paths by "<path>", each only when its switch is on; a value inside a longer
// match goes with it. A path that ends at a single space runs on over the next words, up to three, to the
// end of the last one that holds a separator of the path ('/' or '\' after a drive, '/' otherwise) and does
// not begin a path itself ("/home/john smith/.minecraft" is one "<path>"); from there the same again.
// Then, when `players` is on, every whole-word occurrence (no ASCII letter or digit on either side) of each
// name that `find_player_names` finds in that output becomes "<player>", except inside a placeholder this
// call wrote (a player called "path" leaves "<path>" whole). Every other character is kept. All switches
// off: the text unchanged, no counts. Never fails.
RedactionResult redact_text(std::string_view text, const RedactionOptions& options);

// `redact_text` over the texts of one document at once: the player names found in any of them (texts in
// list order, each text's names in their order of discovery, each name once) are replaced in all of them, so
// a name that one text reveals is hidden in every other. One result per text, in list order, each counting
// its own replacements. Never fails.
std::vector<RedactionResult> redact_texts(std::span<const std::string_view> texts, const RedactionOptions& options);

// The distinct player names of a text, in order of discovery: the names after "setting user: ", then
// after "uuid of player " (markers in any ASCII case, every occurrence), then line by line the name before
// the first " joined the game" and before the first " left the game". A name is a run of ASCII letters,
// digits and "_" of 3 to 16 bytes, cut from the text with its case. Never fails.
std::vector<std::string> find_player_names(std::string_view text);

}  // namespace nuvrel
