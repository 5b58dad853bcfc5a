/*
 * Reads ZIP archives from memory or a file through one ZipSource interface. ZipArchive::open
 * locates the end record, which gives the central directory's place, and turns each directory
 * record into a ZipEntry. Local headers are looked at only when an entry is checked or opened;
 * sizes and CRC come from the directory alone. ZipEntryReader then hands out stored or inflated
 * bytes up to the declared size, and one more read after the last byte checks the stream's end and
 * the CRC, so the data counts as verified only once that read returns 0. Readers borrow the
 * archive's source and must not outlive it.
 */
#include "logcore/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "logcore/memory.h"
#include "logcore/text.h"
#include "platform/file.h"

namespace nuvrel {
namespace {

// ZIP numbers are little-endian, so this signature stands in the file as the bytes 50 4B 03 04.
constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t EOCD_SIG = 0x06054b50;
constexpr std::uint32_t EOCD64_SIG = 0x06064b50;
constexpr std::uint32_t EOCD64_LOCATOR_SIG = 0x07064b50;
// The sizes cover only the fixed part of each record; names, extra fields and comments follow it
// and are measured separately.
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t EOCD64_SIZE = 56;
constexpr std::size_t LOCATOR_SIZE = 20;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
// A 32-bit field with this value is a marker: the real number is in the entry's ZIP64 extra field.
constexpr std::uint32_t MAX32 = 0xFFFFFFFF;

// Builds the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: 50 4B gives 0x4B50. Going through unsigned char keeps bytes from 0x80 up from turning
// negative.
std::uint16_t u16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t u32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  // Each byte is widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more
  // cannot reach a sign bit, which would spread into the upper half in u64.
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint64_t u64(const char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

std::span<std::byte> as_bytes(char* p, std::size_t n) { return {reinterpret_cast<std::byte*>(p), n}; }

// True when [offset, offset + length) lies inside [0, limit); overflow-safe.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  // Subtracting instead of adding avoids wrap-around: offset 10, length 2^64-1, limit 100 compares
  // the length with 90 and fails, while the sum would wrap to 9 and pass. The first test keeps the
  // subtraction from going below zero.
  return offset <= limit && length <= limit - offset;
}

// Serves reads from bytes it does not own; the caller must keep them alive and unchanged for as
// long as the source is used.
class MemorySource final : public ZipSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    if (!fits(offset, out.size(), bytes_.size())) return std::unexpected("read past the end of the archive");
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }
  // May be null for an empty span; in_memory then reports no memory and callers take the read_at
  // path.
  const std::byte* memory() const override { return bytes_.data(); }

 private:
  std::span<const std::byte> bytes_;
};

// Reads through a window so that the local headers of consecutive small entries cost one file read per
// window, not one per entry. Larger reads and reads that jump backwards bypass it: a new window starts
// only at or after the previous request, so windows never overlap by more than one request and a hostile
// directory of scattered offsets costs at most the file's size plus the requests themselves.
class FileSource final : public ZipSource {
 public:
  static constexpr std::size_t WINDOW = 64 * 1024;

