// Smoke test of the real program: opens the real window on the embedded interface (under Xvfb), drives the
// page through its bridge and checks what the shell promises. Run by tests/shell_smoke.sh.
//
//   shell_smoke <first|second|close|nohome> <screenshot.png>
//
// "first" runs every probe and stores a setting in local storage; "second" (a new process on the same data
// folder) checks that the setting survived; "close" closes the window while a long analysis runs and checks
// that the program ends cleanly and the analysis still completes; "nohome" starts without HOME and
// XDG_DATA_HOME, on a web profile that keeps nothing. Exit code 0 when every probe passed.
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "shell/start.h"

namespace {

using Json = nlohmann::json;

struct Probe {
  std::string label;
  std::string body;  // body of an async JavaScript function; its result is checked as JSON
  std::function<bool(const Json&)> check;
  std::function<void()> before = {};  // native work started just before the body runs
  std::string snapshot = {};  // file name of a snapshot taken after the body, beside the final screenshot
};

struct Runner {
  nuvrel::shell::Shell* shell = nullptr;
  std::vector<Probe> probes;
  std::size_t next = 0;
  int failures = 0;
  std::string screenshot;
  std::function<void(Runner&)> after;  // native checks once the page probes are done
  bool window_closed = false;          // set by `after` when it closed the window: no final screenshot
};

WebKitWebView* view_of(Runner& r) { return WEBKIT_WEB_VIEW(r.shell->native_view()); }

void run_next(Runner& r);

// Writes what the view shows to `path` as PNG, then calls `then`; a failed snapshot counts as a failure.
void save_snapshot(Runner& r, const std::string& path, void (*then)(Runner&)) {
  struct Pending {
    Runner& runner;
    std::string path;
    void (*then)(Runner&);
  };
  webkit_web_view_get_snapshot(
      view_of(r), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (surface != nullptr) {
          cairo_surface_write_to_png(surface, pending->path.c_str());
          cairo_surface_destroy(surface);
          std::cout << "screenshot: " << pending->path << "\n";
        } else {
          std::cout << "FAIL screenshot " << pending->path << "\n";
          ++pending->runner.failures;
        }
        pending->then(pending->runner);
      },
      new Pending{r, path, then});
}

void finish(Runner& r) {
  if (r.after) r.after(r);
  if (r.window_closed) return;
  save_snapshot(r, r.screenshot, [](Runner& r) { r.shell->exit(r.failures == 0 ? 0 : 1); });
}

void run_next(Runner& r) {
  if (r.next == r.probes.size()) {
    finish(r);
    return;
  }
  const Probe& probe = r.probes[r.next];
  if (probe.before) probe.before();
  webkit_web_view_call_async_javascript_function(
      view_of(r), probe.body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto& r = *static_cast<Runner*>(data);
        const Probe& probe = r.probes[r.next++];
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        Json got = nullptr;
        if (value != nullptr) {
          if (!jsc_value_is_undefined(value)) {
            gchar* json = jsc_value_to_json(value, 0);
            got = Json::parse(json != nullptr ? json : "null", nullptr, false);
            g_free(json);
          }
          g_object_unref(value);
        } else {
          got = Json{{"exception", error != nullptr ? error->message : "unknown"}};
          if (error != nullptr) g_error_free(error);
        }
        const bool ok = probe.check(got);
        std::cout << (ok ? "ok   " : "FAIL ") << probe.label << (ok ? "" : ": got " + got.dump()) << "\n";
        if (!ok) ++r.failures;
        if (probe.snapshot.empty()) {
          run_next(r);
        } else {
          const std::string folder = r.screenshot.substr(0, r.screenshot.find_last_of('/') + 1);
          save_snapshot(r, folder + probe.snapshot, run_next);
        }
      },
      &r);
}

// The page has mounted once the interface put something into #app.
void wait_for_page(Runner& r, int tries_left) {
  webkit_web_view_evaluate_javascript(
      view_of(r), "document.querySelector('#app') !== null && document.querySelector('#app').children.length > 0",
      -1, nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto& r = *static_cast<Runner*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        const bool mounted = value != nullptr && jsc_value_to_boolean(value);
        if (value != nullptr) g_object_unref(value);
        if (mounted) {
          run_next(r);
          return;
        }
        g_timeout_add(250, +[](gpointer data) -> gboolean {
          auto& r = *static_cast<Runner*>(data);
          static int tries = 120;
          if (--tries == 0) {
            std::cout << "FAIL the page did not mount\n";
            r.failures++;
            finish(r);
          } else {
            wait_for_page(r, tries);
          }
          return G_SOURCE_REMOVE;
        }, &r);
      },
      &r);
  (void)tries_left;
}

