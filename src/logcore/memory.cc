/*
 * Forwards buffer hints and block reservations to functions installed at run time, held in
 * process-wide atomics; with none installed, a hint does nothing and a reservation gives null.
 */
#include "logcore/memory.h"

#include <atomic>

namespace nuvrel {
namespace {

std::atomic<LargeBufferHint> installed_hint{nullptr};
std::atomic<LargeBlockReserve> installed_reserve{nullptr};
std::atomic<LargeBlockRelease> installed_release{nullptr};

}  // namespace

void install_large_buffer_hint(LargeBufferHint hint) { installed_hint.store(hint, std::memory_order_relaxed); }

void hint_large_buffer(void* data, std::size_t bytes) {
  // Loaded once, so the pointer tested is the pointer called; relaxed suffices because no other
  // data is published with it.
  if (LargeBufferHint hint = installed_hint.load(std::memory_order_relaxed)) hint(data, bytes);
}

void install_large_block(LargeBlockReserve reserve, LargeBlockRelease release) {
  // The release first: a block is only reserved once both are in place.
  installed_release.store(release, std::memory_order_release);
  // Pairs with the acquire load in `reserve_large_block`: a thread that sees this pointer also
  // sees the release function.
  installed_reserve.store(reserve, std::memory_order_release);
}

void* reserve_large_block(std::size_t bytes) {
  LargeBlockReserve reserve = installed_reserve.load(std::memory_order_acquire);
  return reserve ? reserve(bytes) : nullptr;
}

void release_large_block(void* data, std::size_t bytes) {
  // Needs a block from `reserve_large_block`: holding one implies the release function is set,
  // hence no null test.
  installed_release.load(std::memory_order_acquire)(data, bytes);
}

}  // namespace nuvrel
