#pragma once
// Files compiled into the program (src/platform/gtk/resources), read without a display, so that
// the unit tests see the same texts the program shows.

#include <string>

namespace tarn::gtk {

// The offline page's markup with its "{{name}}" placeholders unfilled. Any thread.
std::string offline_page_template();

// One of the scripts the shell runs in pages (e.g. "bridge-relay.js"), without the comment lines
// it opens with, its placeholders unfilled. Any thread.
std::string page_script(const char* file);

}  // namespace tarn::gtk
