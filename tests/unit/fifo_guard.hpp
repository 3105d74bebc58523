#pragma once
// A FIFO for code that must never wait on one, and a way out if it does: opening a FIFO the plain
// way waits for the other end for ever. Should the test still be inside the guarded code after a
// long while, the guard comes by as the other end (a reader that stays, a writer that leaves at
// once), so that the test goes on and fails instead of hanging the whole run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tarn::testing {

class FifoGuard {
 public:
  explicit FifoGuard(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path_ << " failed";
    watcher_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // Only ever waited out when the code under test blocks.
      if (done_changed_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) return;
      rescued_ = true;
      reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    });
  }
  ~FifoGuard() {
    release();
    if (reader_ >= 0) ::close(reader_);
  }
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;

  // Ends the watch; whether the guarded code had to be let out of the FIFO.
  bool release() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    return rescued_;
  }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool rescued_ = false;
  int reader_ = -1;
  std::thread watcher_;
};

}  // namespace tarn::testing
