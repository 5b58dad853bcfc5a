/*
 * Checks that plain and gzip logs are read into the right text, and that failures give an error
 * starting with the path. Tests write bytes into a folder of their own and read them back, either
 * in one go with read_log_file or piece by piece with LogFileReader, whose next() is called until
 * it yields false. The two kinds follow different rules: plain bytes are decoded lossily and lose
 * one leading byte-order mark, while gzip content must be valid UTF-8 and keeps its mark. The file
 * name decides which rules apply, not the content.
 */
#include "commands/log_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "logcore/text.h"
#include "support/fifo.h"
#include "support/gzip.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using test_gzip::gzip;

// XOR with a nonzero mask is certain to change the byte, for example 0x0A to 0x5F. `at` must be
// inside the string.
std::string with_byte_flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

class ReadLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the test keeps tests apart when they run at the same time. Clearing
    // it first removes what an aborted run left behind.
    dir_ = fs::temp_directory_path() /
           ("read_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, std::string_view bytes) {
    std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

// The UTF-8 bytes of U+FEFF. REPLACEMENT below is U+FFFD, which the decoder puts in place of bytes
// it cannot read.
const std::string BOM = "\xEF\xBB\xBF";
const std::string REPLACEMENT = "\xEF\xBF\xBD";

TEST_F(ReadLogFixture, DecompressesByExtensionInAnyCaseOnly) {
  const std::string text = "[12:00:00] [main/INFO]: hello \xC3\xA9\n";
  struct Case {
    const char* name;
    bool gzipped;
  };
  // A name that is just ".gz" has no extension, only a leading dot, so it is read as plain text,
  // while "..gz" does have one.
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
  // A byte that can't start a character gives one replacement each, as 0xFF and 0xFE do, but a
  // character cut short gives one in total, as with E2 82. The mark is removed only at the very
  // start, and only once.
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

  // Joined gzip files are legal, yet reading stops after the first member, and what follows it is
  // no error even when it is garbage.
  auto two = read_log_file(write("two.log.gz", gzip("first\n") + gzip("second\n")));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, "first\n");

  auto trailing = read_log_file(write("trailing.log.gz", gzip("first\n") + "garbage"));
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(*trailing, "first\n");

  // Bytes after the member that read as a size smaller than the text (the fast decoder runs out of room).
  auto small_claim = read_log_file(write("claim.log.gz", gzip("first line\n") + std::string("\x02\0\0\0", 4)));
  ASSERT_TRUE(small_claim.has_value());
  EXPECT_EQ(*small_claim, "first line\n");

  auto checked_header = read_log_file(write("hcrc.log.gz", gzip("checked\n", /*header_crc=*/true)));
  ASSERT_TRUE(checked_header.has_value());
  EXPECT_EQ(*checked_header, "checked\n");

  // Larger than every internal buffer, in and out.
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "[12:00:00] [main/WARN]: line " + std::to_string(i * 7919) + "\n";
  auto large = read_log_file(write("large.log.gz", gzip(big)));
  ASSERT_TRUE(large.has_value());
  // Compared as a plain condition so that a failure does not print megabytes of text.
  EXPECT_TRUE(*large == big);
  auto large_plain = read_log_file(write("large.log", big));
  ASSERT_TRUE(large_plain.has_value());
  EXPECT_TRUE(*large_plain == big);

  // A size the file system does not know (0 for /proc files) grows the buffer as the bytes come.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
  // With an empty command line the comparison below would pass without proving that anything was
  // read.
  ASSERT_GT(expected.size(), 2u);
  auto unknown_size = read_log_file("/proc/self/cmdline");
  ASSERT_TRUE(unknown_size.has_value());
  EXPECT_EQ(*unknown_size, expected);
}

