#pragma once
// The web context every view of the shell shares, with the application's browser profile.

#include <webkit2/webkit2.h>

#include <string>

#include "framework/recovery_settings.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace tarn::gtk {

// The shell's web context: the browser profile of application `identifier`, its pages' memory
// limit (`settings`), the cache model and spell checking. Its sandbox is set by the caller, before
// any view exists. Main thread.
GObjectPtr<WebKitWebContext> make_web_context(const RecoverySettings& settings,
                                              const std::string& identifier);

}  // namespace tarn::gtk
