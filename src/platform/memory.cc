#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace nuvrel::platform {

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t end = (start + bytes) & ~(HUGE_PAGE - 1);
  // A failure (huge pages disabled, an old kernel) only leaves the default pages.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* reserve_large_block(std::size_t bytes) noexcept {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  (void)madvise(block, bytes, MADV_HUGEPAGE);  // a failure only leaves the default pages
  return block;
}

void release_large_block(void* data, std::size_t bytes) noexcept { (void)munmap(data, bytes); }

}  // namespace nuvrel::platform
