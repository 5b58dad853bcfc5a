/*
 * Guards one optional callback with a mutex and passes events to it; attaching again replaces the
 * earlier callback.
 */
#include "app/event_sink.h"

#include <utility>

namespace nuvrel {

void EventSink::attach(Target target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

void EventSink::detach() {
  // Declared outside the locked block, so the old target is destroyed after the mutex is released.
  Target dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(target_);
    target_ = nullptr;
  }
}

void EventSink::emit(std::string_view event, std::string_view payload_json) const {
  // The mutex is not recursive: a target must not call back into this sink.
  std::lock_guard lock(mutex_);
  if (target_) target_(event, payload_json);
}

}  // namespace nuvrel
