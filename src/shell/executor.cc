/*
 * Hands heap-allocated tasks to a GLib pool of at most eight threads; further tasks queue.
 */
#include "shell/executor.h"

#include <glib.h>

#include <memory>

namespace nuvrel::shell {

namespace {
constexpr int MAX_WORKERS = 8;
}

PoolExecutor::PoolExecutor()
    : pool_(g_thread_pool_new(
          +[](gpointer data, gpointer) {
            // Takes over the allocation made in spawn and frees it after the run.
            std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
            (*task)();
          },
          nullptr, MAX_WORKERS, FALSE, nullptr)) {}

// FALSE lets queued tasks still run.
PoolExecutor::~PoolExecutor() { g_thread_pool_free(pool_, FALSE, TRUE); }

void PoolExecutor::spawn(std::function<void()> task) {
  g_thread_pool_push(pool_, new std::function<void()>(std::move(task)), nullptr);
}

}  // namespace nuvrel::shell