bool is_string(const Json& j, const std::string& s) { return j.is_string() && j.get<std::string>() == s; }

std::vector<Probe> first_run_probes() {
  const std::string invoke = "return await window.__NUVREL__.invoke";
  return {
      {"page mounted with its style sheet",
       "return document.styleSheets.length === 1 && "
       "getComputedStyle(document.body).backgroundColor !== 'rgba(0, 0, 0, 0)';",
       [](const Json& j) { return j == true; }},
      {"the bridge object cannot be replaced",
       "try { window.__NUVREL__ = null; } catch (e) {} return window.__NUVREL__ !== null;",
       [](const Json& j) { return j == true; }},
      {"app_version answers 0.1.2", invoke + "('app_version', {});", [](const Json& j) { return is_string(j, "0.1.2"); }},
      {"history answers []", invoke + "('history', {});", [](const Json& j) { return j == Json::array(); }},
      {"an unknown command is rejected",
       "try { await window.__NUVREL__.invoke('no_such_command', {}); return 'resolved'; } catch (e) { return e; }",
       [](const Json& j) { return is_string(j, "command no_such_command not found"); }},
      {"a shell operation outside the permission set is refused",
       "try { const t = await window.webkit.messageHandlers.nuvrel.postMessage("
       "JSON.stringify({kind: 'window.setTitle', title: 'x'})); return JSON.parse(t); } catch (e) { return String(e); }",
       [](const Json& j) { return j.is_object() && j.value("ok", true) == false; }},
      {"a message nested a hundred thousand levels deep is refused, and the window lives on",
       "const deep = '['.repeat(100000) + ']'.repeat(100000);"
       "const t = await window.webkit.messageHandlers.nuvrel.postMessage("
       "'{\"kind\":\"invoke\",\"command\":\"history\",\"args\":{\"x\":' + deep + '}}');"
       "return [JSON.parse(t), await window.__NUVREL__.invoke('app_version', {})];",
       [](const Json& j) {
         return j.is_array() && j.size() == 2 && j[0].is_object() && j[0].value("ok", true) == false &&
                is_string(j[0].value("error", Json()), "malformed bridge message") && is_string(j[1], "0.1.2");
       }},
      {"/index.html is served as text/html with the policy",
       "const r = await fetch('/index.html'); return [r.status, r.headers.get('content-type'), "
       "r.headers.get('content-security-policy')];",
       [](const Json& j) {
         return j.is_array() && j.size() == 3 && j[0] == 200 && is_string(j[1], "text/html") && j[2].is_string() &&
                j[2].get<std::string>().find("script-src 'self'") != std::string::npos;
       }},
      {"an unknown key is 404", "const r = await fetch('/no/such/asset.js'); return r.status;",
       [](const Json& j) { return j == 404; }},
      {"a recent log is found, analysed and shown",
       "const wait = async (test) => { for (let i = 0; i < 600; i++) { const v = test(); if (v) return v; "
       "await new Promise(r => setTimeout(r, 100)); } return null; };"
       "const button = (text) => [...document.querySelectorAll('button')].find(b => b.textContent.trim() === text "
       "&& !b.disabled);"
       "(await wait(() => button('Import logs'))).click();"
       "const analyze = await wait(() => button('Analyze selected (1)'));"
       "if (!analyze) return 'no recent log offered';"
       "analyze.click();"
       "if (!await wait(() => document.body.textContent.includes('Run loaded'))) return 'no run loaded';"
       "return [document.body.textContent.includes('A mixin from a mod could not be applied'),"
       "document.body.textContent.includes('latest.log'), document.querySelectorAll('img').length];",
       [](const Json& j) { return j == Json::array({true, true, 0}); }},
      {"local storage takes the language setting", "localStorage.setItem('kvt.locale', 'de'); return true;",
       [](const Json& j) { return j == true; }},
      {"navigation to a file URL is refused",
       "location.href = 'file:///etc/hostname'; await new Promise(r => setTimeout(r, 1500)); return location.origin;",
       [](const Json& j) { return is_string(j, "app://localhost") || j.is_object(); }},
  };
}

