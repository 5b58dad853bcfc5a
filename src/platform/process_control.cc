/*
 * Watches, locks and ends things through plain descriptors and process ids. FileLock owns one
 * descriptor, and its flock lives exactly as long as that descriptor is open. ChildProcess owns
 * the duty to reap its child: has_ended and wait both record the result in ended_ and
 * exit_status_, and kill relies on that record before it signals.
 */
#include "platform/process_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/system_calls.h"

namespace nuvrel::platform {

using detail::failure;

void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds slice, std::chrono::milliseconds limit) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return;
  // A pidfd stays bound to the process it was opened for, so a reused id cannot end the wait early or
  // make it watch a stranger.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A pidfd becomes readable when its process ends, so poll serves as a wait with a timeout.
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(slice.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) break;  // ended, or the wait itself failed: either way it is over
    // Checked only after a full slice: with a slice of 100 ms and a limit of 250 ms the wait ends
    // after about 300 ms.
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  ::close(fd);
}

std::expected<FileLock, std::string> FileLock::open(const std::filesystem::path& path) {
  if (detail::has_nul(path)) return std::unexpected(std::string(detail::NUL_IN_PATH));
  for (;;) {
    // O_NOFOLLOW fails the open when the last part of the path is a symbolic link, so O_TRUNC
    // cannot empty the link's target.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return FileLock(fd);
    if (errno != EINTR) return failure(errno);
  }
}

FileLock::~FileLock() {
  // A moved-from lock holds -1 and must not close the descriptor its successor owns.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> FileLock::try_lock_exclusive() {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EINTR) return failure(errno);
  }
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                             const std::vector<std::string>& arguments) {
  auto pid = detail::spawn_program(program, arguments, nullptr);
  if (!pid) return std::unexpected(std::move(pid.error()));
  return ChildProcess(*pid);
}

bool ChildProcess::has_ended() {
  if (ended_) return true;
  int status = 0;
  // WNOHANG gives 0 while the child runs. Getting its pid back means it was just reaped and the id
  // is free for reuse, hence the early return above.
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    ended_ = true;
    exit_status_ = status;
  }
  return ended_;
}

void ChildProcess::kill() {
  // An ended child keeps its pid until it is reaped, so the signal cannot reach a stranger even if
  // the child ends right after the check.
  if (!has_ended()) ::kill(pid_, SIGKILL);
}

void ChildProcess::wait() {
  while (!ended_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      ended_ = true;
      exit_status_ = status;
    } else if (r < 0 && errno != EINTR) {
      // Errors other than an interruption would repeat forever, so the wait gives up and ended_
      // stays false.
      return;
    }
  }
}

}  // namespace nuvrel::platform
