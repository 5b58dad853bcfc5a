#include "logcore/memory.h"

#include <atomic>

namespace nuvrel {
namespace {

std::atomic<LargeBufferHint> installed_hint{nullptr};

}  // namespace

void install_large_buffer_hint(LargeBufferHint hint) { installed_hint.store(hint, std::memory_order_relaxed); }

void hint_large_buffer(void* data, std::size_t bytes) {
  if (LargeBufferHint hint = installed_hint.load(std::memory_order_relaxed)) hint(data, bytes);
}

}  // namespace nuvrel
