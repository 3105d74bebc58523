/*
 * Sorts a launch by its arguments and builds the shell's candidate paths from text alone; the
 * launcher tries the paths in order when nothing was forwarded.
 */
#include "launcher/launch_choice.hpp"

namespace tarn::launcher {

LaunchChoice choose_launch(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return LaunchChoice::start_shell;
  // Index 0 is the program path, so a launch with nothing after it skips the loop and is
  // forwarded.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].starts_with('-')) return LaunchChoice::start_shell;
  }
  return LaunchChoice::forward_if_running;
}

std::vector<std::filesystem::path> shell_locations(std::string_view launcher,
                                                   std::string_view shell_name,
                                                   std::string_view shell_folder) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (launcher.ends_with(kDeleted)) launcher.remove_suffix(kDeleted.size());
  const std::filesystem::path program(launcher);
  if (!program.is_absolute() || !program.has_parent_path() || shell_name.empty()) return {};
  const std::filesystem::path folder = program.parent_path();
  std::vector<std::filesystem::path> locations;
  if (!shell_folder.empty()) {
    // A launcher in /usr/bin with folder ../libexec/x yields /usr/libexec/x plus the shell name;
    // the ".." is folded without reading the disk.
    locations.push_back((folder / shell_folder / shell_name).lexically_normal());
  }
  locations.push_back(folder / shell_name);
  return locations;
}

}  // namespace tarn::launcher
