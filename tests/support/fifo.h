// A FIFO for tests of code that must never block on one, and a watchdog that says whether a call returned
// within a second. A call stuck on the FIFO is released by opening both ends, so a failing test ends
// instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

namespace nuvrel::test_fifo {

// Creates a FIFO at `path`; false when it cannot.
inline bool make(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `call` on a thread of its own; true when it returned within a second. `result` receives its value.
template <typename Call, typename Result>
bool returns_within_a_second(const std::filesystem::path& fifo, Call call, Result& result) {
  std::future<Result> done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
    result = done.get();
    return true;
  }
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);  // a stuck reader sees the end of the file
  result = done.get();
  if (reader >= 0) ::close(reader);
  return false;
}

}  // namespace nuvrel::test_fifo
