// The peak resident memory of some work, measured in a child process so that the test's own memory and
// the allocator's reuse of it do not hide what the work needs.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace nuvrel::test_memory {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool UNDER_SANITIZER = true;
#else
inline constexpr bool UNDER_SANITIZER = false;
#endif

// The peak resident memory, in MiB, of a child process that runs `work`; -1 when `work` failed.
inline long peak_mib_of(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    long peak = -1;
    if (work()) {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      peak = usage.ru_maxrss / 1024;
    }
    (void)!::write(fds[1], &peak, sizeof peak);
    _exit(0);
  }
  close(fds[1]);
  long peak = -1;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return peak;
}

}  // namespace nuvrel::test_memory
