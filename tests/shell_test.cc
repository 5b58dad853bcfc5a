// The shell's pieces that need no display: handing work to the main loop.
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "shell/shell.h"

namespace nuvrel::shell {
namespace {

// After the window has closed no loop runs, and the workers still answer while they drain: their replies
// must wait for the main thread, never run on the worker.
TEST(PostToMainLoop, RunsOnTheLoopThreadAlsoWhenNoLoopRuns) {
  std::thread::id ran_on;
  std::thread worker([&ran_on] { post_to_main_loop([&ran_on] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  EXPECT_EQ(ran_on, std::thread::id()) << "ran on the worker";
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace nuvrel::shell
