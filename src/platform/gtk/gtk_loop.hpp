#pragma once
// The main thread and the tasks queued for it from any thread, run from the GLib main loop
// (gtk_loop.cpp). Mixed into the backend, which closes it when the loop ends.

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/backend.hpp"

namespace tarn::gtk {

class GtkLoop : public virtual LoopBackend {
 public:
  bool post(std::function<void()> task) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool is_main_thread() const override;

 protected:
  // The calling thread is the main thread from now on.
  void take_main_thread() { main_thread_ = std::this_thread::get_id(); }
  // Later posts fail; the tasks still queued are dropped, outside the lock.
  void close_loop();

 private:
  static gboolean drain_posted(gpointer self);

  std::thread::id main_thread_;
  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  bool closed_ = false;
};

}  // namespace tarn::gtk
