// A stand-in for the updated application in the updater's tests. It records its arguments and its pid in
// "fake-app.txt" beside the confirmation file, then behaves as FAKE_APP_MODE says:
//   confirm  writes "{session}:{version}" to the confirmation file (created new) and keeps running 60 s;
//   exit     ends at once with exit code 3, confirming nothing;
//   hang     keeps running 60 s, confirming nothing;
//   wrong    writes another session's text to the confirmation file and keeps running 60 s.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string session = option(argc, argv, "--update-session");
  const std::string version = option(argc, argv, "--update-version");
  const std::filesystem::path confirmation = option(argc, argv, "--update-confirmation");
  {
    std::ofstream record(confirmation.parent_path() / "fake-app.txt");
    record << getpid() << "\n";
    for (int i = 1; i < argc; ++i) record << argv[i] << "\n";
  }
  const char* mode_variable = std::getenv("FAKE_APP_MODE");
  const std::string_view mode = mode_variable ? mode_variable : "confirm";
  if (mode == "exit") return 3;
  if (mode == "confirm" || mode == "wrong") {
    std::ofstream(confirmation, std::ios::binary | std::ios::app)
        << (mode == "confirm" ? session : session + "x") << ":" << version;
  }
  sleep(60);
  return 0;
}
