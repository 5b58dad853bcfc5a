// kvt_updater.exe: installs a staged update (src/updater/updater.h). Started by the application as
// `kvt_updater.bootstrap.exe --journal <path>` from the staging folder.
#include <cstdlib>
#include <string>
#include <vector>

#include "updater/updater.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  nuvrel::UpdaterOptions options;
  options.error_dialog = std::getenv(nuvrel::NO_ERROR_DIALOG_VARIABLE) == nullptr;
  return nuvrel::updater_main(arguments, options);
}
