// Where the events of running commands go on their way to the window. Commands emit from worker threads;
// the window exists only for part of the process's life. The application attaches the window's delivery
// once the window is there and detaches it before the workers are drained and the window is destroyed,
// so no worker ever calls into a window that is going away.
//
// Thread-safe: `emit` from any thread; `attach` and `detach` from the thread that owns the target.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

namespace nuvrel {

class EventSink {
 public:
  using Target = std::function<void(std::string_view event, std::string_view payload_json)>;

  EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  void attach(Target target);
  // After it returns, no emit is inside the target and none will reach it.
  void detach();
  // Hands the event to the target; dropped when none is attached. Delivery is not reported.
  void emit(std::string_view event, std::string_view payload_json) const;

 private:
  mutable std::mutex mutex_;  // held while the target runs, so `detach` waits for an emit under way
  Target target_;
};

}  // namespace nuvrel
