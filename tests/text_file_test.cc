/*
 * Runs write_text_file on real files in a new temporary folder for each test, then compares the
 * bytes on disk or the error text. The call gives an expected: empty on success, otherwise a
 * message that starts with the path as passed in. The FIFO case goes through the watchdog, so a
 * call that blocks fails the test instead of stopping the suite.
 */
#include "commands/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/fifo.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("nuvrel-text-file-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps every byte as stored; an empty file gives "".
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path dir_;
};

TEST_F(TextFileTest, WritesBytesExactlyAndReplacesOldContent) {
  const std::string path = (dir_ / "report.md").string();
  // The old text has 47 bytes and the new one 18, so a write that did not truncate would leave a
  // tail behind.
  std::ofstream(path) << "an older and much longer text than the new one\n";
  const std::string contents = "# Report\r\nline\n\xc3\xa4\r";
  ASSERT_TRUE(write_text_file(path, contents).has_value());
  EXPECT_EQ(read(path), contents);

  ASSERT_TRUE(write_text_file(path, "").has_value());
  EXPECT_EQ(read(path), "");
}

TEST_F(TextFileTest, FailuresNameThePathAsGiven) {
  struct Case {
    const char* label;
    std::string path;
    std::string error;
  };
  const std::string missing = (dir_ / "no" / "such" / "r.md").string();
  // The NUL row passes the length 2 because a string made from the bare literal would end before
  // the NUL.
  const Case cases[] = {
      {"folder does not exist", missing, missing + ": No such file or directory"},
      {"path is a folder", dir_.string(), dir_.string() + ": Is a directory"},
      {"empty path", "", ": No such file or directory"},
      {"NUL inside", (dir_ / "a").string() + std::string("\0b", 2),
       (dir_ / "a").string() + std::string("\0b", 2) + ": file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    auto result = write_text_file(c.path, "x");
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), c.error) << c.label;
  }
  EXPECT_FALSE(fs::exists(dir_ / "a")) << "the text before the NUL names another file";
}

// The window waits on this command's answer: a FIFO chosen in the save dialog must not hold it.
TEST_F(TextFileTest, RefusesAFifoAtOnce) {
  const std::string fifo = (dir_ / "report.md").string();
  // The name looks like an ordinary report, so only the file's type can give the FIFO away.
  ASSERT_TRUE(test_fifo::make(fifo));
  std::expected<void, std::string> written;
  EXPECT_TRUE(test_fifo::returns_within_a_second(fifo, [&] { return write_text_file(fifo, "# Report\n"); }, written));
  EXPECT_EQ(written, std::unexpected(fifo + ": not a regular file"));
}

}  // namespace
}  // namespace nuvrel
