/*
 * Builds archives in memory with the test_zip helpers, patches or cuts some of them, and holds the
 * ZIP reader to exact contents or error texts. A failure can come at three stages: opening the
 * archive, which reads the directory; checking an entry, which compares its headers; and reading
 * it, where sizes, deflate data and CRC come out. The tables of cases are split along those
 * stages. Whole reads and streamed reads of the same entry must agree, both in bytes and in error
 * text. The fixture near the end repeats the reading through real files, to compare the file
 * sources with the in-memory results.
 */
#include "logcore/zip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/zip_writer.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using test_zip::Item;

// Keeps the bytes alive for as long as the archive that reads them.
class OwnedSource final : public ZipSource {
 public:
  // The view is made over the member bytes_, not over the parameter, which has been moved from by
  // then. A short string keeps its characters inside the object, so this object must stay where it
  // was built; open_bytes holds it through a unique_ptr for that reason.
  explicit OwnedSource(std::string bytes) : bytes_(std::move(bytes)), view_(memory_zip_source(bytes_)) {}
  std::uint64_t size() const override { return view_->size(); }
  // Only size and read_at are forwarded, so the archive has to copy bytes out of this source.
  // SurvivesDamageAtEveryByte relies on that to compare copying with reading a memory source in
  // place.
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    return view_->read_at(offset, out);
  }

 private:
  // Must stay declared before view_: members are initialised in declaration order and destroyed in
  // reverse, so the view never exists without the bytes under it.
  std::string bytes_;
  std::unique_ptr<ZipSource> view_;
};

std::expected<ZipArchive, std::string> open_bytes(std::string bytes) {
  return ZipArchive::open(std::make_unique<OwnedSource>(std::move(bytes)));
}

// Reads an entry through a small buffer so that streaming crosses many calls.
std::expected<std::string, std::string> stream_entry(ZipArchive& archive, std::size_t index, std::size_t chunk) {
  auto reader = archive.open_entry(index);
  if (!reader) return std::unexpected(reader.error());
  std::string out;
  std::vector<std::byte> buffer(chunk);
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return std::unexpected(n.error());
    // Zero bytes marks the end of the entry, so an empty entry returns here on the first pass. The
    // final call matters, because errors about the size or the checksum may come only after the
    // last data was handed out.
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// Gives the same bytes for the same seed on every run, so a failure can be repeated. The 32-bit
// state wraps on overflow, and the top byte is taken because the low bits of such a generator
// repeat after short periods. Seed 7 becomes 3429651764 in the first step, which gives the byte
// 0xCC.
std::string pseudo_random(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

TEST(ZipArchive, ReadsWellFormedArchives) {
  const std::string text = "hello, jar\n";
  // Half a million bytes: 200000 that hardly compress, then a run of 300000 that shrinks to very
  // little. Inflating it thus meets both extremes, little output per input byte and a great deal.
  const std::string big = pseudo_random(200000, 7) + std::string(300000, 'a');
  struct Case {
    const char* label;
    std::vector<Item> items;
    test_zip::Options options;
  };
  // The comment case carries the signature of the end record inside the archive comment, so a
  // search from the back of the file meets a false record before the real one. Duplicate names
  // must stay two entries, each with its own data.
  const Case cases[] = {
      {"stored", {{.name = "a.txt", .data = text, .method = 0}}, {}},
      {"deflated", {{.name = "a.txt", .data = text}}, {}},
      {"empty stored", {{.name = "e", .data = "", .method = 0}}, {}},
      {"empty deflated", {{.name = "e", .data = ""}}, {}},
      {"large deflated", {{.name = "big.bin", .data = big}}, {}},
      {"large stored", {{.name = "big.bin", .data = big, .method = 0}}, {}},
      {"zip64", {{.name = "a.txt", .data = text}, {.name = "b/c.class", .data = big, .method = 0}}, {.zip64 = true}},
      {"comment", {{.name = "a.txt", .data = text}}, {.comment = "PK\x05\x06 looks like a record"}},
      {"no entries", {}, {}},
      {"duplicate names", {{.name = "x", .data = "1"}, {.name = "x", .data = "2"}}, {}},
  };
  for (const Case& c : cases) {
    const test_zip::Built built = test_zip::build(c.items, c.options);
    auto archive = open_bytes(built.bytes);
    ASSERT_TRUE(archive) << c.label << ": " << archive.error();
    // Fatal on purpose: the loop below indexes the archive's entries and the builder's offsets by
    // the position in c.items.
    ASSERT_EQ(archive->entries().size(), c.items.size()) << c.label;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const ZipEntry& e = archive->entries()[i];
      EXPECT_EQ(e.name, c.items[i].name) << c.label;
      EXPECT_EQ(e.method, c.items[i].method) << c.label;
      EXPECT_EQ(e.uncompressed_size, c.items[i].data.size()) << c.label;
      EXPECT_EQ(e.local_header_offset, built.local_offsets[i]) << c.label;
      // This value and the attributes below do not depend on the case. The builder writes the same
      // ones for every entry, and the reader must pass them through unchanged.
      EXPECT_EQ(e.version_made_by, 0x031E) << c.label;
      EXPECT_EQ(e.external_attributes, 0100644u << 16) << c.label;
      EXPECT_TRUE(archive->check_entry(i)) << c.label;
      // The limit equals the data size exactly, which must be enough. For the empty entries that
      // means a limit of 0.
      auto whole = archive->read_entry(i, c.items[i].data.size());
      ASSERT_TRUE(whole) << c.label << ": " << whole.error();
      EXPECT_EQ(*whole, c.items[i].data) << c.label;
      // One byte at a time takes 500000 reads for the big entry plus the one that returns zero,
      // while 1 MiB is more than any entry here holds.
      for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
        auto streamed = stream_entry(*archive, i, chunk);
        ASSERT_TRUE(streamed) << c.label << " chunk " << chunk << ": " << streamed.error();
        EXPECT_EQ(*streamed, c.items[i].data) << c.label << " chunk " << chunk;
      }
    }
  }
}

