/*
 * Workers share one queue under mutex_, sleep on wake_ until there is a task or a stop, and run
 * tasks outside the lock. Stopping has two stages: stopping_ lets the workers drain the queue and
 * leave, then joined_ makes spawn() drop what comes later.
 */
#include "framework/thread_pool.hpp"

#include <pthread.h>

#include <string>

#include "framework/panic.hpp"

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
  stop();
}

void ThreadPool::stop() {
  std::lock_guard joining(stop_mutex_);
  for (const auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) panic("a thread pool stopped by its own worker");
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Declared before the lock so that it is destroyed after the unlock: a dropped task's destructor
  // may then call spawn() without deadlock.
  std::deque<std::function<void()>> left;  // spawned after the last worker looked
  std::lock_guard lock(mutex_);
  joined_ = true;
  left.swap(tasks_);
}

void ThreadPool::spawn(std::function<void()> task) {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    if (joined_) {
      dropped = std::move(task);  // goes once the lock is released
      return;
    }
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
      // The queue is empty here only when stopping; queued tasks still run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tarn
