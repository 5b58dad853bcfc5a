// Memory advice for large, freshly allocated buffers.
#pragma once

#include <cstddef>

namespace nuvrel::platform {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with transparent huge pages,
// so that filling the buffer takes one fault per 2 MiB instead of one per 4 KiB. Ignored where huge pages
// are off. Contents are unchanged.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace nuvrel::platform