// With a, b, b the answer must be index 1, not 2. Lookup respects case, and an empty name finds
// nothing here.
TEST(ZipArchive, FindsTheFirstEntryOfAName) {
  auto archive = open_bytes(test_zip::build({{.name = "a"}, {.name = "b"}, {.name = "b"}}).bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->find("b"), 1u);
  EXPECT_EQ(archive->find("B"), std::nullopt);
  EXPECT_EQ(archive->find(""), std::nullopt);
}

TEST(ZipArchive, RefusesDamagedArchives) {
  const test_zip::Built good = test_zip::build({{.name = "a.txt", .data = "abc"}, {.name = "b.txt", .data = "de"}});
  const test_zip::Built good64 = test_zip::build({{.name = "a.txt", .data = "abc"}}, {.zip64 = true});
  // The end record is 22 bytes long when the archive has no comment, as here, so it starts that
  // far from the end.
  const std::size_t eocd = good.bytes.size() - 22;
  // Takes the archive by value, so each case damages its own copy and the good archive stays
  // usable for the next one.
  auto patched = [](std::string bytes, std::size_t pos, std::uint32_t v) {
    test_zip::patch32(bytes, pos, v);
    return bytes;
  };
  struct Case {
    const char* label;
    std::string bytes;
    const char* error;
  };
  // Offsets count from the end record: +4 is the disk number, and +8 holds two 16-bit entry
  // counts, so 0x00030003 claims three entries where two records exist. The data cut drops the
  // first local entry, which leaves the recorded directory offset too far along. In the ZIP64
  // cases the 20-byte locator sits just before the end record, so going back 22 + 12 reaches the
  // record offset it stores, and going back 22 + 20 + 56 reaches the signature of the ZIP64 record
  // itself.
  const Case cases[] = {
      {"empty", "", "not a ZIP archive"},
      {"text", "just some text that is long enough to hold a record", "not a ZIP archive"},
      {"end record cut", good.bytes.substr(0, good.bytes.size() - 1), "not a ZIP archive"},
      {"directory cut", good.bytes.substr(0, good.directory_offset + 10) + good.bytes.substr(eocd),
       "central directory lies outside the archive"},
      {"data cut", good.bytes.substr(good.local_offsets[1]), "central directory lies outside the archive"},
      {"more entries than records", patched(good.bytes, eocd + 8, 0x00030003), "central directory is truncated"},
      {"damaged record", patched(good.bytes, good.directory_offset, 0x02014b51), "damaged central directory record"},
      {"split archive", patched(good.bytes, eocd + 4, 1), "split archives are not supported"},
      {"zip64 record outside", patched(good64.bytes, good64.bytes.size() - 22 - 12, 0x7FFFFFFF),
       "damaged ZIP64 end of central directory record"},
      {"zip64 record damaged", patched(good64.bytes, good64.bytes.size() - 22 - 20 - 56, 0x06064b51),
       "damaged ZIP64 end of central directory record"},
  };
  for (const Case& c : cases) {
    auto archive = open_bytes(c.bytes);
    ASSERT_FALSE(archive) << c.label;
    EXPECT_NE(archive.error().find(c.error), std::string::npos) << c.label << ": " << archive.error();
  }

  // The directory takes at least 102 bytes, two records of 46 fixed bytes and a five-letter name
  // each, so a limit of 10 must refuse an otherwise good archive.
  ZipLimits small;
  small.max_central_directory = 10;
  auto capped = ZipArchive::open(memory_zip_source(good.bytes), small);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "central directory is too large");
}

