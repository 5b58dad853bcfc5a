#include "logcore/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nuvrel {
namespace {

// Keeps what is spawned and never runs it unless asked.
class HeldExecutor final : public Executor {
 public:
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  std::vector<std::function<void()>> tasks;
};

TEST(WorkerPool, RunsEveryTaskOffTheCallerAlsoThoseSpawnedWhileDraining) {
  std::atomic<int> ran{0};
  std::atomic<bool> on_caller{false};
  const std::thread::id caller = std::this_thread::get_id();
  {
    WorkerPool pool(3);
    for (int i = 0; i < 50; ++i) {
      pool.spawn([&, i] {
        if (std::this_thread::get_id() == caller) on_caller = true;
        ++ran;
        // Work that spawns more work: drain waits for it too.
        if (i % 10 == 0) pool.spawn([&] { ++ran; });
      });
    }
    pool.drain();
    EXPECT_EQ(ran.load(), 55);
  }
  EXPECT_FALSE(on_caller.load());
}

TEST(RunBeside, GivesTheResultOrRethrows) {
  WorkerPool pool(2);
  EXPECT_EQ(run_beside(pool, [] { return std::string("scan"); }).get(), "scan");
  auto failing = run_beside(pool, []() -> int { throw std::runtime_error("no memory"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

// Every worker busy waiting on a job of its own: the waits run the jobs themselves instead of starving.
TEST(RunBeside, WaitingNeverNeedsAFreeWorker) {
  WorkerPool pool(1);
  std::atomic<int> sum{0};
  for (int i = 1; i <= 4; ++i) {
    pool.spawn([&, i] {
      auto helper = run_beside(pool, [i] { return i * 10; });
      sum += helper.get();
    });
  }
  pool.drain();
  EXPECT_EQ(sum.load(), 100);

  HeldExecutor held;
  auto job = run_beside(held, [] { return 7; });
  EXPECT_EQ(job.get(), 7) << "taken up by the caller";
  held.tasks.front()();  // the worker comes too late and finds nothing to do
}

TEST(RunBeside, ADroppedJobIsCancelledOrWaitedFor) {
  HeldExecutor held;
  bool ran = false;
  { auto job = run_beside(held, [&] { ran = true; return 1; }); }
  held.tasks.front()();
  EXPECT_FALSE(ran) << "not started when dropped: never runs, so it may borrow the caller's locals";

  WorkerPool pool(1);
  std::atomic<bool> started{false}, finished{false};
  {
    auto job = run_beside(pool, [&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
      return 0;
    });
    while (!started) std::this_thread::yield();
  }
  EXPECT_TRUE(finished.load()) << "a running job is waited for";
}

// The oldest job runs on the only worker and finishes only once a younger one has run: the caller runs
// that one instead of waiting idle (waiting alone would never end), then gets the results in order.
TEST(TakeOldest, RunsYoungerJobsWhileAWorkerRunsTheOldest) {
  WorkerPool pool(1);
  std::atomic<bool> started{false}, younger_ran{false};
  const std::thread::id caller = std::this_thread::get_id();
  std::deque<BesideJob<int>> jobs;
  jobs.push_back(run_beside(pool, [&] {
    started = true;
    while (!younger_ran) std::this_thread::yield();
    return 1;
  }));
  while (!started) std::this_thread::yield();
  for (int i = 2; i <= 3; ++i) {
    jobs.push_back(run_beside(pool, [&, i] {
      // The third may be taken up by the worker once the oldest is done.
      if (i == 2) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
      }
      younger_ran = true;
      return i;
    }));
  }
  EXPECT_EQ(take_oldest(jobs), 1);
  EXPECT_EQ(take_oldest(jobs), 2);
  EXPECT_EQ(take_oldest(jobs), 3);
  EXPECT_TRUE(jobs.empty());
}

}  // namespace
}  // namespace nuvrel
