/*
 * Tracks the configured tray until it is taken over, and the trays made by their listeners: an
 * entry, even one holding an empty listener, marks its identifier as taken.
 */
#include "framework/app_trays.hpp"

namespace tarn {

void AppTrays::show_configured(Backend& backend, const std::optional<TraySettings>& configured) {
  if (!configured || made(configured->id)) return;
  // Kept whatever the backend answers, so a later create can still inherit from a refused icon.
  configured_ = configured;
  (void)backend.set_tray(*configured_);
}

Result<void> AppTrays::create(Backend& backend, TraySettings& settings, Listener listener) {
  if (made(settings.id)) {
    return Error{"a tray icon with the identifier `" + settings.id + "` exists"};
  }
  const bool takes_place = configured_ && configured_->id == settings.id;
  if (takes_place) {
    if (!settings.icon) {
      settings.icon = configured_->icon;
      // The flag describes the image, so it is inherited only together with it.
      settings.icon_as_template = configured_->icon_as_template;
    }
    if (!settings.title) settings.title = configured_->title;
    if (!settings.tooltip) settings.tooltip = configured_->tooltip;
  }
  if (auto shown = backend.set_tray(settings); !shown) return shown.error();
  // Changed only after the backend accepts, so a refused create can be repeated.
  if (takes_place) configured_.reset();
  listeners_[settings.id] = std::move(listener);
  return {};
}

AppTrays::Listener AppTrays::listener(const std::string& id) const {
  const auto found = listeners_.find(id);
  return found == listeners_.end() ? Listener{} : found->second;
}

}  // namespace tarn
