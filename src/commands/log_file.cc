#include "commands/log_file.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "logcore/text.h"
#include "platform/file.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

bool has_gz_extension(std::string_view path) {
  const std::string name = fs::path(path).filename().native();
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension.size() == 2 && ascii_lower(extension[0]) == 'g' && ascii_lower(extension[1]) == 'z';
}

// Where `bytes` can be cut so that no character, and no maximal invalid subsequence, spans the cut: before
// the last byte of the final three that can start a sequence. Every such subsequence starts at a byte of
// that kind or ends before one, and none is longer than four bytes.
std::size_t safe_cut(std::string_view bytes) {
  const std::size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
  for (std::size_t i = bytes.size(); i > from; --i) {
    if (static_cast<unsigned char>(bytes[i - 1]) >= 0xC0) return i - 1;
  }
  return bytes.size();
}

}  // namespace

struct LogFileReader::State {
  std::string path;
  platform::InputFile file;
  std::size_t block;
  std::string carry;  // bytes after the last safe cut, put before the next block
  bool ended = false;

  // Plain text only.
  bool byte_order_mark_checked = false;
  bool byte_order_mark_removed = false;
  // Gzip only.
  std::unique_ptr<z_stream, int (*)(z_stream*)> stream{nullptr, inflateEnd};
  std::vector<char> compressed;  // the 32 KiB read buffer
  bool input_ended = false;
  bool invalid_utf8 = false;

  State(std::string p, platform::InputFile f, std::size_t b) : path(std::move(p)), file(std::move(f)), block(b) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  struct Raw final : RawText {
    explicit Raw(const State& s) : state(s) {}
    std::uint64_t start() const override { return state.byte_order_mark_removed ? 3 : 0; }
    std::uint64_t size() const override { return state.file.size(); }
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<char> out) const override {
      auto got = state.file.read_some_at(offset, out);
      if (!got) return state.read_error(got.error());
      return *got;
    }
    const State& state;
  };
  const Raw raw{*this};

  std::unexpected<std::string> read_error(const std::string& cause) const {
    return std::unexpected(path + ": " + cause);
  }
  std::unexpected<std::string> gzip_error(const std::string& cause) const {
    return std::unexpected(path + ": invalid gzip: " + cause);
  }

  // Puts the carried bytes at the end of `out` and lets `fill` write up to one block straight behind them;
  // `fill` returns how many bytes it wrote. Text is never copied from a block buffer into `out`.
  template <typename Fill>
  void append_block(std::string& out, Fill fill) {
    const std::size_t from = out.size();
    const std::size_t carried = carry.size();
    out.resize_and_overwrite(from + carried + block, [&](char* data, std::size_t) {
      std::copy(carry.begin(), carry.end(), data + from);
      return from + carried + fill(std::span<char>(data + from + carried, block));
    });
    carry.clear();
  }

  // Cuts the bytes of `out` from `from` on at their last safe cut (at the end of the text: after the last
  // byte), keeps what follows as the next carry, and tells whether the bytes left are valid UTF-8.
  bool settle(std::string& out, std::size_t from, bool at_end) {
    const std::string_view bytes = std::string_view(out).substr(from);
    const std::size_t cut = at_end ? bytes.size() : safe_cut(bytes);
    carry.assign(bytes.substr(cut));
    out.resize(from + cut);
    return is_valid_utf8(std::string_view(out).substr(from));
  }

  std::expected<bool, std::string> next_plain(std::string& out) {
    const std::size_t start = out.size();
    // The first call reads until three bytes of text decide about a byte-order mark.
    do {
      const std::size_t from = out.size();
      std::expected<std::size_t, std::string> got = 0;
      append_block(out, [&](std::span<char> room) {
        got = file.read(room);
        return got ? *got : 0;
      });
      if (!got) {
        out.resize(from);
        return read_error(got.error());
      }
      ended = *got == 0;
      // Valid text, the usual case, stays where it was read.
      if (!settle(out, from, ended)) {
        std::string decoded = decode_utf8_lossy(std::string_view(out).substr(from));
        out.resize(from);
        out.append(decoded);
      }
    } while (!byte_order_mark_checked && !ended && out.size() - start < 3);
    if (!byte_order_mark_checked) {
      byte_order_mark_checked = true;
      if (std::string_view(out).substr(start).starts_with("\xEF\xBB\xBF")) {
        out.erase(start, 3);
        byte_order_mark_removed = true;
      }
    }
    return !ended;
  }

  std::expected<bool, std::string> next_gzip(std::string& out) {
    z_stream& z = *stream;
    while (true) {
      if (z.avail_in == 0 && !input_ended) {
        std::expected<std::size_t, std::string> got =
            file.read(std::span<char>(compressed.data(), compressed.size()));
        if (!got) return read_error(got.error());
        input_ended = *got == 0;
        z.next_in = reinterpret_cast<Bytef*>(compressed.data());
        z.avail_in = static_cast<uInt>(*got);
      }
      const std::size_t from = out.size();
      int rc = Z_OK;
      std::size_t produced = 0;
      append_block(out, [&](std::span<char> room) {
        z.next_out = reinterpret_cast<Bytef*>(room.data());
        z.avail_out = static_cast<uInt>(room.size());
        rc = inflate(&z, Z_NO_FLUSH);
        produced = room.size() - z.avail_out;
        return produced;
      });
      const bool at_end = rc == Z_STREAM_END;
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && input_ended) {
        out.resize(from);
        return gzip_error("unexpected end of file");
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
        out.resize(from);
        if (rc == Z_MEM_ERROR) return gzip_error("out of memory");
        return gzip_error(z.msg ? z.msg : "corrupt deflate stream");
      }
      // After invalid text the member is still inflated to its end: a decoder error there is the one told.
      if (invalid_utf8 || !settle(out, from, at_end)) {
        invalid_utf8 = true;
        out.resize(from);
      }
      if (at_end) {
        ended = true;
        if (invalid_utf8) return gzip_error("stream did not contain valid UTF-8");
        return false;
      }
      if (produced > 0 && !invalid_utf8) return true;
    }
  }
};

