// Where task commands run: the shell's worker pool, or the harness's threads. The dispatcher hands a task
// over and keeps no handle of it; nothing waits for a task or cancels it.
#pragma once

#include <functional>

namespace nuvrel {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` once, on a worker thread, after `spawn` has returned or concurrently with its return; never
  // inside `spawn` on the calling thread. Safe to call from any thread.
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace nuvrel
