// The task commands' worker pool: a GLib thread pool. Tasks may block (file reading, analysis, HTTPS).
#pragma once

#include <functional>

#include "app/executor.h"

struct _GThreadPool;

namespace nuvrel::shell {

class PoolExecutor final : public Executor {
 public:
  PoolExecutor();
  ~PoolExecutor() override;  // waits for the running and queued tasks
  PoolExecutor(const PoolExecutor&) = delete;
  PoolExecutor& operator=(const PoolExecutor&) = delete;

  void spawn(std::function<void()> task) override;

 private:
  ::_GThreadPool* pool_;
};

}  // namespace nuvrel::shell
