// Processes and the lock of the updater: waiting for a process named by its id, an exclusive lock on a
// file, starting a program and keeping a handle on it, asking whether it has ended and ending it.
//
// Descriptors are close-on-exec, so a started program inherits none of them (the lock included). A pid of 0
// or above INT_MAX is never passed to the system: it would name a process group, or every process.
// Callable from any thread; a `ChildProcess` or `FileLock` belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace nuvrel::platform {

// Waits for the process `pid` to end, in waits of at most `slice`, until `limit` has passed on the
// monotonic clock (a wait that began before it runs to its end). Returns at once when the process cannot be
// watched: it has ended, no process has that id, access is refused, or the id is 0 or above INT_MAX.
void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds slice, std::chrono::milliseconds limit);

// An open lock file. The lock, once taken, is held until the object is destroyed (closing releases it);
// a process that dies releases it too.
class FileLock {
 public:
  // Opens `path` for reading and writing, creating it when missing and emptying it when present.
  // Error: the system's text.
  static std::expected<FileLock, std::string> open(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Takes the exclusive lock without waiting (flock: one holder per open file, whoever else holds it).
  // Error: the system's text, "Resource temporarily unavailable" when another holds it.
  std::expected<void, std::string> try_lock_exclusive();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A program started by this process.
class ChildProcess {
 public:
  // Starts `program` with `arguments` (after the program path, passed verbatim), inheriting the working
  // folder, the environment and the standard streams. Error: the system's text (also when the program cannot
  // be executed).
  static std::expected<ChildProcess, std::string> spawn(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments);

  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)), ended_(other.ended_), exit_status_(other.exit_status_) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Neither waits for the process nor ends it.
  ~ChildProcess() = default;

  pid_t pid() const { return pid_; }

  // Whether the process has ended, without waiting. A failure of the query counts as still running.
  bool has_ended();
  // Ends the process at once (SIGKILL); a process that has ended already counts as ended. Failures ignored.
  void kill();
  // Waits until the process has ended. Failures ignored.
  void wait();
  // The wait status once the process has ended (see waitpid).
  int exit_status() const { return exit_status_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = 0;
  bool ended_ = false;  // reaped: the pid may belong to another process by now and is never signalled again
  int exit_status_ = 0;
};

}  // namespace nuvrel::platform