  // size_ is read from file_ after the move, which works because file_ is declared first. The size
  // is taken once, and all later bounds checks use that value.
  explicit FileSource(platform::InputFile file) : file_(std::move(file)), size_(file_.size()) {}
  std::uint64_t size() const override { return size_; }

  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    if (!fits(offset, out.size(), size_)) return std::unexpected("read past the end of the archive");
    if (out.empty()) return {};
    // A hit needs the whole request inside the window. With 65536 bytes held from offset 1000, a
    // 30-byte read at 66506 is the last that hits (65506 <= 65506); at 66507 it misses. An empty
    // window never hits, since out is not empty here.
    if (offset >= window_offset_ && out.size() <= window_.size() &&
        offset - window_offset_ <= window_.size() - out.size()) {
      std::memcpy(out.data(), window_.data() + (offset - window_offset_), out.size());
      return {};
    }
    const bool backwards = offset < last_offset_;
    last_offset_ = offset;
    // A direct read leaves the window untouched, so later requests can still be answered from it.
    if (out.size() > WINDOW || backwards) return read_direct(offset, out);
    // Near the end of the file the window shrinks to what is left. It still covers the request,
    // which fits in the file and is no longer than WINDOW, so the copy below stays in bounds.
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(WINDOW, size_ - offset)));
    window_offset_ = offset;
    if (auto r = read_direct(offset, window_); !r) {
      // The resized window holds no valid data after a failed read; emptying it makes the next
      // request miss instead of returning garbage.
      window_.clear();
      return r;
    }
    std::memcpy(out.data(), window_.data(), out.size());
    return {};
  }

 private:
  std::expected<void, std::string> read_direct(std::uint64_t offset, std::span<std::byte> out) {
    return file_.read_at(offset, out);
  }

  platform::InputFile file_;
  std::uint64_t size_;
  std::vector<std::byte> window_;
  std::uint64_t window_offset_ = 0;
  std::uint64_t last_offset_ = 0;
};

// The source's bytes from `offset` on when it holds them in memory; null otherwise. REQUIRES: the range
// to be used lies inside the source.
const char* in_memory(const ZipSource& source, std::uint64_t offset) {
  const std::byte* memory = source.memory();
  return memory == nullptr ? nullptr : reinterpret_cast<const char*>(memory) + offset;
}

std::string entry_error(const ZipEntry& e, std::string_view what) {
  return "entry " + zip_name_for_error(e.name) + " " + std::string(what);
}

// Where the central directory lies and how many records it claims. The values are as the archive
// states them; ZipArchive::open checks them before use.
struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_limit = 0;  // the directory must end at or before this offset
};

// Finds the end record by scanning the file's tail backwards, then switches to the ZIP64 record if
// a locator stands right before it. Only the records themselves are validated here, not the
// directory they point to.
std::expected<EndRecord, std::string> read_end_record(ZipSource& source) {
  const std::uint64_t size = source.size();
  if (size < EOCD_SIZE) return std::unexpected("not a ZIP archive (no end of central directory record)");
  // The record is followed only by its comment, so it must start within the last 22 + 65535 =
  // 65557 bytes.
  const std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, EOCD_SIZE + MAX_COMMENT));
  const std::uint64_t tail_offset = size - tail_len;
  std::vector<char> copy;
  const char* tail = in_memory(source, tail_offset);
  if (tail == nullptr) {
    copy.resize(tail_len);
    if (auto r = source.read_at(tail_offset, as_bytes(copy.data(), tail_len)); !r) return std::unexpected(r.error());
    tail = copy.data();
  }

  // The record nearest the end whose comment fits inside the file.
  std::optional<std::size_t> found;
  // Visits tail_len - 22 down to 0; the decrement in the condition lets the unsigned counter
  // include 0. A file of exactly 22 bytes starts at 1 and tests position 0 only.
  for (std::size_t pos = tail_len - EOCD_SIZE + 1; pos-- > 0;) {
    // The comment may end before the file does, so bytes after the archive are tolerated. The
    // length test also rejects signature bytes that occur by chance with a length running past the
    // end.
    if (u32(&tail[pos]) == EOCD_SIG && pos + EOCD_SIZE + u16(&tail[pos + 20]) <= tail_len) {
      found = pos;
      break;
    }
  }
  if (!found) return std::unexpected("not a ZIP archive (no end of central directory record)");
  const char* eocd = &tail[*found];
  const std::uint64_t eocd_offset = tail_offset + *found;

  EndRecord end;
  std::uint16_t disk = u16(eocd + 4);
  std::uint16_t directory_disk = u16(eocd + 6);
  std::uint16_t disk_entries = u16(eocd + 8);
  end.entries = u16(eocd + 10);
  end.directory_size = u32(eocd + 12);
  end.directory_offset = u32(eocd + 16);
  // Without ZIP64 the directory must end before this record; the ZIP64 path below moves the limit
  // further forward in the file.
  end.directory_limit = eocd_offset;

  char locator[LOCATOR_SIZE];
  bool has_locator = false;
  // A locator has a fixed size and place, directly before the end record, so a file with fewer
  // than 20 bytes there cannot have one.
  if (eocd_offset >= LOCATOR_SIZE) {
    if (auto r = source.read_at(eocd_offset - LOCATOR_SIZE, as_bytes(locator, LOCATOR_SIZE)); !r)
      return std::unexpected(r.error());
    has_locator = u32(locator) == EOCD64_LOCATOR_SIG;
  }
  // Only here do the end record's own fields count. When a locator exists, all of them are
  // replaced by the ZIP64 values, whether or not they held a marker.
  if (!has_locator) {
    if (disk != 0 || directory_disk != 0 || disk_entries != end.entries)
      return std::unexpected("split archives are not supported");
    return end;
  }

  const std::uint64_t record_offset = u64(locator + 8);
  const std::uint32_t total_disks = u32(locator + 16);
  // A total of 0 disks is accepted as well as 1.
  if (u32(locator + 4) != 0 || total_disks > 1) return std::unexpected("split archives are not supported");
  const std::uint64_t locator_offset = eocd_offset - LOCATOR_SIZE;
  // The ZIP64 record must lie wholly before its locator, which also keeps the read below inside
  // the file.
  if (!fits(record_offset, EOCD64_SIZE, locator_offset))
    return std::unexpected("damaged ZIP64 end of central directory record");
  char record[EOCD64_SIZE];
  if (auto r = source.read_at(record_offset, as_bytes(record, EOCD64_SIZE)); !r) return std::unexpected(r.error());
  if (u32(record) != EOCD64_SIG) return std::unexpected("damaged ZIP64 end of central directory record");
  if (u32(record + 16) != 0 || u32(record + 20) != 0 || u64(record + 24) != u64(record + 32))
    return std::unexpected("split archives are not supported");
  end.entries = u64(record + 32);
  end.directory_size = u64(record + 40);
  end.directory_offset = u64(record + 48);
  // The ZIP64 record follows the directory, so the directory has to end where this record starts,
  // not at the later end record.
  end.directory_limit = record_offset;
  return end;
}

