/*
 * Runs the file functions against real files, links, a FIFO, a socket and a device. Errors come
 * back as text, and the tests compare that text in full, so the wording is part of what is fixed
 * here. Each test works in a folder named after itself, which is emptied before and removed after
 * it, so leftovers of an aborted run do no harm.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/fifo.h"

namespace nuvrel::platform {
namespace {

namespace fs = std::filesystem;

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name depends on the test alone, so two runs of the same test at the same time would
    // share the folder.
    dir_ = fs::temp_directory_path() /
           ("nuvrel_file_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Closing the socket leaves its name in the folder; the removal below takes that away.
    if (socket_ >= 0) ::close(socket_);
    fs::remove_all(dir_);
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string read_back(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Binds a socket to a name in the folder so that a file of that kind exists; nobody listens on
  // it. Only the latest descriptor is kept, so a test should call this once.
  fs::path make_socket(const std::string& name) {
    const fs::path path = dir_ / name;
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, and the address was zeroed before, so the
    // text stays terminated. A longer path would be cut off.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return path;
  }

  fs::path dir_;
  int socket_ = -1;
};

// What is not a regular file is refused at once, reading and writing alike, and nothing blocks.
TEST_F(FileLayer, OnlyRegularFilesAndNeverBlocking) {
  // Opening a FIFO in the plain way waits for the other end, which is the case that shows whether
  // a call can block.
  ASSERT_TRUE(test_fifo::make(dir_ / "latest.log"));
  fs::create_directories(dir_ / "folder");
  const fs::path socket = make_socket("sock");
  struct Case {
    const char* label;
    fs::path path;
    std::string read_error;
    std::string write_error;
  };
  // The NUL row builds its text with an explicit length of 2, since the literal would otherwise
  // end at its first byte.
  const Case cases[] = {
      {"FIFO", dir_ / "latest.log", "not a regular file", "not a regular file"},
      {"socket", socket, "not a regular file", "not a regular file"},
      {"device", "/dev/zero", "not a regular file", "not a regular file"},
      {"folder", dir_ / "folder", "Is a directory", "Is a directory"},
      {"missing", dir_ / "none" / "x.log", "No such file or directory", "No such file or directory"},
      {"NUL inside", fs::path((dir_ / "a").string() + std::string("\0b", 2)),
       "file name contained an unexpected NUL byte", "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    std::expected<std::string, std::string> read;
    EXPECT_TRUE(test_fifo::returns_within_a_second(dir_ / "latest.log", [&] { return read_file(c.path); }, read))
        << c.label;
    // Asserted because error() may only be read on a failure.
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error(), c.read_error) << c.label;

    std::expected<void, std::string> written;
    EXPECT_TRUE(
        test_fifo::returns_within_a_second(dir_ / "latest.log", [&] { return write_file(c.path, "x"); }, written))
        << c.label;
    ASSERT_FALSE(written) << c.label;
    EXPECT_EQ(written.error(), c.write_error) << c.label;
  }
  // A path handed on as a C string would end at the NUL, and the write would have created "a".
  EXPECT_FALSE(fs::exists(dir_ / "a")) << "the text before the NUL names another file";
}

// The cap is inclusive: ten bytes pass with a cap of 10 and fail with 9, and an empty file passes
// with 0. In the error a cap of 2 << 20 is written as 2 MiB, one of 9 in bytes.
TEST_F(FileLayer, ReadsWholeFilesUpToTheCap) {
  const std::string big(3 << 20, 'x');
  const fs::path ten = write("ten", "0123456789");
  const fs::path three_mib = write("big", big);
  fs::create_symlink(ten, dir_ / "link");
  struct Case {
    const char* label;
    fs::path path;
    std::uint64_t max;
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"no cap", ten, UINT64_MAX, "0123456789"},
      {"exactly the cap", ten, 10, "0123456789"},
      {"one byte over", ten, 9, std::unexpected("file is larger than 9 bytes")},
      {"link followed", dir_ / "link", UINT64_MAX, "0123456789"},
      {"empty", write("empty", ""), 0, ""},
      {"large", three_mib, UINT64_MAX, big},
      {"over a cap in MiB", three_mib, 2 << 20, std::unexpected("file is larger than 2 MiB")},
  };
  for (const Case& c : cases) EXPECT_EQ(read_file(c.path, c.max), c.expected) << c.label;

  // A file that reports no size still reads to its end.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST_F(FileLayer, ReadsAtOffsets) {
  auto file = InputFile::open(write("f", "abcdef"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->size(), 6u);
  // read_at fills the whole buffer or fails. Three bytes from offset 2 of "abcdef" are "cde"; from
  // offset 4 only two are left, which is an error and not a short read.
  std::byte out[3];
  ASSERT_TRUE(file->read_at(2, out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 3), "cde");
  EXPECT_EQ(file->read_at(4, out), std::unexpected(std::string("unexpected end of file")));
  char first[4];
  EXPECT_EQ(file->read(first), 4u) << "read_at does not move the position";
  EXPECT_EQ(std::string(first, 4), "abcd");
}

// The old text is longer than the new one, so a missing truncation would leave its tail behind.
// Line ends are kept as given: CR LF, a lone LF and a final CR all come back unchanged.
TEST_F(FileLayer, WritesExactBytesCreatingOrTruncating) {
  const fs::path path = write("report.md", "an older and much longer text than the new one\n");
  const std::string contents = "# Report\r\nline\n\xc3\xa4\r";
  ASSERT_TRUE(write_file(path, contents));
  EXPECT_EQ(read_back(path), contents);
  // Empty contents still create the file.
  ASSERT_TRUE(write_file(dir_ / "new.md", ""));
  EXPECT_EQ(read_back(dir_ / "new.md"), "");
}

// A link to a folder has the identity of its target, while the parent has another. A file or a
// missing path has none.
TEST_F(FileLayer, FolderIdentityFollowsLinks) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  const auto real = folder_id(dir_ / "real");
  // Without this, two empty results would compare equal below and the test would prove nothing.
  ASSERT_TRUE(real);
  EXPECT_EQ(folder_id(dir_ / "alias"), real);
  EXPECT_NE(folder_id(dir_), real);
  EXPECT_EQ(folder_id(write("file", "x")), std::nullopt);
  EXPECT_EQ(folder_id(dir_ / "missing"), std::nullopt);
}

}  // namespace
}  // namespace nuvrel::platform
