#include "shell/start.h"

#include <iostream>
#include <memory>

#include "app/dispatcher.h"
#include "app/paths.h"
#include "build_settings.h"
#include "platform/thread.h"
#include "shell/app_icon.h"
#include "shell/executor.h"

namespace nuvrel {

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8u << 20;

// The application as the commands see it, on the shell: events go to the page, tasks to the pool.
class ShellApp final : public AppHandle {
 public:
  explicit ShellApp(shell::PoolExecutor& executor) : executor_(executor) {}
  void emit(std::string_view event, std::string_view payload_json) const override {
    if (shell_ != nullptr) shell_->emit(std::string(event), std::string(payload_json));
  }
  Executor& executor() const override { return executor_; }
  void attach(shell::Shell* shell) { shell_ = shell; }

 private:
  shell::PoolExecutor& executor_;
  shell::Shell* shell_ = nullptr;
};

}  // namespace

std::expected<AppContext, std::string> generated_context() {
  auto data_home = user_data_home(process_env);
  if (!data_home) return std::unexpected(data_home.error());
  AppContext context;
  context.identifier = std::string(APP_IDENTIFIER);
  context.product_name = "NUVREL Log Analyzer";
  context.program_name = "nuvrel-log-analyzer";
  context.version = std::string(APP_VERSION);
  context.window = {"NUVREL Log Analyzer", 1180, 800, 860, 560};
  context.profile_dir = *data_home / APP_IDENTIFIER / "webview";
  return context;
}

std::optional<std::string> setup_app_icon(void* gtk_window) {
  return shell::set_window_icon(gtk_window, embedded_app_icon());
}

int run(std::function<void(shell::Shell&)> on_ready) {
  std::optional<std::expected<AppContext, std::string>> built;
  auto thread = platform::run_on_thread(CONTEXT_STACK_BYTES, [&] {
    try {
      built = generated_context();
    } catch (...) {
      built.reset();
    }
  });
  if (!thread) {
    std::cerr << thread.error() << "\n";
    return 101;
  }
  if (!built) {
    std::cerr << "the generated application context failed during its creation\n";
    return 101;
  }
  if (!*built) {
    std::cerr << "the generated application context failed during its creation: " << built->error() << "\n";
    return 101;
  }
  const AppContext& context = **built;

  // Declared before the app so that queued tasks finish before the handle they use goes away.
  shell::PoolExecutor executor;
  auto app = std::make_shared<ShellApp>(executor);
  shell::ShellConfig config{context.program_name, context.product_name, context.window, context.profile_dir};
#ifdef NUVREL_DEV_SERVER
  config.page_origin = NUVREL_DEV_SERVER;  // development builds only: the interface's Vite server
#endif
  auto handler = [app](const std::string& name, const std::string& args_json, shell::Reply reply) {
    CommandCall call;
    call.name = name;
    call.args = Json::parse(args_json, nullptr, false);
    if (call.args.is_discarded()) call.args = Json::object();
    call.app = app;
    call.resolve = [reply](CommandOutcome outcome) {
      if (outcome) {
        reply(true, std::move(*outcome));
      } else {
        reply(false, std::move(outcome.error()));
      }
    };
    if (!invoke_handler(std::move(call))) reply(false, command_not_found_text(name));
  };
  const int code = shell::run_shell(
      config, handler, [](shell::Shell&, void* window) { return setup_app_icon(window); },
      [app, on_ready](shell::Shell& shell) {
        app->attach(&shell);
        if (on_ready) on_ready(shell);
      });
  app->attach(nullptr);
  return code;
}

}  // namespace nuvrel
