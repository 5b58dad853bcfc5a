// Headless command harness: runs one command through the real dispatcher, as the window would.
//
//   nuvrel_invoke <command> ['<json arguments>']
//
// Success: the result's JSON on standard output, exit code 0. Failure (the command's error, an unknown
// command, undecodable arguments): the one-line error text on standard error, exit code 1. Usage errors
// exit with 2. Events go to standard error as one JSON line each: {"event":<name>,"payload":<payload>}.
// The application paths are the real ones, so XDG_DATA_HOME and HOME choose the data folder.
// NUVREL_WORKERS (1 to 64, default 8) sets the number of worker threads, so a benchmark can compare one
// worker with all of them.
#include <curl/curl.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/dispatcher.h"
#include "logcore/executor.h"

namespace nuvrel {
namespace {

class HarnessApp final : public AppHandle {
 public:
  explicit HarnessApp(Executor& executor) : executor_(executor) {}
  void emit(std::string_view event, std::string_view payload_json) const override {
    const std::string name = Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(stderr_mutex_);
    std::cerr << "{\"event\":" << name << ",\"payload\":" << payload_json << "}\n" << std::flush;
  }
  Executor& executor() const override { return executor_; }

 private:
  mutable std::mutex stderr_mutex_;
  Executor& executor_;
};

std::size_t worker_count() {
  const char* text = std::getenv("NUVREL_WORKERS");
  std::size_t count = 0;
  if (text == nullptr || std::from_chars(text, text + std::strlen(text), count).ec != std::errc() || count < 1 ||
      count > 64) {
    return 8;
  }
  return count;
}

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: nuvrel_invoke <command> ['<json arguments>']\n";
    return 2;
  }
  Json args = Json::object();
  if (argc == 3) {
    try {
      args = Json::parse(argv[2]);
    } catch (const Json::exception& e) {
      std::cerr << "invalid JSON arguments: " << e.what() << "\n";
      return 2;
    }
    if (!args.is_object()) {
      std::cerr << "invalid JSON arguments: expected an object\n";
      return 2;
    }
  }

  // Declared before the app handle: a task may drop the handle's last reference on its own thread.
  WorkerPool workers(worker_count());
  auto app = std::make_shared<HarnessApp>(workers);
  std::promise<CommandOutcome> answered;
  std::future<CommandOutcome> outcome_future = answered.get_future();
  CommandCall call{.name = argv[1],
                   .args = std::move(args),
                   .app = app,
                   .resolve = [&answered](CommandOutcome outcome) { answered.set_value(std::move(outcome)); }};
  if (!invoke_handler(std::move(call))) {
    std::cerr << command_not_found_text(argv[1]) << "\n";
    return 1;
  }
  CommandOutcome outcome = outcome_future.get();
  workers.drain();
  if (!outcome) {
    std::cerr << outcome.error() << "\n";
    return 1;
  }
  std::cout << *outcome << "\n" << std::flush;
  return 0;
}

}  // namespace
}  // namespace nuvrel

int main(int argc, char** argv) {
  // A closed standard error or output must end in a failed write, not in the signal's silent death.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return nuvrel::run(argc, argv);
}
