/*
 * Finds a command by name in the COMMANDS table and runs it as a task on the executor. The lookup
 * happens on the calling thread, the decoding of arguments and the command itself inside the task.
 * There an ArgReader borrows the call's JSON, and the command's run function reads its arguments
 * one after another, returning at the first that fails. Results that are still C++ values become
 * JSON text through answer(); the update commands return such text already. Either way a single
 * CommandOutcome reaches call.resolve.
 */
#include "app/dispatcher.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_commands.h"
#include "app/update_commands.h"
#include "commands/text_file.h"

namespace nuvrel {

std::string command_not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

namespace {

// Holds either the decoded value or the finished rejection text, so a run function can pass the
// error on without adding to it.
template <typename T>
using Decoded = std::expected<T, std::string>;

// Decodes the arguments of one call, kind by kind. Every error is the full invalid-argument text.
class ArgReader {
 public:
  // Keeps a view of the name and a reference to the arguments, copying neither. Both must outlive
  // the reader: in invoke_handler the name lies in the static table and the arguments in the
  // task's own call.
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // A whole number in the signed 64-bit range; required, null refused.
  Decoded<std::int64_t> integer(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) return missing(key);
    // is_number_integer is true for unsigned numbers as well, so they are excluded here. The JSON
    // parser stores -5 as signed, which returns here, and 5 as unsigned, which goes to the range
    // check below.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
      // Compared as unsigned, before the cast: 9223372036854775807 passes, while
      // 9223372036854775808 is refused instead of wrapping to a negative number.
      if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v->get<std::uint64_t>());
      return invalid(key, "invalid value: " + describe_json_value(*v) + ", expected i64");
    }
    // A JSON null ends up here as a type error, since find() returns a pointer to it; only an
    // absent key counts as missing. A number with a fraction part, such as 1.0, is refused here
    // too.
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected i64");
  }

  // Absent or null: none; otherwise a whole number from 0 to the unsigned 64-bit maximum.
  Decoded<std::optional<std::uint64_t>> optional_count(std::string_view key) const {
    const Json* v = find(key);
    // An empty optional inside a successful result. Callers test the outer layer for a decoding
    // error and pass the inner one on as "not given".
    if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>();
    if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer()) {
      const std::int64_t n = v->get<std::int64_t>();
      // Parsed non-negative numbers are unsigned and have returned above, but a Json built in code
      // may hold a signed 7, which is accepted. A value of -1 is reported as a bad value, not as a
      // bad type.
      if (n >= 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
      return invalid(key, "invalid value: " + describe_json_value(*v) + ", expected u64");
    }
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected u64");
  }

  // Absent or null: none (the command counts it as on); otherwise a boolean.
  Decoded<std::optional<bool>> optional_switch(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<bool>();
    if (v->is_boolean()) return std::optional<bool>(v->get<bool>());
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a boolean");
  }

  // A required string. The empty string is accepted; null is a type error, not a missing key.
  Decoded<std::string> text(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) return missing(key);
    if (v->is_string()) return v->get<std::string>();
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a string");
  }

  // Absent and null give none, while an empty string is a given value and is passed on as such.
  Decoded<std::optional<std::string>> optional_text(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (v->is_string()) return std::optional<std::string>(v->get<std::string>());
    return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a string");
  }

  // All or nothing: the first element that is not a string rejects the whole argument. An empty
  // array decodes to an empty list.
  Decoded<std::vector<std::string>> texts(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) return missing(key);
    if (!v->is_array()) return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a sequence");
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const Json& element : *v) {
      // The text describes the offending element but names the key of the array; the element's
      // position is not reported.
      if (!element.is_string())
        return invalid(key, "invalid type: " + describe_json_value(element) + ", expected a string");
      out.push_back(element.get<std::string>());
    }
    return out;
  }

  // Works like texts(), with submission_candidate_from_json deciding on each element. Its error
  // text becomes the cause after the usual prefix.
  Decoded<std::vector<SubmissionCandidateDto>> candidates(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) return missing(key);
    if (!v->is_array()) return invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a sequence");
    std::vector<SubmissionCandidateDto> out;
    out.reserve(v->size());
    for (const Json& element : *v) {
      auto candidate = submission_candidate_from_json(element);
      if (!candidate) return invalid(key, candidate.error());
      out.push_back(std::move(*candidate));
    }
    return out;
  }

 private:
  // Null when the key is absent (or the arguments are not an object).
  const Json* find(std::string_view key) const {
    // Arguments that are not an object act like an empty one: required keys are reported missing
    // and optional ones are none.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  std::unexpected<std::string> invalid(std::string_view key, std::string_view cause) const {
    return std::unexpected(invalid_argument_text(command_, key, cause));
  }
  // The command and the key appear twice in the full text, once from the prefix and once from the
  // cause: "invalid args `runId` for command `stored_run`: command stored_run missing required key
  // runId".
  std::unexpected<std::string> missing(std::string_view key) const {
    return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }

  std::string_view command_;
  const Json& args_;
};

