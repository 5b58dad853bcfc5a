// Raw log bytes in memory, read at offsets as the workers read a plain file.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "logcore/log_stream.h"

namespace nuvrel::test_raw {

// Serves a string held in memory through RawText. read_at takes offsets from the first byte of the
// string, not from start_, which is only reported, and it counts each call so that a test can see
// how often its text was read.
class MemoryRawText final : public RawText {
 public:
  MemoryRawText(std::string bytes, std::uint64_t start) : bytes_(std::move(bytes)), start_(start) {}
  std::uint64_t start() const override { return start_; }
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t reads() const { return reads_; }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<char> out) const override {
    ++reads_;
    // Past the end nothing is read, and the subtraction below cannot wrap.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
  std::uint64_t start_;
  // Mutable because read_at is const.
  mutable std::atomic<std::size_t> reads_ = 0;
};

}  // namespace nuvrel::test_raw