TEST(ZipArchive, RefusesEntriesThatCannotBeRead) {
  const std::string data = "some text that compresses: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const std::string deflated = test_zip::deflate_raw(data);
  // The first local header starts at byte 0, so pos is also the offset within that header: 0
  // signature, 8 method, 26 name length, 28 extra length, 30 name. The directory keeps its old
  // values, and the disagreement between the two is what the reader must notice.
  auto with_local = [](std::vector<Item> items, std::size_t pos, std::uint32_t v) {
    std::string bytes = test_zip::build(items).bytes;
    test_zip::patch32(bytes, pos, v);
    return bytes;
  };
  const std::vector<Item> one = {{.name = "a.txt", .data = data}};
  std::string bad_offset = test_zip::build(one).bytes;
  // Byte 42 of a directory record holds the offset of the local header. The new value, 16777215,
  // lies far past the end of this small archive, while the directory itself stays readable.
  test_zip::patch32(bad_offset, test_zip::build(one).directory_offset + 42, 0x00FFFFFF);
  std::string corrupt = deflated;
  corrupt[0] = static_cast<char>(0xFF);  // reserved block type

  struct Case {
    const char* label;
    std::string bytes;
    bool opens;  // the checks made at opening pass; the error comes while reading
    const char* error;
  };
  // Patches write four bytes, low byte first. At 26 the value 4 sets the name length to 4 and the
  // extra length to 0, while 5 with 0xFFFF above it keeps the name and moves the data start 65535
  // bytes on. The cases marked true have consistent headers, so their faults show only once data
  // is read or inflated.
  const Case cases[] = {
      {"bzip2", test_zip::build({{.name = "a.txt", .data = data, .method = 12}}).bytes, false,
       "entry 'a.txt' uses unsupported compression method 12"},
      {"encrypted", test_zip::build({{.name = "a.txt", .data = data, .flags = 1}}).bytes, false,
       "entry 'a.txt' is encrypted"},
      {"encrypted stored", test_zip::build({{.name = "a.txt", .data = data, .method = 0, .flags = 1}}).bytes, false,
       "is encrypted"},
      {"local signature", with_local(one, 0, 0x04034b51), false, "entry 'a.txt' has a damaged local header"},
      {"local method", with_local(one, 8, 0), false, "has a damaged local header"},
      {"local name", with_local(one, 30, 0x41414141), false, "has a damaged local header"},
      {"local name length", with_local(one, 26, 4), false, "has a damaged local header"},
      {"local header outside", bad_offset, false, "has its local header outside the archive"},
      {"data outside", with_local(one, 26, 5 | (0xFFFFu << 16)), false, "has its data outside the archive"},
      {"stored sizes differ", test_zip::build({{.name = "a", .data = data, .method = 0, .declared_size = 3}}).bytes,
       false, "is stored with differing sizes"},
      {"crc", test_zip::build({{.name = "a.txt", .data = data, .crc = 1}}).bytes, true,
       "CRC mismatch in entry 'a.txt'"},
      {"stored crc", test_zip::build({{.name = "a.txt", .data = data, .method = 0, .crc = 1}}).bytes, true,
       "CRC mismatch in entry 'a.txt'"},
      {"declared larger", test_zip::build({{.name = "a.txt", .data = data, .declared_size = 1000}}).bytes, true,
       "entry 'a.txt' is shorter than its declared size"},
      {"declared smaller", test_zip::build({{.name = "a.txt", .data = data, .declared_size = 5}}).bytes, true,
       "entry 'a.txt' is larger than its declared size"},
      {"deflate cut", test_zip::build({{.name = "a.txt", .data = data, .body = deflated.substr(0, 5)}}).bytes, true,
       "entry 'a.txt' is truncated"},
      {"deflate corrupt", test_zip::build({{.name = "a.txt", .data = data, .body = corrupt}}).bytes, true,
       "corrupt deflate data in entry 'a.txt'"},
  };
  for (const Case& c : cases) {
    auto archive = open_bytes(c.bytes);
    // One bad entry must not make the whole archive unreadable: each of these opens, and the error
    // belongs to the entry.
    ASSERT_TRUE(archive) << c.label << ": " << archive.error();
    auto checked = archive->check_entry(0);
    EXPECT_EQ(checked.has_value(), c.opens) << c.label;
    // The limit of 1 MiB is above every declared size in the table, so the limit's own error
    // cannot take the place of the expected one.
    auto read = archive->read_entry(0, 1 << 20);
    ASSERT_FALSE(read) << c.label;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.label << ": " << read.error();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      auto streamed = stream_entry(*archive, 0, chunk);
      ASSERT_FALSE(streamed) << c.label << " chunk " << chunk;
      // The text must not depend on the buffer size, nor on whether the entry was read whole or in
      // pieces.
      EXPECT_EQ(streamed.error(), read.error()) << c.label << " chunk " << chunk;
    }
  }
}

