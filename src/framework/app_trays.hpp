#pragma once
// The tray icons the application shows: the configured one until a tray of its identifier takes
// its place, and those it made, with their icon-event listeners. Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "framework/backend.hpp"

namespace tarn {

class AppTrays {
 public:
  using Listener = std::function<void(const TrayIconEvent&)>;

  // Shows the configured tray, unless a tray of its identifier is shown already. Nobody waits
  // for it: an icon the platform refuses is simply not there, and a tray the application makes
  // with its identifier asks again.
  void show_configured(Backend& backend, const std::optional<TraySettings>& configured);
  // Shows a tray the application makes. The configured tray of the same identifier becomes
  // this one: it keeps the configured image, title and tooltip where `settings` has none.
  // Another tray of an identifier already made is an error; so is the platform's refusal, and
  // nothing is kept then.
  Result<void> create(Backend& backend, TraySettings& settings, Listener listener);
  bool made(const std::string& id) const { return listeners_.count(id) > 0; }
  // The listener of tray `id`, if it has one.
  Listener listener(const std::string& id) const;

 private:
  std::optional<TraySettings> configured_;  // until a tray of its identifier takes its place
  std::map<std::string, Listener> listeners_;  // by the identifiers of the trays made
};

}  // namespace tarn
