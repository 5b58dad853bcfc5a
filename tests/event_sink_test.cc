/*
 * Checks that EventSink drops what is emitted without a target, and that detach comes back only
 * after a running emit has left the target, so that what the target refers to may then be
 * destroyed.
 */
#include "app/event_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvrel {
namespace {

TEST(EventSink, DeliversOnlyWhileAttached) {
  EventSink sink;
  std::vector<std::string> got;
  // Lost for good: attaching later does not replay it.
  sink.emit("kvt://progress", "{}");
  sink.attach([&](std::string_view event, std::string_view payload) { got.push_back(std::string(event) + " " + std::string(payload)); });
  sink.emit("kvt://progress", R"({"value":0.5})");
  sink.detach();
  sink.emit("kvt://progress", "{}");
  EXPECT_EQ(got, std::vector<std::string>{R"(kvt://progress {"value":0.5})"});
}

// The window may go as soon as detach returns: an emit already inside the target must have left it.
TEST(EventSink, DetachWaitsForAnEmitUnderWay) {
  EventSink sink;
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard lock(order_mutex);
    order.emplace_back(what);
  };
  // The first flag tells that the emit is inside the target, the second lets it leave.
  std::atomic<bool> inside{false}, release{false};
  sink.attach([&](std::string_view, std::string_view) {
    inside = true;
    while (!release) std::this_thread::yield();
    note("emit left the target");
  });
  std::thread worker([&] { sink.emit("kvt://progress", "{}"); });
  while (!inside) std::this_thread::yield();
  std::thread closer([&] {
    sink.detach();
    note("detach returned");
  });
  // Gives closer time to reach detach while the emit is still held. A detach that did not wait
  // would be noted first and turn the order around.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  worker.join();
  closer.join();
  EXPECT_EQ(order, (std::vector<std::string>{"emit left the target", "detach returned"}));
}

}  // namespace
}  // namespace nuvrel