LogFileReader::LogFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
LogFileReader::LogFileReader(LogFileReader&&) noexcept = default;
LogFileReader& LogFileReader::operator=(LogFileReader&&) noexcept = default;
LogFileReader::~LogFileReader() = default;

std::expected<LogFileReader, std::string> LogFileReader::open(std::string_view path, std::size_t block) {
  // Linux opens with shared access anyway, so a log the game still writes can be read.
  std::expected<platform::InputFile, std::string> file = platform::InputFile::open(fs::path(path));
  if (!file) return std::unexpected(std::string(path) + ": " + file.error());
  auto state = std::make_unique<State>(std::string(path), std::move(*file), std::max<std::size_t>(block, 1));
  if (has_gz_extension(path)) {
    constexpr std::size_t GZIP_READ = 32 * 1024;
    state->compressed.resize(GZIP_READ);
    auto* z = new z_stream{};
    // 16 + MAX_WBITS: gzip wrapper only (no zlib or raw deflate).
    if (inflateInit2(z, 16 + MAX_WBITS) != Z_OK) {
      delete z;
      return state->gzip_error("cannot start decoder");
    }
    state->stream = {z, [](z_stream* s) {
                       const int rc = inflateEnd(s);
                       delete s;
                       return rc;
                     }};
  }
  return LogFileReader(std::move(state));
}

std::expected<bool, std::string> LogFileReader::next(std::string& out) {
  if (state_->ended) return false;
  return state_->stream ? state_->next_gzip(out) : state_->next_plain(out);
}

const RawText* LogFileReader::raw_text() const { return state_->stream ? nullptr : &state_->raw; }

std::expected<std::string, std::string> read_log_file(std::string_view path) {
  std::expected<LogFileReader, std::string> reader = LogFileReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::string text;
  while (true) {
    std::expected<bool, std::string> more = reader->next(text);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return text;
  }
}

}  // namespace nuvrel
