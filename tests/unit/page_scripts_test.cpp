// The scripts the shell runs in pages, as the program holds them: each is compiled in, starts
// with its code (the comments it opens with left out) and names each of its markers exactly
// once, where the shell fills it in (a second one would reach the page unfilled). What the
// scripts do is tested in node (tests/page_scripts).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gtk/gtk_resources.hpp"

namespace tarn {
namespace {

std::size_t count_of(const std::string& text, const std::string& marker) {
  std::size_t count = 0;
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    ++count;
  }
  return count;
}

TEST(PageScripts, EachIsInTheProgramWithItsMarkersOnce) {
  struct Case {
    const char* file;
    std::vector<std::string> markers;
  };
  const Case cases[] = {
      {"bridge-relay.js", {"__ORIGIN__", "__MAX__"}},
      {"bridge-primitive.js", {"__ORIGIN__"}},
      {"bridge-token-handoff.js", {"__NAME__", "__TOKEN__"}},
      {"bridge-event.js", {"__ORIGIN__", "__EVENT__", "__PAYLOAD__"}},
      {"notification-request.js", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string script = gtk::page_script(c.file);
    ASSERT_FALSE(script.empty());
    EXPECT_TRUE(script.starts_with("(function")) << script.substr(0, 40);
    for (const auto& marker : c.markers) EXPECT_EQ(count_of(script, marker), 1u) << marker;
    // A marker of another script would reach the page as it is.
    for (const char* other :
         {"__ORIGIN__", "__MAX__", "__NAME__", "__TOKEN__", "__EVENT__", "__PAYLOAD__"}) {
      if (std::find(c.markers.begin(), c.markers.end(), other) == c.markers.end()) {
        EXPECT_EQ(count_of(script, other), 0u) << other;
      }
    }
  }
}

}  // namespace
}  // namespace tarn