// Replaces the 32-bit fields that hold the ZIP64 marker with the values of the ZIP64 extra field, which
// holds only those fields, in this order.
bool apply_zip64_extra(ZipEntry& e, std::string_view extra) {
  // The flags are taken before any field is replaced; together they fix which values the extra
  // field holds and where each one sits.
  const bool need_size = e.uncompressed_size == MAX32;
  const bool need_csize = e.compressed_size == MAX32;
  const bool need_offset = e.local_header_offset == MAX32;
  // An entry without markers succeeds whatever its extra data looks like, even if that is
  // malformed.
  if (!need_size && !need_csize && !need_offset) return true;
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra.data());
    const std::uint16_t len = u16(extra.data() + 2);
    // A block that claims more bytes than remain ends the search, and the entry fails for want of
    // its ZIP64 values.
    if (len > extra.size() - 4) break;
    std::string_view data = extra.substr(4, len);
    // The block is dropped before its id is tested, so the continue below moves on to the next
    // block instead of looping on this one.
    extra.remove_prefix(4 + std::size_t{len});
    if (id != ZIP64_EXTRA_ID) continue;
    // With size and offset marked but not the compressed size, 16 bytes are needed: the size is
    // read at 0 and the offset at 8, with no gap for the absent field. Longer data is accepted and
    // the rest ignored.
    const std::size_t needed = 8 * (std::size_t{need_size} + need_csize + need_offset);
    if (data.size() < needed) return false;
    const char* p = data.data();
    if (need_size) e.uncompressed_size = u64(p), p += 8;
    if (need_csize) e.compressed_size = u64(p), p += 8;
    if (need_offset) e.local_header_offset = u64(p);
    return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<ZipSource> memory_zip_source(std::span<const std::byte> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

std::unique_ptr<ZipSource> memory_zip_source(std::string_view bytes) {
  return std::make_unique<MemorySource>(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::expected<std::unique_ptr<ZipSource>, std::string> file_zip_source(const std::filesystem::path& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::make_unique<FileSource>(std::move(*file));
}

// Returns the first `size` bytes of a buffer that is reused while it is large enough. Growing
// frees the old block, so spans from earlier calls then dangle. A size of zero allocates nothing.
std::span<std::byte> ZipFileBuffer::room(std::size_t size) {
  if (size > capacity_) {
    // Whole huge pages, hinted as such: a fresh buffer then costs one fault per 2 MiB instead of one per
    // 4 KiB (several times the read of a typical jar). Not value-initialised: the read fills it. The old
    // buffer goes first, so growing never holds both.
    const std::size_t capacity = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    // Capacity drops to 0 before the allocation, so if that throws, the object is consistently
    // empty and the next call starts afresh. With 2 MiB pages, a 3 MiB request allocates 4 MiB.
    bytes_.reset();
    capacity_ = 0;
    bytes_.reset(static_cast<std::byte*>(::operator new[](capacity, std::align_val_t{HUGE_PAGE})));
    capacity_ = capacity;
    hint_large_buffer(bytes_.get(), capacity_);
  }
  return {bytes_.get(), size};
}

// Reads a file of up to max_buffered bytes whole into the caller's buffer and serves it from
// memory; a larger one is read on demand. The buffered source points into `buffer`, so that must
// outlive it, and using the buffer for another file overwrites the bytes this source still shows.
std::expected<std::unique_ptr<ZipSource>, std::string> buffered_file_zip_source(const std::filesystem::path& path,
                                                                                ZipFileBuffer& buffer,
                                                                                std::uint64_t max_buffered) {
  auto file = platform::InputFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->size() > max_buffered) return std::make_unique<FileSource>(std::move(*file));
  const std::span<std::byte> bytes = buffer.room(static_cast<std::size_t>(file->size()));
  if (auto r = file->read_at(0, bytes); !r) return std::unexpected(std::move(r.error()));
  return std::make_unique<MemorySource>(bytes);
}

std::string zip_name_for_error(std::string_view name) {
  constexpr std::size_t MAX_BYTES = 200;
  std::string out = "'";
  std::size_t pos = 0;
  while (pos < name.size()) {
    // Tested before each character, so the cut never splits one. The opening quote counts: a
    // 300-letter ASCII name keeps 200 letters and, with dots and closing quote, makes 205 bytes.
    if (out.size() > MAX_BYTES) {
      out += "...";
      break;
    }
    const Utf8Char c = decode_utf8_at(name, pos);
    // Line breaks and other controls would split the one-line error.
    if (c.cp < 0x20 || c.cp == 0x7F || c.cp == 0x85 || c.cp == 0x2028 || c.cp == 0x2029) {
      out += '?';
    } else if (!c.valid) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(name.substr(pos, c.len));
    }
    pos += c.len;
  }
  out += '\'';
  return out;
}

// ---- ZipArchive --------------------------------------------------------------------------------------------

ZipArchive::~ZipArchive() = default;

// Every size from the end record is checked before it is used to allocate or read. Any bad record
// fails the whole open; no partial archive is returned.
std::expected<ZipArchive, std::string> ZipArchive::open(std::unique_ptr<ZipSource> source, ZipLimits limits) {
  auto end = read_end_record(*source);
  if (!end) return std::unexpected(end.error());
  if (!fits(end->directory_offset, end->directory_size, end->directory_limit))
    return std::unexpected("central directory lies outside the archive");
  if (end->directory_size > limits.max_central_directory) return std::unexpected("central directory is too large");
  // Each record takes at least 46 bytes, so a 100-byte directory can hold two at most. This bounds
  // the reserve below by the directory's real size, not by a count the file merely claims.
  if (end->entries > end->directory_size / CENTRAL_SIZE) return std::unexpected("central directory is truncated");

  ZipArchive archive;
  const std::size_t dir_size = static_cast<std::size_t>(end->directory_size);
  const char* base = in_memory(*source, end->directory_offset);
  if (base == nullptr) {
    archive.directory_.resize(dir_size);
    if (auto r = source->read_at(end->directory_offset, as_bytes(archive.directory_.data(), dir_size)); !r)
      return std::unexpected(r.error());
    base = archive.directory_.data();
  }
  archive.entries_.reserve(static_cast<std::size_t>(end->entries));

  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    if (dir_size - pos < CENTRAL_SIZE) return std::unexpected("central directory is truncated");
    const char* r = base + pos;
    if (u32(r) != CENTRAL_SIG) return std::unexpected("damaged central directory record");
    const std::size_t name_len = u16(r + 28);
    const std::size_t extra_len = u16(r + 30);
    const std::size_t comment_len = u16(r + 32);
    // pos never passes dir_size, so the subtractions cannot wrap. The three lengths are 16-bit
    // values, so their sum cannot overflow either.
    if (dir_size - pos - CENTRAL_SIZE < name_len + extra_len + comment_len)
      return std::unexpected("central directory is truncated");
    ZipEntry e;
    e.version_made_by = u16(r + 4);
    e.flags = u16(r + 8);
    e.method = u16(r + 10);
    e.crc32 = u32(r + 16);
    e.compressed_size = u32(r + 20);
    e.uncompressed_size = u32(r + 24);
    e.external_attributes = u32(r + 38);
    e.local_header_offset = u32(r + 42);
    e.name = std::string_view(r + CENTRAL_SIZE, name_len);
    if (!apply_zip64_extra(e, std::string_view(r + CENTRAL_SIZE + name_len, extra_len)))
      return std::unexpected(entry_error(e, "lacks its ZIP64 extra field"));
    archive.entries_.push_back(e);
    pos += CENTRAL_SIZE + name_len + extra_len + comment_len;
  }
  // Moving the pointer does not move the source object, so addresses taken from its memory above
  // stay valid.
  archive.source_ = std::move(source);
  return archive;
}

