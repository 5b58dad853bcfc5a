// A small ZIP reader on zlib: the central directory (with ZIP64 records), a check of each entry's local
// header, and streamed reading of stored and deflated entries with the CRC checked at the end. Used for mod
// jars and the update package.
//
// Built for hostile input: any byte sequence gives either a result or a one-line error text. No read
// leaves the bounds of the source, memory stays bounded by `ZipLimits` and the source's size, and no entry
// yields more bytes than its declared uncompressed size.
//
// Ownership: a `ZipArchive` owns its source and its central directory; entry names are views into that
// directory (into the source's bytes when the source is held in memory) and live as long as the archive.
// A `ZipEntryReader` borrows its archive's source and must not outlive the archive. Thread safety: none;
// one archive and its readers belong to one thread at a time (the file source keeps a read-ahead window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

// Positional reads of a fixed-size byte sequence.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` with the bytes at `offset`. Error (one line) when the range is not wholly inside the
  // source or the read fails; `out` is then unspecified.
  virtual std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) = 0;
  // All size() bytes when the source holds them in memory for its whole life, so that the archive reads
  // them in place instead of copying them out; null otherwise.
  virtual const std::byte* memory() const { return nullptr; }
};

// A source over bytes that the caller keeps alive for as long as the source.
std::unique_ptr<ZipSource> memory_zip_source(std::span<const std::byte> bytes);
std::unique_ptr<ZipSource> memory_zip_source(std::string_view bytes);

// Opens a regular file (after following links) for reading through the platform's file layer. Anything
// else is refused without blocking the caller. Errors: the file layer's ("Is a directory", "not a regular
// file", the system's text for the failure).
std::expected<std::unique_ptr<ZipSource>, std::string> file_zip_source(const std::filesystem::path& path);

// Memory that holds one whole file at a time, kept from one file to the next: reading the next file then
// fills pages that are already mapped instead of faulting in fresh ones. It grows to the largest file it
// held, in whole 2 MiB pages, and is released with it. One owner at a time.
class ZipFileBuffer {
 public:
  // Room for `size` bytes; the contents are unspecified. Previous views are invalidated.
  std::span<std::byte> room(std::size_t size);

 private:
  static constexpr std::size_t HUGE_PAGE = 2u << 20;
  struct Free {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{HUGE_PAGE}); }
  };
  std::unique_ptr<std::byte[], Free> bytes_;
  std::size_t capacity_ = 0;
};

// Opens a file as `file_zip_source` does. A file of at most `max_buffered` bytes is read whole into
// `buffer` with one read, and the source returned reads that memory: the buffer must outlive it and serve
// nothing else meanwhile. A larger file gets `file_zip_source`'s windowed reads. Errors: those of
// `file_zip_source`, or the read's ("unexpected end of file" when the file shrank since it was opened).
std::expected<std::unique_ptr<ZipSource>, std::string> buffered_file_zip_source(const std::filesystem::path& path,
                                                                                ZipFileBuffer& buffer,
                                                                                std::uint64_t max_buffered);

enum class ZipMethod : std::uint16_t { stored = 0, deflated = 8 };

struct ZipEntry {
  std::string_view name;  // raw bytes as stored; a view into the archive's central directory
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // only stored (0) and deflated (8) can be read
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;

  bool is_encrypted() const { return (flags & 1u) != 0; }
};

struct ZipLimits {
  // The central directory is read into memory whole; a larger one is refused.
  std::uint64_t max_central_directory = 256u << 20;
};

class ZipEntryReader;

class ZipArchive {
 public:
  // Reads the end-of-central-directory record (and its ZIP64 form) and the whole central directory.
  // Errors, the first fault found: "not a ZIP archive (no end of central directory record)", "split
  // archives are not supported", "damaged ZIP64 end of central directory record", "central directory lies
  // outside the archive", "central directory is too large", "central directory is truncated", "damaged
  // central directory record", "entry '<name>' lacks its ZIP64 extra field", or a read error of the source.
  static std::expected<ZipArchive, std::string> open(std::unique_ptr<ZipSource> source, ZipLimits limits = {});

  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  // In the archive's own order.
  std::span<const ZipEntry> entries() const { return entries_; }

  // The index of the first entry named exactly `name` (bytes, case-sensitive).
  std::optional<std::size_t> find(std::string_view name) const;

  // The checks made when an entry is opened, without starting to read it: the method is stored or
  // deflated, the entry is not encrypted, its local header matches the central directory and its data lies
  // inside the source. Errors: "entry '<name>' uses unsupported compression method <n>", "... is
  // encrypted", "... is stored with differing sizes", "... has its local header outside the archive", "...
  // has a damaged local header", "... has its data outside the archive", or a read error of the source.
  // Precondition: index < entries().size().
  std::expected<void, std::string> check_entry(std::size_t index);

  // Checks the entry and starts a streamed read. Errors: those of `check_entry`, or "cannot start
  // inflating". Precondition: index < entries().size().
  std::expected<ZipEntryReader, std::string> open_entry(std::size_t index);

  // Reads a whole entry. An entry whose declared size exceeds `max_size` is refused before anything is
  // inflated ("entry '<name>' is larger than <max_size> bytes"); otherwise the errors of `open_entry` and of
  // `ZipEntryReader::read`.
  std::expected<std::string, std::string> read_entry(std::size_t index, std::uint64_t max_size);

 private:
  friend class ZipEntryReader;
  ZipArchive() = default;

  std::unique_ptr<ZipSource> source_;
  std::vector<char> directory_;  // owns the bytes that entry names view; empty for a source in memory
  std::vector<ZipEntry> entries_;
};

// Streams one entry. Each `read` inflates at most the caller's buffer and never past the declared size.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;
  ~ZipEntryReader();

  // The entry's declared uncompressed size.
  std::uint64_t size() const { return size_; }

  // Fills up to out.size() bytes and returns how many; 0 only when the entry is complete and its CRC has
  // been checked (or when `out` is empty), so a caller reads until 0. Errors: "CRC mismatch in entry
  // '<name>'", "entry '<name>' is shorter than its declared size", "entry '<name>' is larger than its
  // declared size", "entry '<name>' is truncated", "corrupt deflate data in entry '<name>'", or a read error
  // of the source. After an error every call fails again.
  std::expected<std::size_t, std::string> read(std::span<std::byte> out);

 private:
  friend class ZipArchive;
  struct Inflater;
  ZipEntryReader() = default;

  std::expected<std::size_t, std::string> read_stored(std::span<std::byte> out);
  std::expected<std::size_t, std::string> read_deflated(std::span<std::byte> out);
  std::expected<void, std::string> step();
  std::expected<void, std::string> finish();
  std::unexpected<std::string> fail(std::string error);

  ZipSource* source_ = nullptr;
  std::string label_;  // the entry's name as it appears in error texts
  std::uint16_t method_ = 0;
  std::uint64_t data_offset_ = 0;
  std::uint64_t compressed_size_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t expected_crc_ = 0;
  std::uint64_t consumed_ = 0;  // compressed bytes taken from the source
  std::uint64_t produced_ = 0;  // uncompressed bytes handed out
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::optional<std::string> error_;
  std::unique_ptr<Inflater> inflater_;
};

// An entry name as it may appear in a one-line error text: quoted, control characters and invalid UTF-8
// replaced, cut to a readable length.
std::string zip_name_for_error(std::string_view name);

}  // namespace nuvrel
