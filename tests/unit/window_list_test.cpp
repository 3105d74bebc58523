// The application's windows and their roles: what a window a page opened may do is its opener's.

#include <gtest/gtest.h>

#include "framework/window_list.hpp"

namespace tarn {
namespace {

TEST(WindowList, AWindowAPageOpenedHoldsNoGrantAndIsJudgedByTheConfiguredWindowBehindIt) {
  WindowList windows;
  windows.add_configured("main");
  windows.add_configured("popup-2");  // a configured window may carry such a label
  const std::vector<std::string> configured = {"main", "popup-2"};

  const auto first = windows.add_opened_by_page("main", configured);
  const auto second = windows.add_opened_by_page(first, configured);  // opened by the first
  EXPECT_EQ(first, "popup-1");
  EXPECT_EQ(second, "popup-3");  // never a configured window's label

  struct Case {
    std::string label;
    bool holds_grants;
    std::string judged_as;
  };
  for (const auto& c : std::vector<Case>{{"main", true, "main"},
                                         {"popup-2", true, "popup-2"},
                                         {first, false, "main"},
                                         {second, false, "main"},
                                         {"unknown", true, "unknown"}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(windows.holds_grants(c.label), c.holds_grants);
    EXPECT_EQ(windows.judged_as(c.label), c.judged_as);
  }
  EXPECT_EQ(windows.configured(), (std::vector<std::string>{"main", "popup-2"}));
  EXPECT_EQ(windows.all(), (std::vector<std::string>{"main", "popup-2", first, second}));
  EXPECT_EQ(windows.opened_by_pages(), 2u);

  // A label goes with its window and is not given again.
  windows.remove(first);
  EXPECT_FALSE(windows.find(first));
  EXPECT_EQ(windows.judged_as(second), "main");
  EXPECT_EQ(windows.add_opened_by_page("main", configured), "popup-4");
}

}  // namespace
}  // namespace tarn
