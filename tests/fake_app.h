// An in-memory application for command tests: a chosen data folder and executable path, recorded events
// and exit requests, an optional update channel and free-space answer, and an executor that queues tasks
// until the test runs them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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
  mutable std::vector<int> exit_requests;
  std::optional<std::expected<std::uint64_t, std::string>> free_space;  // none: the platform's answer
  std::optional<UpdateChannel> channel;                                 // none: the build's

  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir; }
  std::expected<std::filesystem::path, std::string> executable_path() const override { return exe; }
  void emit(std::string_view event, std::string_view payload) const override {
    events.emplace_back(std::string(event), std::string(payload));
  }
  Executor& executor() const override { return queue; }
  void request_exit(int code) const override { exit_requests.push_back(code); }
  std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& folder) const override {
    return free_space ? *free_space : AppHandle::free_disk_space(folder);
  }
  const UpdateChannel& update_channel() const override { return channel ? *channel : AppHandle::update_channel(); }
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
