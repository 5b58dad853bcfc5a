// The command dispatcher: the one entry through which the interface (or the harness) reaches native code.
// It recognises the commands by name, and runs each as a task on the application's executor, which decodes
// its arguments from the call's JSON object and answers the call exactly once.
//
// No state: the dispatcher captures nothing and takes no lock. Call it from the thread that delivers
// calls (the main thread in the window); it never blocks that thread, and every answer comes from a worker
// thread (the shell marshals it back to the window).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/app_handle.h"
#include "commands/wire.h"

namespace nuvrel {

// The answer of a call: the JSON text of the result, or the rejection's one-line text.
using CommandOutcome = std::expected<std::string, std::string>;

struct CommandCall {
  std::string name;
  Json args = Json::object();  // argument keys in camelCase; members no command reads are ignored
  std::shared_ptr<const AppHandle> app;
  std::function<void(CommandOutcome)> resolve;  // called exactly once, from a worker thread
};

// Takes the call over. Returns true for a known command name, after starting the task that will answer
// it. Returns false for any other name (exact, case-sensitive comparison) and answers nothing: the caller
// then rejects with `command_not_found_text`. An argument that cannot be decoded rejects the call with
// `invalid_argument_text` and the command does not run. REQUIRES: `call.app` and `call.resolve` are set.
bool invoke_handler(CommandCall call);

// "command {name} not found".
std::string command_not_found_text(std::string_view name);

// "invalid args `{key}` for command `{command}`: {cause}".
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view cause);

}  // namespace nuvrel
