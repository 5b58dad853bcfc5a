// Memory advice for large, freshly allocated buffers.
#pragma once

#include <cstddef>

namespace nuvrel::platform {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with transparent huge pages,
// so that filling the buffer takes one fault per 2 MiB instead of one per 4 KiB. Ignored where huge pages
// are off. Contents are unchanged.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// Address space of `bytes` bytes, readable and writable, backed (by huge pages where they are on) only as it
// is first touched and not counted against the memory the system commits; null when the system gives none.
void* reserve_large_block(std::size_t bytes) noexcept;
// Unmaps what `reserve_large_block` gave.
void release_large_block(void* data, std::size_t bytes) noexcept;

}  // namespace nuvrel::platform
