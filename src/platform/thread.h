// Running one job on a thread with a chosen stack size (std::thread cannot set it).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace nuvrel::platform {

// Runs `job` on a new thread whose stack is `stack_bytes`, and waits for it.
// Error: "unable to create thread with 8MiB stack: <system error>" style text, naming the size in MiB.
std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& job);

}  // namespace nuvrel::platform
