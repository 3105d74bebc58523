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

std::string page_script(const char* file) {
  std::string text = resource_text((std::string("/tarn/") + file).c_str());
  // The comments are for whoever reads the file; the page need not parse them.
  std::size_t start = 0;
  while (text.compare(start, 2, "//") == 0 || text.compare(start, 1, "\n") == 0) {
    const auto line_end = text.find('\n', start);
    start = line_end == std::string::npos ? text.size() : line_end + 1;
  }
  text.erase(0, start);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace tarn::gtk
