// The ZIP reader over arbitrary bytes held in memory: open, list, check, stream and read whole every
// entry. Checks that no read hands out more than the caller's buffer or the entry's declared size, that a
// read that completes gave exactly the declared size, that a failed reader keeps failing, and that the
// bytes used in place give what the same bytes copied out give.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "logcore/zip.h"

namespace {

using namespace nuvrel;

// Overlapping entries can name the same highly compressed data many times; bound the work per input.
constexpr std::size_t MAX_ENTRIES = 64;
constexpr std::uint64_t MAX_STREAMED = 64u << 20;
constexpr std::uint64_t MAX_WHOLE = 1u << 20;
// A source that copies out what it reads, as a file source does: the archive cannot use its bytes in
// place, so opening the same bytes through it takes the other path, whose results must be the same.
class CopyingSource final : public ZipSource {
 public:
  explicit CopyingSource(std::string_view bytes) : inner_(memory_zip_source(bytes)) {}
  std::uint64_t size() const override { return inner_->size(); }
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::byte> out) override {
    return inner_->read_at(offset, out);
  }

 private:
  std::unique_ptr<ZipSource> inner_;
};

// Uneven buffer sizes reach the partial-read paths.
constexpr std::array<std::size_t, 4> CHUNKS = {4096, 1, 65536, 13};

void stream_entry(ZipArchive& archive, std::size_t index, std::uint64_t& budget) {
  const ZipEntry& entry = archive.entries()[index];
  auto reader = archive.open_entry(index);
  if (!reader) return;
  FUZZ_CHECK(reader->size() == entry.uncompressed_size);
  std::vector<std::byte> buffer(CHUNKS[2]);
  std::uint64_t total = 0;
  for (std::size_t call = 0;; ++call) {
    const std::size_t chunk = CHUNKS[call % CHUNKS.size()];
    auto n = reader->read(std::span(buffer).first(chunk));
    if (!n) {
      FUZZ_CHECK(!reader->read(std::span(buffer).first(chunk)));  // a failed reader stays failed
      return;
    }
    FUZZ_CHECK(*n <= chunk);
    total += *n;
    budget -= std::min<std::uint64_t>(budget, *n);
    FUZZ_CHECK(total <= entry.uncompressed_size);
    if (*n == 0) {
      FUZZ_CHECK(total == entry.uncompressed_size);
      auto again = reader->read(std::span(buffer).first(chunk));
      FUZZ_CHECK(again && *again == 0);
      return;
    }
    if (budget == 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto archive = ZipArchive::open(memory_zip_source(bytes));
  auto copied = ZipArchive::open(std::make_unique<CopyingSource>(bytes));
  FUZZ_CHECK(archive.has_value() == copied.has_value());
  if (!archive) {
    FUZZ_CHECK(!archive.error().empty());
    FUZZ_CHECK(archive.error() == copied.error());
    return 0;
  }
  FUZZ_CHECK(archive->entries().size() == copied->entries().size());
  std::uint64_t budget = MAX_STREAMED;
  const std::size_t count = std::min(archive->entries().size(), MAX_ENTRIES);
  for (std::size_t i = 0; i < count; ++i) {
    const ZipEntry& entry = archive->entries()[i];
    FUZZ_CHECK(entry.name == copied->entries()[i].name);
    FUZZ_CHECK(archive->find(entry.name).value_or(count) <= i);
    const auto check = archive->check_entry(i);
    FUZZ_CHECK(check == copied->check_entry(i));
    const bool checked = check.has_value();
    if (budget > 0) stream_entry(*archive, i, budget);
    auto whole = archive->read_entry(i, MAX_WHOLE);
    FUZZ_CHECK(whole == copied->read_entry(i, MAX_WHOLE));
    if (whole) {
      FUZZ_CHECK(checked);
      FUZZ_CHECK(whole->size() == entry.uncompressed_size);
    } else {
      FUZZ_CHECK(whole.error().find('\n') == std::string::npos);
    }
  }
  return 0;
}
