#include "platform/gtk/gtk_resources.hpp"

#include <gio/gio.h>

#include "framework/panic.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "tarn_resources.h"

namespace tarn::gtk {
namespace {

// A file missing from the program is a fault of its build, never of the machine it runs on.
std::string resource_text(const char* path) {
  ErrorSlot error;
  GBytes* bytes = g_resource_lookup_data(tarn_resources_get_resource(), path,
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
  if (!bytes) {
    panic(std::string("The program lacks its resource ") + path + ": " +
          error.message("not found"));
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace

std::string offline_page_template() {
  return resource_text("/tarn/offline.html");
}

}  // namespace tarn::gtk
