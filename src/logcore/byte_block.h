// Sixteen bytes at a time through the compiler's generic vectors (SSE2 on x86-64, NEON on ARM), without
// target flags: lets byte loops pass over blocks that hold no byte they care about.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nuvrel {

inline constexpr std::size_t BYTE_BLOCK = 16;

using ByteBlock = unsigned char __attribute__((vector_size(BYTE_BLOCK)));
// What comparing two blocks gives: all ones in each lane that compares true.
using ByteMask = signed char __attribute__((vector_size(BYTE_BLOCK)));

// REQUIRES: BYTE_BLOCK readable bytes at `p`; no alignment needed.
inline ByteBlock load_block(const char* p) {
  ByteBlock block;
  std::memcpy(&block, p, sizeof block);
  return block;
}

inline bool any_lane(ByteMask mask) {
  std::uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The first lane of `mask` that is set; BYTE_BLOCK when none is.
inline std::size_t first_lane(ByteMask mask) {
  std::uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  if (halves[0] != 0) return static_cast<std::size_t>(std::countr_zero(halves[0])) / 8;
  if (halves[1] != 0) return 8 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 8;
  return BYTE_BLOCK;
}

// Calls `visit(lane)` for each lane of `mask` that is set, ascending, until a call returns true; returns
// whether one did.
template <class Visit>
bool visit_lanes(ByteMask mask, Visit&& visit) {
  std::uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  for (std::size_t half = 0; half < 2; ++half) {
    // One bit per lane: its top bit.
    for (std::uint64_t bits = halves[half] & 0x8080'8080'8080'8080ULL; bits != 0; bits &= bits - 1) {
      if (visit(8 * half + static_cast<std::size_t>(std::countr_zero(bits)) / 8)) return true;
    }
  }
  return false;
}

}  // namespace nuvrel
