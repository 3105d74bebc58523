#pragma once
// GLib objects on the updater's worker threads: owned references, and a main context of the
// thread's own, so that what a blocking call waits on is dispatched there and never on the main
// thread's context.

#include <glib-object.h>

#include <memory>

namespace tarn {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

// Pushed as the thread's default context for the object's lifetime.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

}  // namespace tarn
