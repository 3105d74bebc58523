#include "framework/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "framework/file_io.hpp"

namespace tarn {

std::vector<std::string> split_argument_block(std::string_view block) {
  std::vector<std::string> arguments;
  while (!block.empty()) {
    const auto end = block.find('\0');
    arguments.emplace_back(block.substr(0, end));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return arguments;
}

std::vector<std::string> launch_arguments() {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string block;
  char buffer[4096];
  for (ssize_t got; (got = read_retrying(fd, buffer, sizeof buffer)) > 0;) {
    block.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return split_argument_block(block);
}

std::string working_directory() {
  // getcwd reports a directory that was removed as "(unreachable)/..." on some kernels, or
  // fails; neither names a folder a second launch could mean, so both give "".
  std::string path(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(path.data(), path.size()) != nullptr) {
      path.resize(path.find('\0'));
      return path.starts_with('/') ? path : std::string();
    }
    if (errno != ERANGE || path.size() > (1u << 20)) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace tarn