// The reader's pieces end anywhere: inside a character, inside an invalid sequence, between CR and LF, and
// inside a byte-order mark. Joined, they are the whole text at every block size.
TEST_F(ReadLogFixture, PiecesOfEveryBlockSizeJoinIntoTheWholeText) {
  // The literals are split where a hex escape would otherwise swallow the next letter, such as the
  // "a" after \xBF.
  const std::string text = "\xEF\xBB\xBF" "a\r\nGr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5 \xF0\x9F\x98\x80\r\n"
                           "bad \xFF\xC3 \xE6\x97 \xF0\x9F\x98 \xED\xA0\x80 \xC0\xAF end\r\n\xE6\x97";
  // Gzip content needs a text of its own because invalid UTF-8 is an error there. It ends in a
  // lone CR, which must not get lost while the reader waits for an LF.
  const std::string valid = "\xEF\xBB\xBF" "a\r\n\xE6\x97\xA5\xF0\x9F\x98\x80\r\nok\r";
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "mixed.log", text, decode_utf8_lossy(text.substr(3))},
      {"gzip", "mixed.log.gz", gzip(valid), valid},
      {"only a byte-order mark", "bom.log", "\xEF\xBB\xBF", ""},
      {"a byte-order mark cut short", "half.log", "\xEF\xBB", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.bytes);
    EXPECT_EQ(read_log_file(path), c.expected) << c.label;
    // A UTF-8 character takes up to 4 bytes, so sizes 1 to 3 cut the longest ones apart, and the
    // larger sizes move the cuts to other places.
    for (std::size_t block = 1; block <= 9; ++block) {
      auto reader = LogFileReader::open(path, block);
      ASSERT_TRUE(reader.has_value()) << c.label;
      std::string joined;
      while (true) {
        // next() appends to joined and does not clear it. The result is looked at afterwards, so
        // text added by the last call is counted too.
        auto more = reader->next(joined);
        ASSERT_TRUE(more.has_value()) << c.label << " block " << block << ": " << more.error();
        if (!*more) break;
      }
      EXPECT_EQ(joined, c.expected) << c.label << " block " << block;
      // Plain text is also there as raw bytes: from their start on, decoded, they are the text.
      const RawText* raw = reader->raw_text();
      // Gzip files offer no raw text, because their bytes on disk are not the text.
      ASSERT_EQ(raw != nullptr, c.name.find(".gz") == std::string::npos) << c.label;
      if (!raw) continue;
      // Four bytes more than needed, so the count returned by read_at shows that it stops at the
      // end of the file.
      std::string bytes(raw->size() + 4, '\0');
      const std::expected<std::size_t, std::string> got = raw->read_at(0, bytes);
      ASSERT_EQ(got, c.bytes.size()) << c.label;
      bytes.resize(*got);
      // start() is where the text begins in the raw bytes, past a byte-order mark that was
      // removed.
      EXPECT_EQ(decode_utf8_lossy(bytes.substr(raw->start())), c.expected) << c.label << " block " << block;
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A constant rather than a conditional test, so the memory test still compiles in sanitizer builds
// and is skipped at run time.
constexpr bool UNDER_SANITIZER = true;
#else
constexpr bool UNDER_SANITIZER = false;
#endif

// A gzip member of `total` line feeds, compressed block by block straight into the file.
void write_gzip_of_line_feeds(const fs::path& path, std::size_t total) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer. A failed ASSERT
  // leaves just this function, not the test that called it.
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\n');
  std::string compressed(1 << 16, '\0');
  // The loop ends at the break below. The condition also lets a total of 0 in, so that Z_FINISH is
  // still sent and the member is complete.
  for (std::size_t fed = 0; fed <= total;) {
    const std::size_t take = std::min(block.size(), total - fed);
    fed += take;
    const bool last = fed == total;
    z.next_in = reinterpret_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(take);
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room. By then it has taken the whole input block.
    do {
      z.next_out = reinterpret_cast<Bytef*>(compressed.data());
      z.avail_out = static_cast<uInt>(compressed.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.write(compressed.data(), static_cast<std::streamsize>(compressed.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (last) break;
  }
  deflateEnd(&z);
}

TEST_F(ReadLogFixture, AGzipBombIsReadPieceByPieceInBoundedMemory) {
  if (UNDER_SANITIZER) GTEST_SKIP() << "the sanitizer's own memory would hide the reader's";
  const fs::path bomb = dir_ / "bomb.log.gz";
  constexpr std::size_t INFLATED = std::size_t{512} << 20;
  write_gzip_of_line_feeds(bomb, INFLATED);
  // Confirms that the input is a bomb: 512 MiB of text from under 4 MiB on disk, a ratio above 128
  // to 1.
  ASSERT_LT(fs::file_size(bomb), std::uintmax_t{4} << 20);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Peak memory does not go down again within a process, so measuring here would include what
  // earlier tests used. A child has a peak of its own.
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The values stay at -1 when opening or reading fails, which the parent's checks then report.
    long result[2] = {-1, -1};  // bytes of text, peak resident MiB
    if (auto reader = LogFileReader::open(bomb.string())) {
      std::string piece;
      long total = 0;
      while (true) {
        auto more = reader->next(piece);
        if (!more) break;
        // Counted before the end check, because the last call may also bring text. Clearing the
        // piece afterwards keeps the child's own memory small, as next() appends.
        total += static_cast<long>(piece.size());
        piece.clear();
        if (!*more) {
          rusage usage{};
          getrusage(RUSAGE_SELF, &usage);
          result[0] = total;
          // Linux gives ru_maxrss in KiB, so this is MiB.
          result[1] = usage.ru_maxrss / 1024;
          break;
        }
      }
    }
    (void)!::write(fds[1], result, sizeof result);
    // Leaves at once, so the child neither runs the remaining tests nor removes the folder that
    // the parent still uses.
    _exit(0);
  }
  // Without closing this copy of the write end, the read below would wait forever if the child
  // died before writing.
  close(fds[1]);
  long result[2] = {-1, -1};
  EXPECT_EQ(read(fds[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(result[0], static_cast<long>(INFLATED));
  // An eighth of the text's 512 MiB, so a reader that holds all of it at once fails.
  EXPECT_LE(result[1], 64);
}

TEST_F(ReadLogFixture, FailuresNameThePathAndTheCause) {
  const std::string valid = gzip("hello world, hello world\n");
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::string error_suffix;  // after "<path>: "
  };
  // A gzip member ends in a 4-byte checksum and a 4-byte size, so size() - 8 hits the checksum.
  // The fixed header is 10 bytes long, so offset 10 is the first byte of the header checksum. In
  // the last case bad text comes before the bad checksum, so a text error must not be reported
  // until the decoder has finished.
  const Case cases[] = {
      {"not utf-8 inside gzip", "bad.log.gz", gzip("a\xFF" "b"), "invalid gzip: stream did not contain valid UTF-8"},
      {"truncated", "cut.log.gz", valid.substr(0, valid.size() / 2), "invalid gzip: unexpected end of file"},
      {"empty", "empty.log.gz", "", "invalid gzip: unexpected end of file"},
      {"not gzip", "text.log.gz", "plain text, not compressed", "invalid gzip: incorrect header check"},
      {"data checksum", "crc.log.gz", with_byte_flipped(valid, valid.size() - 8), "invalid gzip: incorrect data check"},
      {"header checksum", "hcrc.log.gz", with_byte_flipped(gzip("x\n", true), 10), "invalid gzip: header crc mismatch"},
      {"bad text and checksum: the decoder's error wins", "both.log.gz",
       with_byte_flipped(gzip("a\xFF" "b\n"), gzip("a\xFF" "b\n").size() - 8), "invalid gzip: incorrect data check"},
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
  // The text before a NUL names another file, which must not be read in its place.
  const std::string real = write("real.log", "x\n");
  // The explicit length keeps the NUL; without it the literal would end there and add nothing to
  // the path.
  const std::string with_nul = real + std::string("\0.gz", 4);
  EXPECT_EQ(read_log_file(with_nul).error(), with_nul + ": file name contained an unexpected NUL byte");

  const fs::path fifo = dir_ / "latest.log";
  ASSERT_TRUE(test_fifo::make(fifo));
  // Starts as a successful empty text, so the last check fails if the call below does not deliver
  // a result.
  std::expected<std::string, std::string> read;
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opens it
  // like a regular file would hang here.
  EXPECT_TRUE(test_fifo::returns_within_a_second(fifo, [&] { return read_log_file(fifo.string()); }, read));
  EXPECT_EQ(read, std::unexpected(fifo.string() + ": not a regular file"));
}

}  // namespace
}  // namespace nuvrel
