#include "logcore/executor.h"

namespace nuvrel {

WorkerPool::WorkerPool(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

WorkerPool::~WorkerPool() { drain(); }

void WorkerPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A new worker only when none is idle: a pool that runs one command at a time keeps one thread. While
  // draining, the worker whose task spawns takes the new task up itself.
  if (!draining_ && idle_ == 0 && threads_.size() < max_workers_) {
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !queue_.empty() || draining_; });
    --idle_;
    if (queue_.empty()) return;  // draining, and nothing is left that a running task could still add to
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the next wait
    lock.lock();
  }
}

void WorkerPool::drain() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  // A worker ends only when it finds the queue empty after its task; a task that spawns more work is
  // still running on a worker, which takes that work up before it can end.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace nuvrel
