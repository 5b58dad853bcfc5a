// A hint for the few buffers as large as a log (its text, its events), which are written front to back
// right after they are allocated. Each first touch of a small page costs the process a fault; for a 200 MB
// log that costs more than the parsing itself. The platform layer answers the hint by backing such a buffer
// with huge pages. The engine itself stays free of system calls: until a hint is installed, nothing happens.
#pragma once

#include <cstddef>

namespace nuvrel {

// Must not fail and must not change the buffer's contents; may ignore the request.
using LargeBufferHint = void (*)(void* data, std::size_t bytes) noexcept;

// Sets the hint for every later call of `hint_large_buffer`; callable from any thread.
void install_large_buffer_hint(LargeBufferHint hint);

// Passes `bytes` bytes at `data`, not yet touched, to the installed hint.
void hint_large_buffer(void* data, std::size_t bytes);

}  // namespace nuvrel
