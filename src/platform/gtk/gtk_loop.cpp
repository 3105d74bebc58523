// Tasks posted from any thread for the main thread: queued under a lock, and run from one idle
// source while there are any.

#include "platform/gtk/gtk_loop.hpp"

#include <algorithm>

namespace tarn::gtk {

// A post that finds the queue empty adds the idle source; later ones join the batch that source
// will take, so three posts in a row need one wake-up. Returns false once the loop is closed.
bool GtkLoop::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(post_mutex_);
    if (closed_) return false;
    wake = posted_.empty();
    posted_.push_back(std::move(task));
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::drain_posted, this, nullptr);
  return true;
}

bool GtkLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(post_mutex_);
    if (closed_) return false;
  }
  using Task = std::function<void()>;
  // GLib owns the heap-allocated task and deletes it when the source goes, after its single run; a
  // negative delay counts as 0.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  return true;
}

gboolean GtkLoop::drain_posted(gpointer data) {
  auto* self = static_cast<GtkLoop*>(data);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(self->post_mutex_);
    // Swapping the queue out lets tasks run unlocked, so one may post again; that post finds the
    // queue empty and adds a new source.
    tasks.swap(self->posted_);
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

bool GtkLoop::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void GtkLoop::close_loop() {
  // Declared before the lock, so the dropped tasks are destroyed after its release.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(post_mutex_);
  closed_ = true;
  dropped.swap(posted_);
}

}  // namespace tarn::gtk