// A linear scan with exact byte comparison; of several entries with the same name, the first in
// directory order wins.
std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return std::nullopt;
}

namespace {

// Checks an entry and returns the offset of its data.
std::expected<std::uint64_t, std::string> check_local(ZipSource& source, const ZipEntry& e) {
  if (e.method != static_cast<std::uint16_t>(ZipMethod::stored) &&
      e.method != static_cast<std::uint16_t>(ZipMethod::deflated))
    return std::unexpected(entry_error(e, "uses unsupported compression method " + std::to_string(e.method)));
  if (e.is_encrypted()) return std::unexpected(entry_error(e, "is encrypted"));
  // read_stored copies by the uncompressed size, while the bounds check below uses the compressed
  // one; equality makes that check cover the copy.
  if (e.method == static_cast<std::uint16_t>(ZipMethod::stored) && e.compressed_size != e.uncompressed_size)
    return std::unexpected(entry_error(e, "is stored with differing sizes"));

  // Header and name in one read; names are short, the rare long one (up to 64 KiB) goes to the heap.
  const std::uint64_t size = source.size();
  const std::size_t header_len = LOCAL_SIZE + e.name.size();
  if (!fits(e.local_header_offset, header_len, size))
    return std::unexpected(entry_error(e, "has its local header outside the archive"));
  char small[LOCAL_SIZE + 256];
  std::vector<char> large;
  const char* header = in_memory(source, e.local_header_offset);
  if (header == nullptr) {
    char* copy = small;
    if (header_len > sizeof small) {
      large.resize(header_len);
      copy = large.data();
    }
    if (auto r = source.read_at(e.local_header_offset, as_bytes(copy, header_len)); !r)
      return std::unexpected(r.error());
    header = copy;
  }
  // Only bit 0 of the flags, the encryption bit, has to match: 0x0800 against 0x0808 differs in
  // 0x0008 and passes.
  if (u32(header) != LOCAL_SIG || u16(header + 8) != e.method || ((u16(header + 6) ^ e.flags) & 1u) != 0 ||
      u16(header + 26) != e.name.size() || std::string_view(header + LOCAL_SIZE, e.name.size()) != e.name)
    return std::unexpected(entry_error(e, "has a damaged local header"));
  // The extra length comes from the local header because it may differ from the directory's. A
  // header at 1000 with an 8-byte name and 4 extra bytes puts the data at 1042.
  const std::uint64_t data_offset = e.local_header_offset + LOCAL_SIZE + u16(header + 26) + u16(header + 28);
  if (!fits(data_offset, e.compressed_size, size))
    return std::unexpected(entry_error(e, "has its data outside the archive"));
  return data_offset;
}

}  // namespace