// The entry declares 100 bytes but inflates to 10000. The first read hands out 100 although the
// buffer has room for 4096, and only the next one reports the excess. A caller must therefore not
// treat streamed bytes as verified until a read has returned zero.
TEST(ZipArchive, StreamingStopsAtTheDeclaredSizeAndKeepsFailing) {
  const std::string data(10000, 'x');
  auto archive = open_bytes(test_zip::build({{.name = "a", .data = data, .declared_size = 100}}).bytes);
  ASSERT_TRUE(archive);
  auto reader = archive->open_entry(0);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->size(), 100u);
  std::vector<std::byte> buffer(4096);
  auto n = reader->read(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 100u);
  auto end = reader->read(buffer);
  ASSERT_FALSE(end);
  EXPECT_NE(end.error().find("larger than its declared size"), std::string::npos) << end.error();
  EXPECT_FALSE(reader->read(buffer)) << "an error repeats";
}

// The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99, and the message names
// the limit, not the size.
TEST(ZipArchive, ReadEntryCapsTheDeclaredSize) {
  auto archive = open_bytes(test_zip::build({{.name = "a", .data = std::string(100, 'x')}}).bytes);
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->read_entry(0, 100));
  auto over = archive->read_entry(0, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "entry 'a' is larger than 99 bytes");
}

