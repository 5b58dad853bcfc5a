// An in-memory application for command tests: a chosen data folder and executable path, recorded events,
// and an executor that queues tasks until the test runs them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.h"

namespace nuvrel::testing {

class QueueExecutor final : public Executor {
 public:
  void spawn(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  // Runs the queued tasks (and any they queue) in order; returns how many ran.
  std::size_t run_all() {
    std::size_t ran = 0;
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      task();
      ++ran;
    }
    return ran;
  }

 private:
  std::vector<std::function<void()>> tasks_;
};

class FakeApp final : public AppHandle {
 public:
  std::expected<std::filesystem::path, std::string> data_dir = std::unexpected(std::string("no data folder"));
  std::expected<std::filesystem::path, std::string> exe = std::unexpected(std::string("no executable"));
  mutable std::vector<std::pair<std::string, std::string>> events;
  mutable QueueExecutor queue;

  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir; }
  std::expected<std::filesystem::path, std::string> executable_path() const override { return exe; }
  void emit(std::string_view event, std::string_view payload) const override {
    events.emplace_back(std::string(event), std::string(payload));
  }
  Executor& executor() const override { return queue; }
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() /
                    ("nuvrel-test-" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace nuvrel::testing
