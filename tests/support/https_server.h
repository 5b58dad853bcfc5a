// A local HTTPS server for tests: a Python script (given by the suite) serving on 127.0.0.1 with a
// certificate made by openssl for this run. The script gets the server's folder as its one argument, loads
// cert.pem and key.pem from it, and writes its port to the file "port" (through "port.tmp" and a rename) once
// it listens. Clients trust `ca_file()`.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace nuvrel::testing {

// The lines every script starts its server with, after defining `Handler`.
inline constexpr std::string_view HTTPS_SERVE = R"PY(
import socketserver
class Server(http.server.ThreadingHTTPServer):
    def server_bind(self):  # without the host name lookup, which can take seconds
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]
server = Server(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.handle_error = lambda request, address: None  # a client that hangs up early is no fault
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder + "/cert.pem", folder + "/key.pem")
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(folder + "/port.tmp", "w") as f: f.write(str(server.server_address[1]))
import os; os.rename(folder + "/port.tmp", folder + "/port")
server.serve_forever()
)PY";

class LocalHttpsServer {
 public:
  LocalHttpsServer() = default;
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;
  ~LocalHttpsServer() { stop(); }

  // Starts `script` (which ends with HTTPS_SERVE) in a fresh folder named after `name`; false when the
  // certificate cannot be made or the server does not come up within thirty seconds (a loaded machine).
  bool start(std::string_view name, std::string_view script) {
    using namespace std::chrono_literals;
    folder_ = std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                  " -addext subjectAltName=IP:127.0.0.1 -keyout '" + (folder_ / "key.pem").string() +
                                  "' -out '" + ca_file() + "' 2>/dev/null";
    if (std::system(make_cert.c_str()) != 0) return false;
    std::ofstream(folder_ / "server.py") << script;

    const std::string script_path = (folder_ / "server.py").string();
    const std::string dir = folder_.string();
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script_path.c_str()),
                    const_cast<char*>(dir.c_str()), nullptr};
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv, environ) != 0) return false;
    for (int i = 0; i < 600 && !std::filesystem::exists(folder_ / "port"); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream port_file(folder_ / "port");
    return static_cast<bool>(port_file >> port_);
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    folder_.clear();
    port_ = 0;
  }

  int port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::string ca_file() const { return (folder_ / "cert.pem").string(); }
  // "https://127.0.0.1:{port}"
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace nuvrel::testing