// A command's value as the JSON text of its answer.
template <typename T>
CommandOutcome answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // A void result has no value to convert, so success is the JSON literal null. The branch must be
  // decided at compile time, because dereferencing such a result gives nothing to build a Json
  // from.
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else {
    return wire_text(Json(std::move(*result)));  // a record's texts are moved, not copied, where it allows
  }
}

// Overload resolution prefers this more specialised form for optional results. It has two layers
// to open: an error rejects the call, and a success without a value answers null.
template <typename T>
CommandOutcome answer(std::expected<std::optional<T>, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if (!*result) return "null";
  return wire_text(Json(**result));
}

using CommandBody = CommandOutcome (*)(const ArgReader& args, const AppHandle& app);

// The body is a plain function pointer and the name a view of a literal, so the table is a
// compile-time constant and needs no set-up before the first call.
struct Command {
  std::string_view name;
  CommandBody run;
};

// The order of decoding decides which error is reported when several arguments are bad: here paths
// comes before modsDir. The other run functions follow the same pattern.
CommandOutcome run_analyze_logs(const ArgReader& args, const AppHandle& app) {
  auto paths = args.texts("paths");
  if (!paths) return std::unexpected(paths.error());
  auto mods_dir = args.optional_text("modsDir");
  if (!mods_dir) return std::unexpected(mods_dir.error());
  return answer(analyze_logs(app, std::move(*paths), std::move(*mods_dir)));
}

// The reader is left unnamed, so whatever arguments the caller sends are not looked at.
CommandOutcome run_discover_recent_logs(const ArgReader&, const AppHandle&) {
  return answer(discover_recent_logs_cmd());
}

CommandOutcome run_history(const ArgReader&, const AppHandle& app) { return answer(history(app)); }

CommandOutcome run_stored_run(const ArgReader& args, const AppHandle& app) {
  auto run_id = args.integer("runId");
  if (!run_id) return std::unexpected(run_id.error());
  return answer(stored_run(app, *run_id));
}

CommandOutcome run_delete_run(const ArgReader& args, const AppHandle& app) {
  auto run_id = args.integer("runId");
  if (!run_id) return std::unexpected(run_id.error());
  return answer(delete_run_cmd(app, *run_id));
}

// Both ids have the same type, so the compiler would not notice if base and target were exchanged
// in the final call.
CommandOutcome run_compare_runs(const ArgReader& args, const AppHandle& app) {
  auto base_id = args.integer("baseId");
  if (!base_id) return std::unexpected(base_id.error());
  auto target_id = args.integer("targetId");
  if (!target_id) return std::unexpected(target_id.error());
  return answer(compare_runs(app, *base_id, *target_id));
}

// The four switches share one type and are told apart by position alone; keep them in the order
// build_report takes them. An absent switch is passed on as none and is not turned into true here.
CommandOutcome run_build_report(const ArgReader& args, const AppHandle& app) {
  auto run_id = args.integer("runId");
  if (!run_id) return std::unexpected(run_id.error());
  auto ips = args.optional_switch("redactIps");
  if (!ips) return std::unexpected(ips.error());
  auto uuids = args.optional_switch("redactUuids");
  if (!uuids) return std::unexpected(uuids.error());
  auto paths = args.optional_switch("redactPaths");
  if (!paths) return std::unexpected(paths.error());
  auto players = args.optional_switch("redactPlayers");
  if (!players) return std::unexpected(players.error());
  return answer(build_report(app, *run_id, *ips, *uuids, *paths, *players));
}

