#pragma once
// What the launcher does with a launch, decided from its command line and where it lies, before
// it touches the session bus. Pure functions: no I/O, any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::launcher {

enum class LaunchChoice {
  // Hand the command line to the running instance, if there is one on the session bus.
  forward_if_running,
  // Start the shell proper with the same command line: it answers it itself.
  start_shell,
};

// `arguments` is the command line, program path first. Only a launch of links (or of nothing,
// which shows the running instance's main window) is handed over by the launcher: every option
// is the shell's to read (--help and --version are answered without a running instance, an
// unknown one is named on standard error before the launch goes on, --gapplication-service must
// own the name, "--" ends the options), and so is a lone "-". Without even a program path there
// is nothing to hand over.
LaunchChoice choose_launch(const std::vector<std::string>& arguments);

// Where the shell proper may lie, most likely first, for a launcher at `launcher` (an absolute
// path, as /proc/self/exe names it): in the installed tree, `shell_folder` (relative to the
// launcher's folder, e.g. "../libexec/tarn-desktop") holds it; in the build tree it lies beside
// the launcher. A "(deleted)" mark the kernel adds to a replaced program is not part of its path.
std::vector<std::filesystem::path> shell_locations(std::string_view launcher,
                                                   std::string_view shell_name,
                                                   std::string_view shell_folder);

}  // namespace tarn::launcher
