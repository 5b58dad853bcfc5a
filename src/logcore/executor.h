// The one way work leaves the calling thread. Commands, the analysis driver's helper jobs and anything else
// that runs elsewhere is handed to an `Executor`; no code starts threads of its own.
//
// `Executor` is the interface (the shell, the harness and the tests each hand one to the commands);
// `WorkerPool` is the implementation on standard threads; `run_beside` starts one job whose result the
// caller waits for. Shutdown order of an application: stop what emits events into its window, then
// `WorkerPool::drain`, then destroy what the work pointed at.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace nuvrel {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` once, on a worker thread, after `spawn` has returned or concurrently with its return;
  // never inside `spawn` on the calling thread. Safe to call from any thread, also from a task.
  virtual void spawn(std::function<void()> task) = 0;
};

// Up to `max_workers` threads, started as work arrives. Tasks run in the order spawned when a worker is
// free. Thread-safe.
class WorkerPool final : public Executor {
 public:
  explicit WorkerPool(std::size_t max_workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() override;  // drains

  void spawn(std::function<void()> task) override;

  // Returns once every task has run: the queued ones, the running ones, and those they spawn meanwhile;
  // then the workers end. REQUIRES: nothing outside the pool's own tasks spawns after `drain` was called.
  void drain();

 private:
  void work();

  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool draining_ = false;
};

// One job started on an executor, whose result one caller collects with `get`.
//
// `get` runs the job on the caller's thread when no worker has taken it up yet, so a wait never needs a
// free worker: tasks that wait on jobs of their own cannot starve a bounded pool. Destroying an uncollected
// job cancels it when it has not started and otherwise waits for it, so a job may borrow the caller's
// locals. Not copyable; one owner.
template <typename T>
class BesideJob {
 public:
  BesideJob() = default;
  BesideJob(BesideJob&&) noexcept = default;
  BesideJob& operator=(BesideJob&& other) noexcept {
    if (this != &other) {
      finish_or_cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BesideJob(const BesideJob&) = delete;
  BesideJob& operator=(const BesideJob&) = delete;
  ~BesideJob() { finish_or_cancel(); }

  // True until `get` has been called (or for a default-constructed job: false).
  bool valid() const { return state_ != nullptr; }

  // Runs the job on the calling thread unless a worker has taken it up or it has run; returns whether it
  // ran here. REQUIRES: valid().
  bool run_here() { return run(*state_); }

  // True once the job has run. REQUIRES: valid().
  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->phase == Phase::done;
  }

  // The job's result, or its exception rethrown. REQUIRES: valid().
  T get() {
    std::shared_ptr<State> state = std::move(state_);
    run(*state);
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->phase == Phase::done; });
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->value);
  }

 private:
  template <typename U, typename F>
  friend BesideJob<U> start_beside(Executor& executor, F job);

  enum class Phase { queued, running, done };
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    Phase phase = Phase::queued;
    std::function<T()> job;
    std::optional<T> value;
    std::exception_ptr error;
  };

  // Runs the job unless another thread took it up (or it was cancelled); returns whether it ran.
  static bool run(State& state) {
    {
      std::lock_guard lock(state.mutex);
      if (state.phase != Phase::queued) return false;
      state.phase = Phase::running;
    }
    std::optional<T> value;
    std::exception_ptr error;
    try {
      value.emplace(state.job());
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(state.mutex);
      state.value = std::move(value);
      state.error = error;
      state.job = nullptr;
      state.phase = Phase::done;
    }
    state.finished.notify_all();
    return true;
  }

  void finish_or_cancel() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (state_->phase == Phase::queued) {
      state_->phase = Phase::done;
      state_->job = nullptr;
    }
    state_->finished.wait(lock, [&] { return state_->phase == Phase::done; });
    lock.unlock();
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

template <typename T, typename F>
BesideJob<T> start_beside(Executor& executor, F job) {
  using State = typename BesideJob<T>::State;
  auto state = std::make_shared<State>();
  state->job = std::move(job);
  executor.spawn([state] { BesideJob<T>::run(*state); });
  BesideJob<T> handle;
  handle.state_ = std::move(state);
  return handle;
}

// Starts `job` (a callable without arguments that returns a value) on `executor` beside the caller.
template <typename F>
auto run_beside(Executor& executor, F job) -> BesideJob<std::invoke_result_t<F&>> {
  return start_beside<std::invoke_result_t<F&>>(executor, std::move(job));
}

// Collects the oldest of `jobs` and removes it. While a worker runs it, the caller runs the younger jobs
// that no worker has taken up yet, oldest first, instead of waiting idle: a job that waits on older ones
// finds them all started. REQUIRES: !jobs.empty().
template <typename T>
T take_oldest(std::deque<BesideJob<T>>& jobs) {
  BesideJob<T>& oldest = jobs.front();
  if (!oldest.run_here()) {
    for (auto it = std::next(jobs.begin()); it != jobs.end() && !oldest.finished(); ++it) it->run_here();
  }
  T value = oldest.get();
  jobs.pop_front();
  return value;
}

}  // namespace nuvrel
