#include "logcore/unicode_case.h"

#include <unicode/ucasemap.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "logcore/byte_block.h"
#include "logcore/text.h"

namespace nuvrel {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One case map per thread: opening one parses locale data, too costly per call.
UCaseMap* thread_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return map.get();
}

// Appends the lower-case form of `piece` (at most INT32_MAX bytes) to `out`.
void append_lowercase_icu(std::string_view piece, std::string& out) {
  UCaseMap* map = thread_case_map();
  const std::size_t base = out.size();
  if (map != nullptr) {
    // Lower-casing grows a text by at most half (two bytes become three); one retry covers any surprise.
    std::size_t capacity = piece.size() + piece.size() / 2 + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (capacity > static_cast<std::size_t>(INT32_MAX)) capacity = INT32_MAX;
      out.resize(base + capacity);
      UErrorCode status = U_ZERO_ERROR;
      const int32_t written =
          ucasemap_utf8ToLower(map, out.data() + base, static_cast<int32_t>(capacity), piece.data(),
                               static_cast<int32_t>(piece.size()), &status);
      if (U_SUCCESS(status)) {
        out.resize(base + static_cast<std::size_t>(written));
        return;
      }
      if (status != U_BUFFER_OVERFLOW_ERROR || written < 0) break;
      capacity = static_cast<std::size_t>(written);
    }
  }
  // ICU unavailable or refusing: fold ASCII so that matching still works for the common case.
  out.resize(base);
  for (char c : piece) out.push_back(ascii_lower(c));
}

}  // namespace

// Sixteen bytes at a time: every event's text passes here before the rule scan.
bool is_ascii(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  ByteBlock blocks{};
  for (; n - i >= BYTE_BLOCK; i += BYTE_BLOCK) blocks |= load_block(text.data() + i);
  // The last few bytes as the block that ends the text, when there is one, not byte by byte.
  if (i != n && n >= BYTE_BLOCK) {
    blocks |= load_block(text.data() + n - BYTE_BLOCK);
    i = n;
  }
  unsigned char rest = 0;
  for (; i < n; ++i) rest |= static_cast<unsigned char>(text[i]);
  return !any_lane(reinterpret_cast<ByteMask>(blocks) < 0) && rest < 0x80;
}

void unicode_lowercase_into(std::string_view text, std::string& out) {
  out.clear();
  if (is_ascii(text)) {
    ascii_lowercase_into(text, out);
    return;
  }
  // ICU counts lengths in 32 bits; a larger text is folded in pieces cut at character starts (only the
  // final-sigma context can differ at a cut, and no log event comes near this size).
  constexpr std::size_t PIECE = static_cast<std::size_t>(INT32_MAX) / 2;
  while (text.size() > PIECE) {
    std::size_t cut = PIECE;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = PIECE;
    append_lowercase_icu(text.substr(0, cut), out);
    text.remove_prefix(cut);
  }
  append_lowercase_icu(text, out);
}

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  unicode_lowercase_into(text, out);
  return out;
}

}  // namespace nuvrel