// Makes the same checks as open_entry but sets up no reader; the entry's data is neither read nor
// verified.
std::expected<void, std::string> ZipArchive::check_entry(std::size_t index) {
  auto r = check_local(*source_, entries_[index]);
  if (!r) return std::unexpected(r.error());
  return {};
}

// zlib's state with its input buffer. It lives on the heap because zlib's internal state points
// back to the z_stream, so the stream must keep its address when a reader is moved.
struct ZipEntryReader::Inflater {
  static constexpr std::size_t INPUT_CHUNK = 32 * 1024;
  z_stream stream{};
  std::vector<Bytef> input;
  bool ended = false;
  // The stream starts zeroed, so this is harmless even when inflateInit2 failed: inflateEnd merely
  // returns an error for a stream without state.
  ~Inflater() { inflateEnd(&stream); }
};

std::expected<ZipEntryReader, std::string> ZipArchive::open_entry(std::size_t index) {
  const ZipEntry& e = entries_[index];
  auto data_offset = check_local(*source_, e);
  if (!data_offset) return std::unexpected(data_offset.error());
  ZipEntryReader reader;
  reader.source_ = source_.get();
  reader.label_ = zip_name_for_error(e.name);
  reader.method_ = e.method;
  reader.data_offset_ = *data_offset;
  reader.compressed_size_ = e.compressed_size;
  reader.size_ = e.uncompressed_size;
  reader.expected_crc_ = e.crc32;
  // With a null buffer zlib returns the starting value for a running CRC.
  reader.crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  if (e.method == static_cast<std::uint16_t>(ZipMethod::deflated)) {
    auto inflater = std::make_unique<ZipEntryReader::Inflater>();
    // Raw deflate: ZIP entries carry no zlib header.
    if (inflateInit2(&inflater->stream, -MAX_WBITS) != Z_OK) return std::unexpected("cannot start inflating");
    inflater->input.resize(ZipEntryReader::Inflater::INPUT_CHUNK);
    reader.inflater_ = std::move(inflater);
  }
  return reader;
}

