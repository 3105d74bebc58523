#pragma once
// The async runtime: a few worker threads that run command tasks.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn {

class ThreadPool {
 public:
  // `name` names the worker threads (at most 15 characters).
  explicit ThreadPool(unsigned workers, const char* name = "tarn-runtime");
  ~ThreadPool();  // stop()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Finishes the queued tasks and joins the workers; later tasks are dropped. Called from one
  // of its own workers it panics: that worker would wait for itself.
  void stop();
  void spawn(std::function<void()> task);
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool joined_ = false;  // stopped: tasks spawned now are dropped
  std::mutex stop_mutex_;  // one stop() joins, a second waits for it
  std::vector<std::thread> threads_;
};

}  // namespace tarn