CommandOutcome run_write_text_file(const ArgReader& args, const AppHandle&) {
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  auto contents = args.text("contents");
  if (!contents) return std::unexpected(contents.error());
  return answer(write_text_file(*path, *contents));
}

CommandOutcome run_submission_candidates(const ArgReader& args, const AppHandle& app) {
  auto run_id = args.integer("runId");
  if (!run_id) return std::unexpected(run_id.error());
  auto top = args.optional_count("top");
  if (!top) return std::unexpected(top.error());
  return answer(submission_candidates(app, *run_id, *top));
}

CommandOutcome run_submit_signatures(const ArgReader& args, const AppHandle&) {
  auto candidates = args.candidates("candidates");
  if (!candidates) return std::unexpected(candidates.error());
  return answer(submit_signatures(std::move(*candidates)));
}

// Going through Json adds the quotes and escapes: a version 1.2.3 is answered as "1.2.3" with the
// quotes included.
CommandOutcome run_app_version(const ArgReader&, const AppHandle&) {
  return wire_text(Json(std::string(app_version())));
}

// The update commands below hand back finished JSON text or an error, so they bypass answer(),
// which would encode the text a second time as a JSON string.
CommandOutcome run_check_for_update(const ArgReader&, const AppHandle& app) { return check_for_update_cmd(app); }

CommandOutcome run_download_and_install_update(const ArgReader& args, const AppHandle& app) {
  auto expected_version = args.text("expectedVersion");
  if (!expected_version) return std::unexpected(expected_version.error());
  return download_and_install_update(app, *expected_version);
}

// Returns a plain string that converts to a successful outcome; this command has no error path.
CommandOutcome run_pending_update_startup(const ArgReader&, const AppHandle&) { return pending_update_startup_cmd(); }

CommandOutcome run_confirm_update_startup(const ArgReader& args, const AppHandle&) {
  auto session_id = args.text("sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  return confirm_update_startup_cmd(*session_id);
}

// The commands of the interface. Names are exact and case-sensitive; there are no aliases.
constexpr std::array<Command, 15> COMMANDS = {{
    {"analyze_logs", run_analyze_logs},
    {"discover_recent_logs_cmd", run_discover_recent_logs},
    {"history", run_history},
    {"stored_run", run_stored_run},
    {"delete_run_cmd", run_delete_run},
    {"compare_runs", run_compare_runs},
    {"build_report", run_build_report},
    {"write_text_file", run_write_text_file},
    {"submission_candidates", run_submission_candidates},
    {"submit_signatures", run_submit_signatures},
    {"app_version", run_app_version},
    {"check_for_update", run_check_for_update},
    {"download_and_install_update", run_download_and_install_update},
    {"pending_update_startup", run_pending_update_startup},
    {"confirm_update_startup", run_confirm_update_startup},
}};

}  // namespace

// Takes the call by value. For an unknown name the parameter is dropped unanswered when the
// function returns, so a caller that has moved its call in needs its own copy of the resolver to
// reject with.
bool invoke_handler(CommandCall call) {
  const Command* command = nullptr;
  for (const Command& c : COMMANDS)
    if (c.name == call.name) command = &c;
  if (command == nullptr) return false;

  // Every command runs on the executor, also those the interface gets an answer to at once: they may walk
  // the disk or wait on a locked database, and the calling thread is the window's. The task owns the call;
  // the arguments are decoded there, so a decoding failure rejects from the task.
  Executor& executor = call.app->executor();
  // The executor is fetched before this line because the capture moves the call, and with it
  // call.app, into the task. The captured command pointer stays valid, as it points into the
  // static table.
  executor.spawn([command, call = std::move(call)]() {
    // Built inside the task, so that it refers to the captured arguments, which live until the
    // task ends.
    const ArgReader args(command->name, call.args);
    // Decoding errors and command errors come back from run as the same kind of outcome, so this
    // one line answers both.
    call.resolve(command->run(args, *call.app));
  });
  return true;
}

}  // namespace nuvrel