// The declared size is compared with max_size before the string is allocated, so the limit bounds
// the memory used. On any error, the bytes read so far are discarded.
std::expected<std::string, std::string> ZipArchive::read_entry(std::size_t index, std::uint64_t max_size) {
  const ZipEntry& e = entries_[index];
  if (e.uncompressed_size > max_size)
    return std::unexpected(entry_error(e, "is larger than " + std::to_string(max_size) + " bytes"));
  auto reader = open_entry(index);
  if (!reader) return std::unexpected(reader.error());
  std::string out(static_cast<std::size_t>(e.uncompressed_size), '\0');
  // The reader stops at the declared size; the call that returns 0 makes the final checks.
  std::size_t filled = 0;
  for (;;) {
    // Once the string is full this passes an empty span; read still runs its final checks then, as
    // it tests for the declared size before it tests for an empty buffer.
    auto n = reader->read(as_bytes(out.data() + filled, out.size() - filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  return out;
}

// ---- ZipEntryReader ------------------------------------------------------------------------------------------

ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
// Defined here, where Inflater is a complete type, because destroying inflater_ needs its
// destructor.
ZipEntryReader::~ZipEntryReader() = default;

// Records the error so that each later read returns it again instead of continuing from a
// half-advanced state.
std::unexpected<std::string> ZipEntryReader::fail(std::string error) {
  error_ = error;
  return std::unexpected(std::move(error));
}

// Returns 0 at the verified end, but also for an empty buffer while data is left. A zero-size
// entry goes straight to finish on its first read, so its stream and CRC are checked too.
std::expected<std::size_t, std::string> ZipEntryReader::read(std::span<std::byte> out) {
  if (error_) return std::unexpected(*error_);
  if (done_) return 0;
  if (produced_ == size_) {
    if (auto r = finish(); !r) return std::unexpected(r.error());
    return 0;
  }
  if (out.empty()) return 0;
  return method_ == static_cast<std::uint16_t>(ZipMethod::stored) ? read_stored(out) : read_deflated(out);
}

std::expected<std::size_t, std::string> ZipEntryReader::read_stored(std::span<std::byte> out) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - produced_));
  if (auto r = source_->read_at(data_offset_ + produced_, out.first(n)); !r) return fail(r.error());
  // crc32_z takes a size_t length, so a large buffer needs no splitting.
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), n));
  produced_ += n;
  return n;
}

