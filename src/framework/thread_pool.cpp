#include "framework/thread_pool.hpp"

#include <pthread.h>

#include <string>

namespace tarn {

ThreadPool::ThreadPool(unsigned workers, const char* name) {
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this, thread_name = std::string(name)] {
      pthread_setname_np(pthread_self(), thread_name.c_str());
      work();
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tarn