// ---- the window stays responsive while discovery walks the disk ----

// The longest pause of the main loop between `start_loop_watch` and `stop_loop_watch`, measured by a timer
// that asks to run every 5 ms.
struct LoopWatch {
  gint64 started = 0;
  gint64 last = 0;
  gint64 longest = 0;
  guint source = 0;
};
LoopWatch loop_watch;

void start_loop_watch() {
  loop_watch = {};
  loop_watch.started = loop_watch.last = g_get_monotonic_time();
  loop_watch.source = g_timeout_add(5, +[](gpointer) -> gboolean {
    const gint64 now = g_get_monotonic_time();
    loop_watch.longest = std::max(loop_watch.longest, now - loop_watch.last);
    loop_watch.last = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

// Ends the watch; returns the whole time and the longest pause, in milliseconds.
std::pair<gint64, gint64> stop_loop_watch() {
  const gint64 now = g_get_monotonic_time();
  g_source_remove(loop_watch.source);
  loop_watch.longest = std::max(loop_watch.longest, now - loop_watch.last);
  return {(now - loop_watch.started) / 1000, loop_watch.longest / 1000};
}

// Folders for discovery to walk (no logs among them): 20 x 20 x 20 x 5 below a search root, all within the
// five levels it searches. The root is searched after the game folder, so the log there is found before the
// walk's time budget can run out in this tree on a loaded machine.
void make_large_tree(const std::filesystem::path& root) {
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 20; ++b)
      for (int c = 0; c < 20; ++c)
        for (int d = 0; d < 5; ++d)
          std::filesystem::create_directories(root / std::to_string(a) / std::to_string(b) / std::to_string(c) /
                                              std::to_string(d));
}

// The tree is made just before its probe, so the import dialog's searches of the earlier probes stay short.
std::vector<Probe> discovery_probes(const std::filesystem::path& tree) {
  return {
      {"discovery walks a large tree while the main loop keeps running",
       "const found = await window.__NUVREL__.invoke('discover_recent_logs_cmd', {}); return found.length;",
       [](const Json& j) {
         const auto [total, longest] = stop_loop_watch();
         std::cout << "     discovery answered in " << total << " ms; longest main-loop pause " << longest << " ms\n";
         // Run on the main loop, the walk would be one pause as long as the whole call.
         return j.is_number_integer() && j.get<int>() >= 1 && longest * 4 < total;
       },
       [tree] {
         make_large_tree(tree);
         start_loop_watch();
       }},
  };
}

// ---- closing the window in the middle of a long analysis ----

// A log4j log of about 32 MiB.
void write_large_log(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; i < 10000; ++i)
    block += "[12:00:" + std::to_string(10 + i % 50) + "] [Server thread/INFO]: Chunk " + std::to_string(i) +
             " loaded for player " + std::to_string(i * 7) + " at 10.5, 64, -3.25 in 12 ms\n";
  while (out.tellp() < (std::streamoff{32} << 20)) out << block;
}

std::vector<Probe> close_probes(const std::string& log_path) {
  return {
      {"a long analysis is under way (first progress event, no answer yet)",
       "let settled = false; let first; const started = new Promise((resolve) => { first = resolve; });"
       "await window.__NUVREL__.listen('kvt://progress', (e) => first(e.payload.phase));"
       "window.__NUVREL__.invoke('analyze_logs', {paths: [" + Json(log_path).dump() + "]})"
       ".then(() => { settled = true; }, () => { settled = true; });"
       "return [await started, settled];",
       [](const Json& j) { return j == Json::array({"read", false}); }},
  };
}

// ---- how the window names itself to the desktop ----

// The title of the file chooser that `cancel_next_file_chooser` found, or "(none)".
std::string seen_chooser_title = "(none)";

// The file chooser on screen, or null. Without a desktop portal the shell's native dialog is a GTK one.
GtkWidget* visible_file_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      chooser = GTK_WIDGET(it->data);
    }
  }
  g_list_free(windows);
  return chooser;
}

