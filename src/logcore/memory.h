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

// Address space for one buffer that may grow to `bytes`, none of it touched: a buffer far larger than a
// chunk (one event of many megabytes), filled front to back, then grows where it is instead of being moved,
// and the platform backs its pages as they are first touched (with huge pages). Null when none is given.
using LargeBlockReserve = void* (*)(std::size_t bytes) noexcept;
// Gives such space back; `bytes` as reserved.
using LargeBlockRelease = void (*)(void* data, std::size_t bytes) noexcept;

// Sets both for every later call of `reserve_large_block` and `release_large_block`; callable from any thread,
// before any block is reserved (or again with the same functions).
void install_large_block(LargeBlockReserve reserve, LargeBlockRelease release);

// Null until a reserve function is installed, or when it gives none: the caller then grows its buffer as usual.
void* reserve_large_block(std::size_t bytes);
void release_large_block(void* data, std::size_t bytes);

}  // namespace nuvrel