std::expected<std::size_t, std::string> ZipEntryReader::read_deflated(std::span<std::byte> out) {
  z_stream& z = inflater_->stream;
  // At most the caller's buffer and never past the declared size.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({out.size(), size_ - produced_, 1u << 30}));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(want);
  // One inflate call may stop early for lack of input, so step repeats until the output is full or
  // the stream ends. Success therefore always yields at least one byte.
  while (z.avail_out > 0 && !inflater_->ended) {
    if (auto r = step(); !r) return std::unexpected(r.error());
  }
  const std::size_t n = want - z.avail_out;
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), n));
  produced_ += n;
  // Compares after adding this call's bytes, so a stream that ends exactly at the declared size
  // passes and is left to finish.
  if (inflater_->ended && produced_ < size_) return fail("entry " + label_ + " is shorter than its declared size");
  return n;
}

// One inflate call into the output already set up, after handing the inflater the next chunk of compressed
// data when it has none left (the entry's compressed size bounds the input). zlib may still hold output
// when its input is used up, so running out of input is only an error when no progress is possible.
std::expected<void, std::string> ZipEntryReader::step() {
  z_stream& z = inflater_->stream;
  // Refilling only when zlib has used all its input is needed because the chunk buffer is
  // overwritten in place.
  if (z.avail_in == 0 && consumed_ < compressed_size_) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(inflater_->input.size(), compressed_size_ - consumed_));
    auto* input = reinterpret_cast<char*>(inflater_->input.data());
    if (auto r = source_->read_at(data_offset_ + consumed_, as_bytes(input, chunk)); !r) return fail(r.error());
    consumed_ += chunk;
    z.next_in = inflater_->input.data();
    z.avail_in = static_cast<uInt>(chunk);
  }
  const int rc = inflate(&z, Z_NO_FLUSH);
  if (rc == Z_STREAM_END) {
    inflater_->ended = true;
  } else if (rc == Z_BUF_ERROR && z.avail_in == 0) {
    return fail("entry " + label_ + " is truncated");
  } else if (rc != Z_OK) {
    return fail("corrupt deflate data in entry " + label_);
  }
  return {};
}

// Called once the declared size has been handed out: the deflate stream must end here and the CRC match.
std::expected<void, std::string> ZipEntryReader::finish() {
  if (inflater_) {
    z_stream& z = inflater_->stream;
    // One spare byte of output lets zlib reach its end marker, or shows that more data follows.
    // The byte is never added to the CRC.
    Bytef probe = 0;
    while (!inflater_->ended) {
      z.next_out = &probe;
      z.avail_out = 1;
      if (auto r = step(); !r) return r;
      // Tested after step even if the stream has just ended, so an extra byte that arrives
      // together with the end marker is still caught.
      if (z.avail_out == 0) return fail("entry " + label_ + " is larger than its declared size");
    }
  }
  if (crc_ != expected_crc_) return fail("CRC mismatch in entry " + label_);
  // Set only after every check has passed; from here on read returns 0 without repeating them.
  done_ = true;
  return {};
}

}  // namespace nuvrel