// Waits up to 30 s for a file chooser to open, notes its title and cancels it.
void cancel_next_file_chooser() {
  seen_chooser_title = "(none)";
  static int tries;
  tries = 300;
  g_timeout_add(100, +[](gpointer) -> gboolean {
    GtkWidget* chooser = visible_file_chooser();
    if (chooser == nullptr) return --tries > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    const char* title = gtk_window_get_title(GTK_WINDOW(chooser));
    seen_chooser_title = title != nullptr ? title : "";
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

std::vector<Probe> desktop_identity_probes() {
  return {
      {"the file chooser the page opens without a title bears the product name",
       "return await window.__NUVREL__.openDialog({multiple: true, filters: [{name: 'Minecraft logs', "
       "extensions: ['log']}]});",
       [](const Json& j) { return j == nullptr && seen_chooser_title == "NUVREL Log Analyzer"; },
       cancel_next_file_chooser},
  };
}

// Reads a property of the window as X11 holds it; empty when it is missing.
std::vector<unsigned char> x11_property(GdkWindow* window, const char* name) {
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  std::vector<unsigned char> bytes;
  if (gdk_property_get(window, gdk_atom_intern(name, FALSE), GDK_NONE, 0, 1 << 24, FALSE, &type, &format, &length,
                       &data)) {
    bytes.assign(data, data + length);
    g_free(data);
  }
  return bytes;
}

// The window's class is the program's name, not the executable's, and X11 keeps its icon: the
// _NET_WM_ICON property lists every size, up to the 256 x 256 that X11 still takes.
int check_window_identity(GtkWindow* window) {
  int failures = 0;
  auto report = [&failures](bool ok, const std::string& what) {
    std::cout << (ok ? "ok   " : "FAIL ") << what << "\n";
    if (!ok) ++failures;
  };
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));

  const std::vector<unsigned char> wm_class = x11_property(gdk_window, "WM_CLASS");
  const std::string res_name(reinterpret_cast<const char*>(wm_class.data()),
                             strnlen(reinterpret_cast<const char*>(wm_class.data()), wm_class.size()));
  report(res_name == "nuvrel-log-analyzer", "the window class is nuvrel-log-analyzer (" + res_name + ")");
  report(std::string(g_get_application_name()) == "NUVREL Log Analyzer", "the application name is the product's");

  // Format-32 data comes back as one C long per item: width, height, then width x height pixels.
  const std::vector<unsigned char> icon = x11_property(gdk_window, "_NET_WM_ICON");
  std::vector<long> items(icon.size() / sizeof(long));
  std::memcpy(items.data(), icon.data(), items.size() * sizeof(long));
  std::string sizes;
  long largest = 0;
  for (std::size_t at = 0; at + 2 <= items.size(); at += 2 + static_cast<std::size_t>(items[at] * items[at + 1])) {
    sizes += (sizes.empty() ? "" : " ") + std::to_string(items[at]) + "x" + std::to_string(items[at + 1]);
    largest = std::max(largest, items[at]);
  }
  report(!sizes.empty() && largest == 256, "_NET_WM_ICON holds the icon up to 256 x 256 (" + sizes + ")");
  return failures;
}

// ---- the tabs of the imported run ----

// Shows the tab labelled `name` and waits for its card; `tabs_script` opens every tab probe's body.
const std::string tabs_script =
    "const wait = async (test) => { for (let i = 0; i < 200; i++) { const v = test(); if (v) return v; "
    "await new Promise(r => setTimeout(r, 50)); } return null; };"
    "const showTab = async (name) => { [...document.querySelectorAll('.kvt-tab')]"
    ".find(t => t.textContent.trim() === name).click();"
    "return wait(() => document.querySelector('.kvt-tab.is-active').textContent.trim() === name "
    "&& document.querySelector('.kvt-content .kvt-card')); };"
    "const texts = (selector) => [...document.querySelectorAll(selector)].map(e => e.textContent.trim());";

bool starts_with(const Json& j, const std::string& prefix) {
  return j.is_string() && j.get<std::string>().starts_with(prefix);
}

// Run after the import probe: each tab of the imported run, with a snapshot of each.
std::vector<Probe> tab_probes() {
  const std::string mixin = "A mixin from a mod could not be applied";
  return {
      {"the frequent messages tab lists the run's templates, markup as text",
       tabs_script + "await showTab('Frequent messages');"
                     "await wait(() => document.querySelectorAll('.kvt-table tbody tr').length === 4);"
                     "return [texts('.kvt-card-title')[0], texts('.kvt-toggle'), texts('.kvt-sample'),"
                     "document.querySelectorAll('img').length];",
       [](const Json& j) {
         return j.is_array() && j.size() == 4 && is_string(j[0], "Frequent messages Top 4 of total 4") &&
                j[1] == Json::array({"All 4", "Error 1", "Warn 1", "Info 2"}) && j[2].is_array() &&
                std::ranges::count(j[2], Json("Something went wrong <img src=x onerror=alert(1)>")) == 1 && j[3] == 0;
       },
       {}, "shell-frequent.png"},
      {"the conflicts tab shows the confirmed conflict",
       tabs_script + "await showTab('Conflicts'); return [...texts('.kvt-finding-head > *'), ...texts('.kvt-finding-reco')];",
       [mixin](const Json& j) {
         return j.is_array() && j.size() == 4 && is_string(j[0], "Confirmed conflict") && is_string(j[1], "1") &&
                starts_with(j[2], mixin) && starts_with(j[3], "Update or remove the mod named in the message.");
       },
       {}, "shell-conflicts.png"},
      {"the mods tab offers a mods folder for a run without one",
       tabs_script + "await showTab('Mods'); return [texts('.kvt-card-warning .kvt-empty')[0], "
                     "texts('.kvt-card-warning button'), texts('.kvt-card:not(.kvt-card-warning) > *')];",
       [](const Json& j) {
         return j.is_array() && j.size() == 3 && starts_with(j[0], "No mods folder selected.") &&
                j[1] == Json::array({"Choose mods folder & re-analyze"}) &&
                j[2] == Json::array({"Mods", "Nothing to show yet."});
       },
       {}, "shell-mods.png"},
      {"the review tab plans the finding as a step of its own",
       tabs_script + "await showTab('Review'); return [...texts('.kvt-review-title'), ...texts('.kvt-review-action')];",
       [mixin](const Json& j) {
         return j.is_array() && j.size() == 2 && starts_with(j[0], "1. " + mixin) &&
                is_string(j[1], "Check this finding and apply the recommendation.");
       },
       {}, "shell-review.png"},
  };
}

// ---- a report saved through the real save path, and two runs compared ----

// The path the last answered chooser handed back, or "(none)".
std::string chooser_answer = "(none)";

// Waits up to 30 s for a file chooser to open, puts `path` into it (folder and name for a save, the file
// for an open), waits until the chooser reports that path and accepts it: the user's part, played by this
// test program only.
void accept_next_file_chooser(std::string path) {
  static std::string wanted;
  static int tries;
  static bool filled;
  wanted = std::move(path);
  tries = 300;
  filled = false;
  chooser_answer = "(none)";
  g_timeout_add(100, +[](gpointer) -> gboolean {
    GtkWidget* chooser = visible_file_chooser();
    if (chooser == nullptr) return --tries > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    if (!filled) {
      const std::filesystem::path target(wanted);
      if (gtk_file_chooser_get_action(file_chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_current_folder(file_chooser, target.parent_path().c_str());
        gtk_file_chooser_set_current_name(file_chooser, target.filename().c_str());
      } else {
        gtk_file_chooser_set_filename(file_chooser, target.c_str());
      }
      filled = true;
    }
    gchar* current = gtk_file_chooser_get_filename(file_chooser);
    const bool ready = current != nullptr && wanted == current;
    g_free(current);
    if (!ready) return --tries > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    chooser_answer = wanted;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The preview text as the page shows it, kept for the check of the saved file.
std::string previewed_report;

// Run after the tab probes: the overview's report preview saved through the save dialog, then a second log
// chosen in the open dialog, and the two runs compared in the History tab.
std::vector<Probe> report_and_history_probes(const std::string& home) {
  const std::string report_path = home + "/report.md";
  const std::string second_log = home + "/shared/second-session.log";
  const std::string buttons =
      "const button = (root, text) => [...root.querySelectorAll('button')].find(b => b.textContent.trim() === text "
      "&& !b.disabled);"
      "const card = (title) => [...document.querySelectorAll('.kvt-card')].find(c => "
      "c.querySelector('.kvt-card-title')?.textContent.trim() === title);";
  return {
      {"the report preview of the imported run",
       tabs_script + buttons +
           "await showTab('Overview'); button(card('Share report'), 'Preview report').click();"
           "const preview = await wait(() => card('Share report').querySelector('.kvt-report'));"
           "return preview ? preview.textContent : null;",
       [](const Json& j) {
         if (!j.is_string()) return false;
         previewed_report = j.get<std::string>();
         return previewed_report.starts_with("# ") && previewed_report.find("latest.log") != std::string::npos;
       },
       {}, "shell-report.png"},
      {"the preview saved through the save dialog is the file, byte for byte",
       tabs_script + buttons +
           "button(card('Share report'), 'Save as file...').click();"
           "const hint = await wait(() => card('Share report').querySelector('.kvt-actions .kvt-finding-meta'));"
           "return hint ? hint.textContent : null;",
       [report_path](const Json& j) {
         return is_string(j, "Saved.") && chooser_answer == report_path && !previewed_report.empty() &&
                read_whole_file(report_path) == previewed_report;
       },
       [report_path] { accept_next_file_chooser(report_path); }},
      {"a second log chosen in the open dialog is analysed and shown",
       tabs_script + buttons +
           "button(document, 'Import logs').click();"
           "(await wait(() => button(document, 'Browse files...'))).click();"
           "const label = () => document.querySelector('.kvt-statusbar > :last-child').textContent;"
           "await wait(() => label() === 'second-session.log');"
           "return [label(), document.querySelectorAll('.kvt-modal').length];",
       [](const Json& j) { return j == Json::array({"second-session.log", 0}); },
       [second_log] { accept_next_file_chooser(second_log); }},
      {"the History tab compares the first run with the second",
       tabs_script + buttons +
           "await showTab('History');"
           "const rows = () => [...card('History').querySelectorAll('tbody tr')];"
           "await wait(() => rows().length === 2);"
           "const row = (label) => rows().find(r => r.querySelector('.kvt-strong').textContent === label);"
           "button(row('latest.log'), 'Base').click(); button(row('second-session.log'), 'Target').click();"
           "(await wait(() => button(card('History'), 'Compare selected'))).click();"
           "const compared = await wait(() => [...document.querySelectorAll('.kvt-card-title')].find("
           "t => t.textContent.startsWith('Compare selected:')));"
           "if (!compared) return null;"
           "const box = compared.closest('.kvt-card');"
           "return [rows().map(r => r.querySelector('.kvt-strong').textContent), compared.textContent.trim(), "
           "[...box.querySelectorAll('.kvt-section-title, tr')].map(n => n.matches('tr') ? "
           "[...n.querySelectorAll('td')].map(td => td.textContent.trim()).join(' | ') : n.textContent.trim())];",
       [](const Json& j) {
         return j == Json::array(
                         {Json::array({"second-session.log", "latest.log"}),
                          "Compare selected: latest.log \u2192 second-session.log",
                          Json::array({"New in target (1)",
                                       "error | Failed to load texture examplemod:textures/block/ore.png | 1",
                                       "Gone in target (1)",
                                       "error | Mixin apply failed examplemod.mixins.json:ExampleMixin -> "
                                       "net.minecraft.client.Main | 1",
                                       "Changed frequency (1)",
                                       "warn | Something went wrong <img src=x onerror=alert(1)> | 1 \u2192 2 (+1)"})});
       },
       {}, "shell-history-compare.png"},
  };
}

// Run after the history probes: a file whose name is not UTF-8, chosen in the open dialog. JSON cannot carry its name, so the
// dialog's answer is a refusal naming the file, not a path that does not exist, and the program lives on.
std::vector<Probe> unusual_name_probes(const std::string& home) {
  const std::string latin1_log = home + "/shared/l\xe4test.log";
  return {
      {"a chosen file whose name is not UTF-8 is refused by name",
       "try { return await window.__NUVREL__.openDialog({multiple: true, filters: [{name: 'Minecraft logs', "
       "extensions: ['log']}]}); } catch (e) { return 'rejected: ' + e; }",
       [home](const Json& j) {
         return starts_with(j, "rejected: " + home + "/shared/l") &&
                j.get<std::string>().ends_with("test.log: the file name is not valid UTF-8") &&
                chooser_answer.ends_with("/shared/l\xe4test.log");
       },
       [latin1_log] {
         std::ofstream(latin1_log) << "[12:00:00] [main/INFO]: hello\n";
         accept_next_file_chooser(latin1_log);
       }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc != 3) {
    std::cerr << "usage: shell_smoke <first|second|close|nohome> <screenshot.png>\n";
    return 2;
  }
  const std::string phase = argv[1];
  static Runner runner;
  runner.screenshot = argv[2];
  const char* home = std::getenv("HOME");
  if (home == nullptr && phase != "nohome") {
    std::cerr << "shell_smoke: HOME is not set\n";
    return 2;
  }
  const std::filesystem::path large_log = std::filesystem::path(home != nullptr ? home : "") / "big.log";
  if (phase == "first") {
    runner.probes = first_run_probes();
    for (Probe& probe : desktop_identity_probes()) runner.probes.push_back(std::move(probe));
    for (Probe& probe : tab_probes()) runner.probes.push_back(std::move(probe));
    for (Probe& probe : report_and_history_probes(home)) runner.probes.push_back(std::move(probe));
    for (Probe& probe : unusual_name_probes(home)) runner.probes.push_back(std::move(probe));
    const std::filesystem::path tree = std::filesystem::path(home) / "curseforge" / "minecraft" / "Instances" / "tree";
    for (Probe& probe : discovery_probes(tree)) runner.probes.push_back(std::move(probe));
    runner.after = [](Runner& r) {
      r.failures += check_window_identity(GTK_WINDOW(r.shell->native_window()));
      const char* uri = webkit_web_view_get_uri(view_of(r));
      const bool on_app = uri != nullptr && std::string(uri).starts_with("app://localhost/");
      std::cout << (on_app ? "ok   " : "FAIL ") << "the view stays on the app origin (" << (uri ? uri : "") << ")\n";
      if (!on_app) ++r.failures;
      // A resize above the minimum is applied as asked; one below it stops at 860 x 560.
      auto* window = GTK_WINDOW(r.shell->native_window());
      auto size_after = [window](int w, int h) {
        gtk_window_resize(window, w, h);
        const gint64 until = g_get_monotonic_time() + 1500 * 1000;
        while (g_get_monotonic_time() < until) {
          while (gtk_events_pending()) gtk_main_iteration();
          g_usleep(10 * 1000);
        }
        gint width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        return std::pair{width, height};
      };
      const auto [w1, h1] = size_after(1000, 700);
      const bool resizable = w1 == 1000 && h1 == 700;
      std::cout << (resizable ? "ok   " : "FAIL ") << "the window resizes to 1000 x 700 (" << w1 << " x " << h1 << ")\n";
      const auto [w2, h2] = size_after(400, 300);
      const bool minimum = w2 == 860 && h2 == 560;
      std::cout << (minimum ? "ok   " : "FAIL ") << "the window stops at 860 x 560 (" << w2 << " x " << h2 << ")\n";
      if (!resizable || !minimum) ++r.failures;
    };
  } else if (phase == "close") {
    write_large_log(large_log);
    runner.probes = close_probes(large_log.string());
    runner.after = [](Runner& r) {
      // As the user's click on the close button does it: the window goes while the analysis works on.
      gtk_widget_destroy(GTK_WIDGET(r.shell->native_window()));
      r.window_closed = true;
    };
  } else if (phase == "nohome") {
    runner.probes = {{"without a data folder the window still starts; history answers why it cannot",
                      "try { await window.__NUVREL__.invoke('history', {}); return 'resolved'; } "
                      "catch (e) { return e; }",
                      [](const Json& j) { return starts_with(j, "data dir: "); }}};
  } else {
    runner.probes = {{"local storage survived the restart", "return localStorage.getItem('kvt.locale');",
                      [](const Json& j) { return is_string(j, "de"); }}};
  }
  const int code = nuvrel::run([](nuvrel::shell::Shell& shell) {
    runner.shell = &shell;
    wait_for_page(runner, 0);
  });
  if (phase == "close") {
    // `run` returned only after the running analysis had finished: its run is in the history.
    bool saved = false;
    auto data_home = nuvrel::user_data_home(nuvrel::process_env);
    auto store = data_home ? nuvrel::HistoryStore::open(nuvrel::history_db_path(*data_home / nuvrel::APP_IDENTIFIER))
                           : std::unexpected(data_home.error());
    if (store) {
      auto runs = store->list_runs();
      saved = runs && std::ranges::any_of(*runs, [](const nuvrel::RunRow& run) { return run.label == "big.log"; });
    }
    std::cout << (saved ? "ok   " : "FAIL ") << "the analysis finished after the window closed\n";
    if (!saved) ++runner.failures;
    std::filesystem::remove(large_log);
  }
  std::cout << (code == 0 && runner.failures == 0 ? "shell smoke: passed" : "shell smoke: FAILED") << "\n";
  return code == 0 && runner.failures == 0 ? 0 : 1;
}
