// A local release channel for the update tests: an HTTPS server whose answers each test sets path by path,
// two minisign key pairs made for this run ("a" is the channel's key, "b" another one), and builders of
// manifests and their channel signatures.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "https_server.h"
#include "update_service/channel.h"

namespace nuvrel::testing {

// Answers GET requests from routes.json ({path: route}); a path without a route gets 404. Every request's
// path goes to requests.log. A route: "file" (the body; none: empty), "status" (200), "headers" ({}),
// "length" (the announced Content-Length; null: chunked, no length), "send" (bytes of the body sent; fewer
// than the body: the connection closes after "stall_body" seconds), "stall_head" (seconds before the head).
inline constexpr std::string_view CHANNEL_SERVER_SCRIPT = R"PY(
import http.server, json, ssl, sys, time
folder = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        with open(folder + "/requests.log", "a") as log: log.write(self.path + "\n")
        try:
            with open(folder + "/routes.json") as f: routes = json.load(f)
        except OSError: routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b""
        if "file" in route:
            with open(route["file"], "rb") as f: body = f.read()
        time.sleep(route.get("stall_head", 0))
        self.send_response(route.get("status", 200))
        for k, v in route.get("headers", {}).items(): self.send_header(k, v)
        length = route.get("length", len(body))
        if length is None: self.send_header("Transfer-Encoding", "chunked")
        else: self.send_header("Content-Length", str(length))
        self.end_headers()
        sent = route.get("send", len(body))
        if length is None:
            for i in range(0, sent, 16384):
                part = body[i:min(i + 16384, sent)]
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
        else:
            self.wfile.write(body[:sent])
        self.wfile.flush()
        if sent < len(body) or "stall_body" in route:
            time.sleep(route.get("stall_body", 0))
            self.close_connection = True
            return
        if length is None: self.wfile.write(b"0\r\n\r\n")
        elif length != len(body): self.close_connection = True
)PY";

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string base64_text(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

class LocalChannel {
 public:
  struct Route {
    std::optional<std::string> body;  // none: no body
    int status = 200;
    nlohmann::json headers = nlohmann::json::object();
    std::optional<std::optional<std::uint64_t>> length;  // none: the body's; inner none: chunked
    std::optional<std::uint64_t> send;                     // bytes sent before the stall
    double stall_head = 0;
    std::optional<double> stall_body;
  };

  // Starts the server and makes the keys; false when either fails.
  bool start() {
    if (!server_.start("update_channel", std::string(CHANNEL_SERVER_SCRIPT) + std::string(HTTPS_SERVE))) return false;
    for (const char* command : {"minisign -G -W -p a.pub -s a.sec", "minisign -G -W -p b.pub -s b.sec"}) {
      const std::string line = "cd '" + folder().string() + "' && " + command + " </dev/null >/dev/null";
      if (std::system(line.c_str()) != 0) return false;
    }
    return true;
  }

  const std::filesystem::path& folder() const { return server_.folder(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string origin() const { return server_.origin(); }
  std::string ca_file() const { return server_.ca_file(); }
  std::string release_origin() const { return origin() + "/kvt/releases/"; }
  std::string manifest_path() const { return "/kvt/channels/beta/latest.json"; }

  // The minisign public key ("a" or "b") in its 56-character text form.
  std::string public_key(const char* name = "a") const {
    const std::string text = read_bytes(folder() / (std::string(name) + ".pub"));
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }

  // The channel as the update client sees it, on this server, with key "a" and a short stall time-out.
  UpdateChannel channel(std::string_view installed_version = "0.1.2") const {
    UpdateChannel channel = update_channel_for_host(host());
    channel.public_key = public_key("a");
    channel.installed_version = std::string(installed_version);
    channel.client.ca_file = ca_file();
    channel.client.stall_timeout = std::chrono::seconds(1);
    return channel;
  }

  // The channel signature (base64 of the minisign text) of `bytes` under key `key`; `legacy`: a signature
  // of the bytes themselves instead of their digest.
  std::string sign(std::string_view bytes, const char* key = "a", bool legacy = false) {
    const std::filesystem::path data = folder() / "to-sign";
    write_bytes(data, bytes);
    std::filesystem::remove(folder() / "to-sign.minisig");
    const std::string line = "cd '" + folder().string() + "' && minisign -S " + (legacy ? "-l " : "") + "-s " + key +
                             ".sec -m to-sign -t 'file:to-sign' </dev/null >/dev/null";
    if (std::system(line.c_str()) != 0) return {};
    return base64_text(read_bytes(folder() / "to-sign.minisig"));
  }

  // Sets the answer for `path`; the routes of other paths stay.
  void serve(const std::string& path, const Route& route) {
    nlohmann::json routes = nlohmann::json::object();
    if (std::filesystem::exists(folder() / "routes.json")) routes = nlohmann::json::parse(read_bytes(folder() / "routes.json"));
    nlohmann::json entry = {{"status", route.status}, {"headers", route.headers}, {"stall_head", route.stall_head}};
    if (route.body) {
      const std::filesystem::path file = folder() / ("body-" + std::to_string(++bodies_));
      write_bytes(file, *route.body);
      entry["file"] = file.string();
    }
    if (route.length) entry["length"] = *route.length ? nlohmann::json(**route.length) : nlohmann::json(nullptr);
    if (route.send) entry["send"] = *route.send;
    if (route.stall_body) entry["stall_body"] = *route.stall_body;
    routes[path] = entry;
    write_bytes(folder() / "routes.json.tmp", routes.dump());
    std::filesystem::rename(folder() / "routes.json.tmp", folder() / "routes.json");
  }
  void serve(const std::string& path, std::string body) { serve(path, Route{.body = std::move(body)}); }

  // Serves `manifest` signed with key "a" as the channel's manifest.
  void serve_manifest(const std::string& manifest) {
    serve(manifest_path(), manifest);
    serve(manifest_path() + ".sig", sign(manifest));
  }

  // Forgets every route and logged request.
  void reset() {
    std::filesystem::remove(folder() / "routes.json");
    std::filesystem::remove(folder() / "requests.log");
  }
  // The paths requested since the last reset, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream log(folder() / "requests.log");
    for (std::string line; std::getline(log, line);) out.push_back(line);
    return out;
  }

  // A manifest offering `version` whose package lies under the release origin.
  nlohmann::ordered_json manifest(std::string_view version = "0.2.0", std::uint64_t size = 1234,
                                  const std::string& sha256 = std::string(64, 'a')) const {
    return {{"schema", "zarn.kvt.update-manifest.v1"},
            {"product", "nuvrel-log-analyzer"},
            {"channel", "beta"},
            {"version", version},
            {"publishedAt", "2026-12-01T10:00:00Z"},
            {"minimumUpdaterVersion", "1.0.0"},
            {"releaseNotes", "Faster imports.\nFixed <b>bold</b> names."},
            {"package",
             {{"url", release_origin() + "nuvrel-" + std::string(version) + ".kvtupdate"},
              {"size", size},
              {"sha256", sha256},
              {"signatureUrl", release_origin() + "nuvrel-" + std::string(version) + ".kvtupdate.sig"}}}};
  }

 private:
  LocalHttpsServer server_;
  int bodies_ = 0;
};

// A suite on one local channel, started once for the suite; each test begins with no routes.
class LocalChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    channel_ = new LocalChannel();
    if (!channel_->start()) {
      delete channel_;
      channel_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete channel_;
    channel_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(channel_, nullptr) << "the local channel did not start";
    channel_->reset();
  }

  static inline LocalChannel* channel_ = nullptr;
};

}  // namespace nuvrel::testing