TEST(ZipArchive, ErrorNamesStayOnOneLine) {
  struct Case {
    const char* label;
    std::string name;
    std::string shown;
  };
  // Each replaced character gives one mark, however many bytes it takes: U+2028 is three bytes in
  // UTF-8 and becomes a single '?'. The invalid name is joined from two literals because b is a
  // hex digit and would otherwise be read as part of the \xFF escape.
  const Case cases[] = {
      {"line feed", "a\nb", "'a?b'"},
      {"carriage return and tab", "a\r\tb", "'a??b'"},
      {"line separator", "a\u2028b", "'a?b'"},
      {"invalid utf-8", std::string("a\xFF") + "b", "'a\uFFFDb'"},
      {"plain", "com/x/Y.class", "'com/x/Y.class'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zip_name_for_error(c.name), c.shown) << c.label;
    // The encryption flag is just a simple way to get an error that quotes the name, which shows
    // that real messages go through the same replacement.
    auto archive = open_bytes(test_zip::build({{.name = c.name, .data = "x", .flags = 1}}).bytes);
    ASSERT_TRUE(archive) << c.label;
    auto checked = archive->check_entry(0);
    ASSERT_FALSE(checked) << c.label;
    EXPECT_EQ(checked.error(), "entry " + c.shown + " is encrypted") << c.label;
  }
  const std::string long_name(1000, 'n');
  EXPECT_LT(zip_name_for_error(long_name).size(), 220u);
}

// Every single-byte damage and every truncation of a small archive: the reader must answer each with a
// one-line error or the entry's original bytes (the checksum catches damaged data).
TEST(ZipArchive, SurvivesDamageAtEveryByte) {
  struct Archive {
    std::string bytes;
    std::vector<std::string> contents;  // of the entries, in directory order
  };
  const std::vector<Archive> archives = {
      {test_zip::build({{.name = "META-INF/mods.toml", .data = "modId = \"x\"\n"},
                        {.name = "com/a/B.class", .data = std::string(300, 'b'), .method = 0},
                        {.name = "c", .data = ""}})
           .bytes,
       {"modId = \"x\"\n", std::string(300, 'b'), ""}},
      {test_zip::build({{.name = "a.txt", .data = "zip64 content"}}, {.zip64 = true}).bytes, {"zip64 content"}},
  };
  std::size_t variants = 0;
  for (const auto& [base, contents] : archives) {
    std::vector<std::string> damaged;
    // Each position yields five variants: the archive cut before that byte, and the byte set to 0,
    // inverted, and with its top or lowest bit flipped. A first byte of 0x50 becomes 0x00, 0xAF,
    // 0xD0 and 0x51.
    for (std::size_t i = 0; i < base.size(); ++i) {
      damaged.push_back(base.substr(0, i));
      for (unsigned char v : {0x00, 0xFF, 0x80, 0x01}) {
        std::string b = base;
        b[i] = static_cast<char>(static_cast<unsigned char>(b[i]) ^ v);
        // XOR with 0 changes nothing, so this value stands for clearing the byte instead. Where
        // the byte was 0 already, the variant equals the intact archive and must simply read
        // correctly.
        if (v == 0x00) b[i] = 0;
        damaged.push_back(std::move(b));
      }
    }
    for (const std::string& bytes : damaged) {
      ++variants;
      auto archive = open_bytes(bytes);
      // A source held in memory is read in place, the other copied out: the same results either way.
      auto in_place = ZipArchive::open(memory_zip_source(bytes));
      ASSERT_EQ(archive.has_value(), in_place.has_value()) << "variant " << variants;
      if (!archive) {
        EXPECT_EQ(archive.error().find('\n'), std::string::npos) << archive.error();
        EXPECT_EQ(in_place.error(), archive.error());
        continue;
      }
      ASSERT_EQ(in_place->entries().size(), archive->entries().size());
      for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        EXPECT_EQ(in_place->check_entry(i), archive->check_entry(i)) << "variant " << variants << ", entry " << i;
        EXPECT_EQ(in_place->read_entry(i, 1 << 16), archive->read_entry(i, 1 << 16));
        auto read = archive->read_entry(i, 1 << 16);
        // Success is allowed, since some damage leaves the data readable, but then the contents
        // must be the original ones. The bound check comes first because a damaged directory could
        // list more entries than the archive was built with.
        if (read) {
          ASSERT_LT(i, contents.size());
          EXPECT_EQ(*read, contents[i]) << "entry " << i;
        } else {
          EXPECT_EQ(read.error().find('\n'), std::string::npos) << read.error();
        }
        auto streamed = stream_entry(*archive, i, 5);
        if (streamed) {
          ASSERT_LT(i, contents.size());
          EXPECT_EQ(*streamed, contents[i]) << "entry " << i << ", streamed";
        }
      }
    }
  }
  // Guards against loops that quietly test nothing. The 300 stored bytes of the first archive
  // alone account for 1500 variants.
  EXPECT_GT(variants, 1000u);
}

class ZipFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nuvrel_zip_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run of the same test may have left behind if it ended before
    // TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller opens the path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST_F(ZipFileTest, ReadsFromAFileLikeFromMemory) {
  // Entries below and above the read-ahead window, so both paths of the file source are taken.
  std::vector<Item> items;
  for (int i = 0; i < 300; ++i) {
    // Six entries, at 0, 50 and so on up to 250, have 70000 to 70250 bytes; the others have 41 to
    // 339. Every third entry is stored, so both methods occur among the large ones (0 and 150 are
    // stored) and among the small ones.
    const std::size_t size = i % 50 == 0 ? 70000 + i : 40 + i;
    items.push_back({.name = "p/q/C" + std::to_string(i) + ".class",
                     .data = pseudo_random(size, i),
                     .method = static_cast<std::uint16_t>(i % 3 == 0 ? 0 : 8)});
  }
  const fs::path path = write("many.jar", test_zip::build(items).bytes);
  const std::uint64_t size = fs::file_size(path);
  // One buffer for every buffered read: it first holds a smaller file, then grows.
  ZipFileBuffer buffer;
  ASSERT_TRUE(buffered_file_zip_source(write("small.jar", test_zip::build({items[1]}).bytes), buffer, size));
  struct Case {
    const char* label;
    // A function rather than a ready source, so each one is opened only when its turn comes. The
    // buffered source uses the shared buffer, which must not be refilled while an earlier archive
    // still reads from it.
    std::function<std::expected<std::unique_ptr<ZipSource>, std::string>()> open;
  };
  // A file of exactly the given size is within the limit. With size - 1 it is over, and must still
  // open and read the same rather than be refused.
  const Case cases[] = {
      {"windowed", [&] { return file_zip_source(path); }},
      {"buffered", [&] { return buffered_file_zip_source(path, buffer, size); }},
      {"above the buffered size", [&] { return buffered_file_zip_source(path, buffer, size - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto source = c.open();
    ASSERT_TRUE(source) << source.error();
    auto archive = ZipArchive::open(std::move(*source));
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->entries().size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) ASSERT_TRUE(archive->check_entry(i)) << items[i].name;
    // Reads from the last entry to the first, so a source that reads ahead must also cope with
    // going backwards. The test runs before the decrement, so the body sees 299 down to 0 and the
    // unsigned index never wraps inside it.
    for (std::size_t i = items.size(); i-- > 0;) {
      auto read = archive->read_entry(i, 1 << 20);
      ASSERT_TRUE(read) << items[i].name << ": " << read.error();
      EXPECT_EQ(*read, items[i].data) << items[i].name;
    }
  }
}

TEST_F(ZipFileTest, OpensOnlyRegularFiles) {
  // The folder has a .jar name, so the name cannot decide. On Linux a folder can be opened for
  // reading without an error, so the source has to refuse it itself, before an archive tries to
  // read from it.
  fs::create_directories(dir_ / "folder.jar");
  struct Case {
    const char* label;
    fs::path path;
    const char* error;
  };
  const Case cases[] = {
      {"folder", dir_ / "folder.jar", "Is a directory"},
      {"missing", dir_ / "missing.jar", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto source = file_zip_source(c.path);
    ASSERT_FALSE(source) << c.label;
    EXPECT_EQ(source.error(), c.error) << c.label;
    ZipFileBuffer buffer;
    auto buffered = buffered_file_zip_source(c.path, buffer, 1 << 20);
    ASSERT_FALSE(buffered) << c.label;
    EXPECT_EQ(buffered.error(), c.error) << c.label;
  }
}

}  // namespace
}  // namespace nuvrel
