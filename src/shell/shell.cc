#include "shell/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <iostream>
#include <mutex>
#include <set>

#include "shell/assets.h"
#include "shell/bridge_script.h"

namespace nuvrel::shell {

namespace {

// Scripts and styles only from the app origin; no inline script or style, no eval, no objects, no frames.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

constexpr const char* MESSAGE_HANDLER = "nuvrel";
// Deepest nesting a bridge message may have: the deepest real one (a list of candidate records in the
// arguments) has four levels.
constexpr std::size_t MAX_BRIDGE_NESTING = 64;

bool is_under_origin(const char* uri, std::string_view origin) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

bool is_app_uri(const char* uri) { return is_under_origin(uri, APP_ORIGIN); }

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                 std::string_view content_type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Headers set here replace the response's own, so the content type goes in them too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Serves the asset table by exact key; anything else is 404.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key = path != nullptr ? path : "";
  if (key.empty() || key == "/") key = "/index.html";
  const Asset* asset = is_app_uri(uri) ? find_asset(key) : nullptr;
  if (asset == nullptr) {
    finish_with(request, 404, "Not Found", "not found", "text/plain");
    return;
  }
  std::optional<std::string> body = decompress_asset(*asset);
  if (!body) {
    finish_with(request, 500, "Internal Server Error", "damaged asset", "text/plain");
    return;
  }
  finish_with(request, 200, "OK", std::move(*body), content_type_for(key));
}

class GtkShell final : public Shell {
 public:
  GtkShell(CommandHandler handler, std::string origin) : handler_(std::move(handler)), origin_(std::move(origin)) {}

  bool is_page_uri(const char* uri) const { return is_under_origin(uri, origin_); }

  void emit(std::string event, std::string payload_json) override {
    std::string script = "window.__nuvrelShell && window.__nuvrelShell.deliver(" +
                         js_literal(nlohmann::json(event).dump()) + ", " + js_literal(payload_json) + ");";
    in_flight_.fetch_add(1);
    post_to_main_loop([this, script = std::move(script)] {
      evaluate(script);
      in_flight_.fetch_sub(1);
    });
  }

  void exit(int code) override {
    exit_code_ = code;
    post_to_main_loop([] { gtk_main_quit(); });
  }

  void* native_view() override { return view_; }
  void* native_window() override { return window_; }

