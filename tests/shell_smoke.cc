// Smoke test of the real program: opens the real window on the embedded interface (under Xvfb), drives the
// page through its bridge and checks what the shell promises. Run by tests/shell_smoke.sh.
//
//   shell_smoke <first|second> <screenshot.png>
//
// "first" runs every probe and stores a setting in local storage; "second" (a new process on the same data
// folder) checks that the setting survived. Exit code 0 when every probe passed.
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "shell/start.h"

namespace {

using Json = nlohmann::json;

struct Probe {
  std::string label;
  std::string body;  // body of an async JavaScript function; its result is checked as JSON
  std::function<bool(const Json&)> check;
};

struct Runner {
  nuvrel::shell::Shell* shell = nullptr;
  std::vector<Probe> probes;
  std::size_t next = 0;
  int failures = 0;
  std::string screenshot;
  std::function<void(Runner&)> after;  // native checks once the page probes are done
};

WebKitWebView* view_of(Runner& r) { return WEBKIT_WEB_VIEW(r.shell->native_view()); }

void run_next(Runner& r);

void finish(Runner& r) {
  if (r.after) r.after(r);
  webkit_web_view_get_snapshot(
      view_of(r), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        auto& r = *static_cast<Runner*>(data);
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
        if (surface != nullptr) {
          cairo_surface_write_to_png(surface, r.screenshot.c_str());
          cairo_surface_destroy(surface);
          std::cout << "screenshot: " << r.screenshot << "\n";
        } else {
          std::cout << "FAIL screenshot\n";
          ++r.failures;
        }
        r.shell->exit(r.failures == 0 ? 0 : 1);
      },
      &r);
}

void run_next(Runner& r) {
  if (r.next == r.probes.size()) {
    finish(r);
    return;
  }
  const Probe& probe = r.probes[r.next];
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
        run_next(r);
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

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc != 3) {
    std::cerr << "usage: shell_smoke <first|second> <screenshot.png>\n";
    return 2;
  }
  const std::string phase = argv[1];
  static Runner runner;
  runner.screenshot = argv[2];
  if (phase == "first") {
    runner.probes = first_run_probes();
    runner.after = [](Runner& r) {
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
  } else {
    runner.probes = {{"local storage survived the restart", "return localStorage.getItem('kvt.locale');",
                      [](const Json& j) { return is_string(j, "de"); }}};
  }
  const int code = nuvrel::run([](nuvrel::shell::Shell& shell) {
    runner.shell = &shell;
    wait_for_page(runner, 0);
  });
  std::cout << (code == 0 && runner.failures == 0 ? "shell smoke: passed" : "shell smoke: FAILED") << "\n";
  return code == 0 && runner.failures == 0 ? 0 : 1;
}
