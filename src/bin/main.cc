// nuvrel_log_analyzer.exe: the desktop application.
#include <curl/curl.h>

#include "shell/start.h"

int main() {
  // Once, before any thread exists: libcurl's global set-up is not thread-safe.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return nuvrel::run();
}
