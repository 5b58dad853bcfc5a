// The main of every test suite: libcurl's global set-up once before any test starts a thread, as the
// program's own main does it, then GoogleTest.
#include <curl/curl.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
