#pragma once
// GObject signals connected to C++ callables. The callable takes the signal's own parameters
// (the instance first, without the trailing user data) and is owned by the signal's closure:
// GLib frees it when the handler is disconnected or its instance goes, whichever comes first.
//
//   connect_signal(instance, "signal", handler)   the handler lives as long as the instance;
//                                                 for handlers that capture only what they own
//   connect_signal_while(instance, "signal", owner, handler)
//                                                 also disconnected when `owner` goes
//   SignalScope::connect(instance, "signal", ...) disconnected when the scope goes: for
//                                                 handlers that reach an object by a raw pointer
//
// All of it on the main thread, as every signal of the backend is emitted there.

#include <glib-object.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarn::gtk {

enum class SignalOrder { before_default, after_default };

namespace signal_detail {

template <class F, class Call>
struct Thunk;

template <class F, class R, class C, class... Args>
struct Thunk<F, R (C::*)(Args...) const> {
  static R call(Args... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
};

template <class F, class R, class C, class... Args>
struct Thunk<F, R (C::*)(Args...)> {
  static R call(Args... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
};

// A floating closure that owns `handler` and deletes it when GLib finalizes the closure.
template <class F>
GClosure* closure_of(F&& handler) {
  using Handler = std::decay_t<F>;
  return g_cclosure_new(G_CALLBACK((&Thunk<Handler, decltype(&Handler::operator())>::call)),
                        new Handler(std::forward<F>(handler)),
                        [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); });
}

}  // namespace signal_detail

// Connects `handler` to `signal` of `instance`; returns the handler's id.
template <class F>
gulong connect_signal(gpointer instance, const char* signal, F&& handler,
                      SignalOrder order = SignalOrder::before_default) {
  return g_signal_connect_closure(instance, signal,
                                  signal_detail::closure_of(std::forward<F>(handler)),
                                  order == SignalOrder::after_default);
}

// As connect_signal, and the handler goes when `owner` (a GObject) is disposed, as with
// g_signal_connect_object.
template <class F>
gulong connect_signal_while(gpointer instance, const char* signal, gpointer owner, F&& handler) {
  GClosure* closure = signal_detail::closure_of(std::forward<F>(handler));
  g_object_watch_closure(G_OBJECT(owner), closure);
  return g_signal_connect_closure(instance, signal, closure, FALSE);
}

// Handlers that reach their owner by a raw pointer: the owner keeps a scope, and the scope
// disconnects every handler still connected when it goes (or when told to). An instance that
// went first took its handlers with it, which the scope tells without touching it.
class SignalScope {
 public:
  SignalScope() = default;
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  ~SignalScope() { disconnect_all(); }

  template <class F>
  void connect(gpointer instance, const char* signal, F&& handler,
               SignalOrder order = SignalOrder::before_default) {
    keep(instance, connect_signal(instance, signal, std::forward<F>(handler), order));
  }

  // `method` of `object` handles the signal, with the signal's parameters (without the user
  // data); with `target`, that comes first: the record the instance belongs to.
  template <class Object, class R, class... Args>
  void connect(gpointer instance, const char* signal, Object* object, R (Object::*method)(Args...),
               SignalOrder order = SignalOrder::before_default) {
    connect(
        instance, signal, [object, method](Args... args) { return (object->*method)(args...); },
        order);
  }
  template <class Object, class Target, class R, class... Args>
  void connect(gpointer instance, const char* signal, Object* object,
               R (Object::*method)(Target&, Args...), Target& target,
               SignalOrder order = SignalOrder::before_default) {
    connect(
        instance, signal,
        [object, method, to = &target](Args... args) { return (object->*method)(*to, args...); },
        order);
  }

  void disconnect_all() {
    for (auto& connection : connections_) connection->disconnect();
    connections_.clear();
  }

 private:
  struct Connection {
    GWeakRef instance;
    gulong handler = 0;

    Connection(gpointer object, gulong id) : handler(id) { g_weak_ref_init(&instance, object); }
    ~Connection() { g_weak_ref_clear(&instance); }
    // Still connected, and its instance alive: a strong reference to it, else nullptr.
    GObject* live() {
      GObject* object = static_cast<GObject*>(g_weak_ref_get(&instance));
      if (object && !g_signal_handler_is_connected(object, handler)) {
        g_object_unref(object);
        return nullptr;
      }
      return object;
    }
    void disconnect() {
      if (GObject* object = live()) {
        g_signal_handler_disconnect(object, handler);
        g_object_unref(object);
      }
    }
  };

  void keep(gpointer instance, gulong handler) {
    // Handlers of instances that are gone are dropped now and then, so that a scope that lives
    // long (the backend's, a window's) does not grow with every short-lived instance.
    if (connections_.size() >= prune_at_) {
      std::erase_if(connections_, [](auto& connection) {
        GObject* object = connection->live();
        if (object) g_object_unref(object);
        return object == nullptr;
      });
      prune_at_ = std::max<std::size_t>(64, connections_.size() * 2);
    }
    connections_.push_back(std::make_unique<Connection>(instance, handler));
  }

  std::vector<std::unique_ptr<Connection>> connections_;
  std::size_t prune_at_ = 64;
};

}  // namespace tarn::gtk
