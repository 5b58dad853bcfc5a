/*
 * Runs a job on a joined pthread, reporting setup failures as text.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>

namespace nuvrel::platform {

std::expected<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& job) {
  // The shift rounds down to whole MiB: 8388608 bytes read as 8.
  const std::string failure = "unable to create thread with " + std::to_string(stack_bytes >> 20) + "MiB stack: ";
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(failure + std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) {
    // Passing the job by address is sound because the join below keeps the caller's reference
    // alive until the thread ends.
    rc = pthread_create(&thread, &attr, +[](void* data) -> void* {
      (*static_cast<const std::function<void()>*>(data))();
      return nullptr;
    }, const_cast<std::function<void()>*>(&job));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(failure + std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace nuvrel::platform
