// Headless command harness: runs one command through the real dispatcher, as the window would.
//
//   nuvrel_invoke <command> ['<json arguments>']
//
// Success: the result's JSON on standard output, exit code 0. Failure (the command's error, an unknown
// command, undecodable arguments): the one-line error text on standard error, exit code 1. Usage errors
// exit with 2. Events go to standard error as one JSON line each: {"event":<name>,"payload":<payload>}.
// A command that ends the application (the update install) ends the harness after its answer, with the
// code it asked for.
// The application paths are the real ones, so XDG_DATA_HOME and HOME choose the data folder.
// NUVREL_WORKERS (1 to 64, default 8) sets the number of worker threads, so a benchmark can compare one
// worker with all of them.
//
// Built a second time as nuvrel_invoke_local_channel (NUVREL_INVOKE_CHANNEL_FROM_ENV) for the tests'
// local update channel: its host, public key and CA file come from NUVREL_TEST_UPDATE_HOST,
// NUVREL_TEST_UPDATE_PUBLIC_KEY and NUVREL_TEST_UPDATE_CA_FILE. The program itself has no such switch.
#include <curl/curl.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "logcore/executor.h"

namespace nuvrel {
namespace {

#ifdef NUVREL_INVOKE_CHANNEL_FROM_ENV
UpdateChannel channel_from_env() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  UpdateChannel channel = update_channel_for_host(env("NUVREL_TEST_UPDATE_HOST"));
  channel.public_key = env("NUVREL_TEST_UPDATE_PUBLIC_KEY");
  channel.installed_version = build_update_channel().installed_version;
  if (const std::string ca_file = env("NUVREL_TEST_UPDATE_CA_FILE"); !ca_file.empty()) channel.client.ca_file = ca_file;
  return channel;
}
#endif

class HarnessApp final : public AppHandle {
 public:
  explicit HarnessApp(Executor& executor) : executor_(executor) {}
#ifdef NUVREL_INVOKE_CHANNEL_FROM_ENV
  const UpdateChannel& update_channel() const override {
    static const UpdateChannel channel = channel_from_env();
    return channel;
  }
#endif
  void emit(std::string_view event, std::string_view payload_json) const override {
    const std::string name = Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(stderr_mutex_);
    std::cerr << "{\"event\":" << name << ",\"payload\":" << payload_json << "}\n" << std::flush;
  }
  Executor& executor() const override { return executor_; }
  // The harness ends after the answer, with the requested code.
  void request_exit(int code) const override { exit_code_ = code; }
  std::optional<int> exit_code() const { return exit_code_.load() < 0 ? std::nullopt : std::optional(exit_code_.load()); }

 private:
  mutable std::mutex stderr_mutex_;
  mutable std::atomic<int> exit_code_{-1};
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
  return app->exit_code().value_or(0);
}

}  // namespace
}  // namespace nuvrel

int main(int argc, char** argv) {
  // A closed standard error or output must end in a failed write, not in the signal's silent death.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return nuvrel::run(argc, argv);
}