  void evaluate(const std::string& script) {
    if (closed_ || !is_page_uri(webkit_web_view_get_uri(view_))) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // One message of the page's bridge: {"kind": ..., ...}. Replies with {"ok": bool, "value"|"error": ...}.
  void on_message(const std::string& text, WebKitScriptMessageReply* reply);

  // Once set (main thread only), marshalled events and replies are dropped: the view is gone or going.
  bool closed_ = false;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  CommandHandler handler_;
  std::string origin_;
  std::atomic<int> exit_code_{0};
  // Events and replies handed to the main loop and not yet run: each points at the shell.
  std::atomic<int> in_flight_{0};
};

// Replies are plain strings; one context serves them all (main thread only). It lives as long as the
// process: a context per reply would start and tear down a whole JavaScript VM each time.
void send_reply(WebKitScriptMessageReply* reply, bool ok, const std::string& payload_json) {
  static JSCContext* const context = jsc_context_new();
  const std::string body = std::string("{\"ok\":") + (ok ? "true,\"value\":" : "false,\"error\":") + payload_json + "}";
  JSCValue* value = jsc_value_new_string(context, body.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
}

void reply_error(WebKitScriptMessageReply* reply, const std::string& text) {
  send_reply(reply, false, error_text_json(text));
}

// The chosen paths as the page gets them: their bytes unchanged, since the commands open exactly the text
// they are sent. JSON cannot carry a name that is not UTF-8, so such a choice is refused, naming the file.
std::expected<std::vector<std::string>, std::string> dialog_result_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  std::optional<std::string> refused;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* it = files; it != nullptr && !refused; it = it->next) {
    const char* path = static_cast<const char*>(it->data);
    if (g_utf8_validate(path, -1, nullptr)) {
      paths.emplace_back(path);
    } else {
      gchar* shown = g_filename_display_name(path);
      refused = std::string(shown) + ": the file name is not valid UTF-8";
      g_free(shown);
    }
  }
  g_slist_free_full(files, g_free);
  if (refused) return std::unexpected(std::move(*refused));
  return paths;
}

// An accepted dialog's answer: every chosen path when `multiple`, else the first (null when none).
std::expected<nlohmann::json, std::string> dialog_answer(GtkFileChooser* chooser, bool multiple) {
  auto paths = dialog_result_paths(chooser);
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (multiple) return nlohmann::json(*paths);
  return paths->empty() ? nlohmann::json(nullptr) : nlohmann::json(paths->front());
}

// File-name filters match case-insensitively: "*.[lL][oO][gG]".
std::string case_insensitive_glob(const std::string& extension) {
  std::string glob = "*.";
  for (char c : extension) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (lower != upper) {
      glob += '[';
      glob += lower;
      glob += upper;
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", "").c_str());
    for (const auto& ext : f.value("extensions", nlohmann::json::array())) {
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, case_insensitive_glob(ext.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The page's title for a dialog, else the application's name rather than the executable's.
std::string dialog_title(const nlohmann::json& options) {
  if (options.contains("title") && options["title"].is_string()) return options["title"].get<std::string>();
  const char* name = g_get_application_name();
  return name != nullptr ? name : "";
}

// Null when cancelled; an error when a chosen name cannot reach the page.
std::expected<nlohmann::json, std::string> run_open_dialog(GtkWindow* parent, const nlohmann::json& options) {
  const bool directory = options.value("directory", false);
  const bool multiple = options.value("multiple", false);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      dialog_title(options).c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (!directory) add_filters(chooser, options.value("filters", nlohmann::json::array()));
  std::expected<nlohmann::json, std::string> result = nlohmann::json(nullptr);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    result = dialog_answer(chooser, multiple);
  }
  g_object_unref(native);
  return result;
}

std::expected<nlohmann::json, std::string> run_save_dialog(GtkWindow* parent, const nlohmann::json& options) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(dialog_title(options).c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    gtk_file_chooser_set_current_name(chooser, options["defaultPath"].get<std::string>().c_str());
  }
  add_filters(chooser, options.value("filters", nlohmann::json::array()));
  std::expected<nlohmann::json, std::string> result = nlohmann::json(nullptr);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) result = dialog_answer(chooser, false);
  g_object_unref(native);
  return result;
}

nlohmann::json run_message_dialog(GtkWindow* parent, const nlohmann::json& options) {
  const std::string message = options.value("message", "");
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), dialog_title(options).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return true;
}

void GtkShell::on_message(const std::string& text, WebKitScriptMessageReply* reply) {
  // Copying and writing a JSON value recurse once per level, on this thread's stack: a message nested a
  // hundred thousand levels deep would end the program. Real messages are a few levels deep.
  if (!json_nesting_within(text, MAX_BRIDGE_NESTING)) {
    reply_error(reply, "malformed bridge message");
    return;
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
    reply_error(reply, "malformed bridge message");
    return;
  }
  const std::string kind = message["kind"].get<std::string>();
  if (kind == "invoke") {
    if (!message.contains("command") || !message["command"].is_string()) {
      reply_error(reply, "malformed bridge message");
      return;
    }
    const nlohmann::json args = message.value("args", nlohmann::json::object());
    handler_(message["command"].get<std::string>(), args.dump(), [this, reply](bool ok, std::string payload) {
      // The dispatcher answers from a worker thread: hand the reply to the main loop.
      in_flight_.fetch_add(1);
      post_to_main_loop([this, reply, ok, body = std::move(payload)] {
        if (closed_) {
          webkit_script_message_reply_unref(reply);
        } else if (ok) {
          send_reply(reply, true, body.empty() ? "null" : body);
        } else {
          reply_error(reply, body);
        }
        in_flight_.fetch_sub(1);
      });
    });
    return;
  }
  // Granted shell operations: event subscription and the three dialogs. Everything else is refused.
  if (kind == "listen" || kind == "unlisten") {
    send_reply(reply, true, "null");
  } else if (kind == "dialog.open" || kind == "dialog.save") {
    const nlohmann::json options = message.value("options", nlohmann::json::object());
    auto chosen = kind == "dialog.open" ? run_open_dialog(window_, options) : run_save_dialog(window_, options);
    if (chosen) {
      send_reply(reply, true, chosen->dump());
    } else {
      reply_error(reply, chosen.error());
    }
  } else if (kind == "dialog.message") {
    send_reply(reply, true, run_message_dialog(window_, message.value("options", nlohmann::json::object())).dump());
  } else {
    reply_error(reply, "operation not allowed: " + kind);
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  webkit_script_message_reply_ref(reply);
  // The bridge exists only on the app origin.
  if (shell->closed_ || !shell->is_page_uri(webkit_web_view_get_uri(shell->view_)) || !jsc_value_is_string(value)) {
    reply_error(reply, "operation not allowed");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  shell->on_message(text != nullptr ? text : "", reply);
  g_free(text);
  return TRUE;
}

// Navigation stays on the page's origin; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!static_cast<const GtkShell*>(data)->is_page_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Zoom by keyboard (Ctrl with plus, minus or 0) and by Ctrl with the mouse wheel is off.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) { return (event->state & GDK_CONTROL_MASK) != 0; }

}  // namespace

void post_to_main_loop(std::function<void()> job) {
  // Always a queued source: g_main_context_invoke would run the job right here on a worker thread whenever
  // no loop owns the context (after the window closed, while the workers drain), touching WebKit off its
  // thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool json_nesting_within(std::string_view json, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string error_text_json(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string js_literal(std::string_view payload_json) {
  std::string out;
  out.reserve(payload_json.size());
  for (std::size_t i = 0; i < payload_json.size(); ++i) {
    // U+2028 is E2 80 A8, U+2029 is E2 80 A9.
    if (payload_json.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (payload_json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += payload_json[i];
    }
  }
  return out;
}

int run_shell(const ShellConfig& config, CommandHandler handler, SetupStep setup, std::function<void(Shell&)> on_ready,
              std::function<void()> before_teardown) {
  // Before GTK starts: it takes the window class from the program name, which otherwise is the file name.
  g_set_prgname(config.program_name.c_str());
  g_set_application_name(config.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while running NUVREL Log Analyzer: cannot open a display\n";
    return 101;
  }
  GtkShell shell(std::move(handler), config.page_origin);

  WebKitWebsiteDataManager* data_manager = nullptr;
  if (config.profile_dir) {
    const std::string data_dir = (*config.profile_dir / "data").string();
    const std::string cache_dir = (*config.profile_dir / "cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                   cache_dir.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_register_uri_scheme(context, "app", serve_app_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed = config.page_origin + "/*";
  const gchar* allow[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::nuvrel", G_CALLBACK(on_script_message), &shell);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  shell.view_ = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view));  // a dropped file does nothing

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell.window_ = GTK_WINDOW(window);
  gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
    // The view goes with the window: from here on nothing may reach it.
    static_cast<GtkShell*>(data)->closed_ = true;
    gtk_main_quit();
  }), &shell);

  if (setup) {
    if (std::optional<std::string> error = setup(shell, window)) {
      std::cerr << "Failed to setup app: " << *error << "\n";
      gtk_widget_destroy(window);
      return 1;
    }
  }
  gtk_widget_show_all(window);
  const std::string start = config.page_origin + (config.page_origin == APP_ORIGIN ? "/index.html" : "/");
  webkit_web_view_load_uri(view, start.c_str());
  if (on_ready) on_ready(shell);
  gtk_main();

  shell.closed_ = true;
  if (before_teardown) before_teardown();
  // Nothing marshals any more (the caller stopped its workers), but events and replies marshalled before
  // still point at the shell: they run now, dropped, before the shell goes.
  while (shell.in_flight_.load() > 0) g_main_context_iteration(nullptr, TRUE);

  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data_manager);
  return shell.exit_code_.load();
}

}  // namespace nuvrel::shell
