#include <gtest/gtest.h>
#include <zlib.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/analyze.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

std::string gzip(std::string_view data) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, data.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

class ReadLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("read_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, std::string_view bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

const std::string BOM = "\xEF\xBB\xBF";
const std::string REPLACEMENT = "\xEF\xBF\xBD";

TEST_F(ReadLogFixture, DecompressesByExtensionInAnyCaseOnly) {
  const std::string text = "[12:00:00] [main/INFO]: hello \xC3\xA9\n";
  struct Case {
    const char* name;
    bool gzipped;
  };
  const Case cases[] = {
      {"a.log.gz", true}, {"b.LOG.GZ", true}, {"c.gZ", true},     {"..gz", true},
      {"d.gz.log", false}, {"e.tgz", false},  {".gz", false},     {"f.gzz", false},
  };
  for (const Case& c : cases) {
    // Each file holds what its name promises; a plain name must not be decompressed.
    std::string path = write(c.name, c.gzipped ? gzip(text) : text);
    auto read = read_log_file(path);
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
    EXPECT_EQ(*read, text) << c.name;
  }
}

TEST_F(ReadLogFixture, PlainTextIsDecodedLossilyAndLosesItsByteOrderMark) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"bom removed", BOM + "line\n", "line\n"},
      {"bom alone", BOM, ""},
      {"bom twice: one removed", BOM + BOM + "x", BOM + "x"},
      {"invalid bytes", "a\xFF\xFE" "b\xE2\x82", "a" + REPLACEMENT + REPLACEMENT + "b" + REPLACEMENT},
      {"invalid byte before bom", "\xFF" + BOM, REPLACEMENT + BOM},
      {"partial bom", "\xEF\xBB", REPLACEMENT},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    auto read = read_log_file(write("plain.log", c.bytes));
    ASSERT_TRUE(read.has_value()) << c.label;
    EXPECT_EQ(*read, c.text) << c.label;
  }
}

TEST_F(ReadLogFixture, GzipKeepsTheByteOrderMarkAndReadsOnlyTheFirstMember) {
  auto bom = read_log_file(write("bom.log.gz", gzip(BOM + "x\n")));
  ASSERT_TRUE(bom.has_value());
  EXPECT_EQ(*bom, BOM + "x\n");

  auto two = read_log_file(write("two.log.gz", gzip("first\n") + gzip("second\n")));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, "first\n");

  auto trailing = read_log_file(write("trailing.log.gz", gzip("first\n") + "garbage"));
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(*trailing, "first\n");

  // Larger than every internal buffer, in and out.
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "[12:00:00] [main/WARN]: line " + std::to_string(i * 7919) + "\n";
  auto large = read_log_file(write("large.log.gz", gzip(big)));
  ASSERT_TRUE(large.has_value());
  EXPECT_TRUE(*large == big);
  auto large_plain = read_log_file(write("large.log", big));
  ASSERT_TRUE(large_plain.has_value());
  EXPECT_TRUE(*large_plain == big);
}

TEST_F(ReadLogFixture, FailuresNameThePathAndTheCause) {
  const std::string valid = gzip("hello world, hello world\n");
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::string error_suffix;  // after "<path>: "
  };
  const Case cases[] = {
      {"not utf-8 inside gzip", "bad.log.gz", gzip("a\xFF" "b"), "invalid gzip: stream did not contain valid UTF-8"},
      {"truncated", "cut.log.gz", valid.substr(0, valid.size() / 2), "invalid gzip: unexpected end of file"},
      {"empty", "empty.log.gz", "", "invalid gzip: unexpected end of file"},
      {"not gzip", "text.log.gz", "plain text, not compressed", "invalid gzip: incorrect header check"},
  };
  for (const Case& c : cases) {
    std::string path = write(c.name, c.bytes);
    auto read = read_log_file(path);
    ASSERT_FALSE(read.has_value()) << c.label;
    EXPECT_EQ(read.error(), path + ": " + c.error_suffix) << c.label;
  }

  const std::string missing = (dir_ / "missing.log").string();
  EXPECT_EQ(read_log_file(missing).error(), missing + ": No such file or directory");
  EXPECT_EQ(read_log_file(dir_.string()).error(), dir_.string() + ": Is a directory");
}

TEST(LogFileRank, LooksForTheKeyNamesAnywhereIgnoringAsciiCase) {
  struct Case {
    const char* name;
    unsigned rank;
  };
  const Case cases[] = {
      {"debug.log", 0},           {"DEBUG.LOG.gz", 0},         {"old-debug.log.1", 0},
      {"latest.log", 1},          {"Latest.Log", 1},           {"crash-2024.txt", 2},
      {"CRASH", 2},               {"latest_crash.log", 2},     {"2024-05-01-1.log.gz", 3},
      {"debug-log", 3},           {"latest.debug.log", 0},     {"", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(log_file_rank(c.name), c.rank) << c.name;
}

TEST(RunLabel, IsTheLastRealComponentElseTheWholePath) {
  struct Case {
    const char* path;
    const char* label;
  };
  const Case cases[] = {
      {"/logs/latest.log", "latest.log"}, {"a/b/", "b"},  {"a/b/.", "b"},   {"a/b/./", "b"},
      {"latest.log", "latest.log"},       {"/", "/"},     {"", ""},         {"a/..", "a/.."},
      {"./", "./"},                       {"//x//", "x"}, {"..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(run_label(c.path), c.label) << c.path;
}

std::string float_text(float value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

TEST(ProgressScale, GivesTheExactSinglePrecisionValuesPerFileAndPhase) {
  struct Case {
    const char* label;
    std::size_t files;
    std::size_t file;
    std::vector<std::string> values;  // shortest round-trip texts, phases in order
  };
  const Case cases[] = {
      {"one file", 1, 0, {"0.02", "0.35", "0.6", "0.8", "0.95", "1"}},
      {"first of two", 2, 0, {"0.01", "0.175", "0.3", "0.4", "0.475", "0.5"}},
      {"second of two", 2, 1, {"0.51", "0.675", "0.8", "0.9", "0.975", "1"}},
      {"first of three", 3, 0, {"0.0066666664", "0.11666667", "0.2", "0.26666668", "0.31666666", "0.33333334"}},
      {"last of 100: save capped, done not", 100, 99, {"0.9902", "0.9935", "0.996", "0.998", "0.999", "1"}},
  };
  for (const Case& c : cases) {
    ProgressScale scale(c.files);
    std::vector<std::string> got;
    for (std::size_t phase = 0; phase < PROGRESS_PHASES.size(); ++phase) got.push_back(float_text(scale.value(c.file, phase)));
    EXPECT_EQ(got, c.values) << c.label;
  }
}

}  // namespace
}  // namespace nuvrel
