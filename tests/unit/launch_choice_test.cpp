// The launcher's two decisions: which command lines it hands to a running instance itself (the
// rest go to the shell proper, which answers options), and where it looks for the shell proper.

#include "launcher/launch_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::launcher {
namespace {

using Strings = std::vector<std::string>;

TEST(LaunchChoice, OnlyLinksAndEmptyLaunchesAreHandedOverByTheLauncher) {
  const struct {
    Strings arguments;
    LaunchChoice choice;
  } cases[] = {
      {{"/usr/bin/tarn-desktop"}, LaunchChoice::forward_if_running},
      {{"/usr/bin/tarn-desktop", "tarn://jobs/42"}, LaunchChoice::forward_if_running},
      {{"tarn-desktop", "tarn://a", "https://example.com/b", "tarn://c"},
       LaunchChoice::forward_if_running},
      {{"tarn-desktop", ""}, LaunchChoice::forward_if_running},
      {{"tarn-desktop", "tarn://jobs/-1"}, LaunchChoice::forward_if_running},
      // Options, wherever they stand, are the shell's: it answers --help and --version without
      // a running instance and names an unknown one; the service launch must own the name.
      {{"tarn-desktop", "--version"}, LaunchChoice::start_shell},
      {{"tarn-desktop", "tarn://jobs/7", "-h"}, LaunchChoice::start_shell},
      {{"tarn-desktop", "--gapplication-service"}, LaunchChoice::start_shell},
      {{"tarn-desktop", "--bogus", "tarn://jobs/7"}, LaunchChoice::start_shell},
      {{"tarn-desktop", "--", "tarn://jobs/7"}, LaunchChoice::start_shell},
      {{"tarn-desktop", "-"}, LaunchChoice::start_shell},
      {{}, LaunchChoice::start_shell},
  };
  for (const auto& [arguments, choice] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(choose_launch(arguments), choice);
  }
}

TEST(LaunchChoice, TheShellIsLookedForInItsFolderThenBesideTheLauncher) {
  using Paths = std::vector<std::filesystem::path>;
  const struct {
    std::string launcher;
    std::string folder;
    Paths locations;
  } cases[] = {
      {"/usr/bin/tarn-desktop",
       "../libexec/tarn-desktop",
       {"/usr/libexec/tarn-desktop/tarn-desktop-shell", "/usr/bin/tarn-desktop-shell"}},
      {"/opt/tarn/bin/tarn-desktop",
       "../lib/tarn-desktop",
       {"/opt/tarn/lib/tarn-desktop/tarn-desktop-shell", "/opt/tarn/bin/tarn-desktop-shell"}},
      // A program the package manager replaced while it ran is named with the kernel's mark.
      {"/usr/bin/tarn-desktop (deleted)",
       "../libexec/tarn-desktop",
       {"/usr/libexec/tarn-desktop/tarn-desktop-shell", "/usr/bin/tarn-desktop-shell"}},
      {"/work/build/tarn-desktop", "", {"/work/build/tarn-desktop-shell"}},
      // Nothing is looked up relative to the working directory or on PATH.
      {"tarn-desktop", "../libexec/tarn-desktop", {}},
      {"", "../libexec/tarn-desktop", {}},
  };
  for (const auto& [launcher, folder, locations] : cases) {
    SCOPED_TRACE(launcher + " with " + folder);
    EXPECT_EQ(shell_locations(launcher, "tarn-desktop-shell", folder), locations);
  }
}

}  // namespace
}  // namespace tarn::launcher
