/*
 * Opens the path, checks the descriptor's kind, then reads to the end or just past the bound.
 */
#include "framework/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn {

Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path,
                                                   bool follow_links) {
  // With O_NOFOLLOW a link as the last path component makes open fail, which is reported as
  // "cannot be opened".
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error{std::string("cannot be opened: ") + std::strerror(errno)};
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Error{"not a regular file"};
  }
  std::string text;
  char buffer[16384];
  // At exactly 1 MiB the loop reads once more, which tells a file of that size from a larger one.
  while (text.size() <= kMaxSmallFileSize) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The text is built before close(), which may change errno.
      const std::string why = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      return Error{why};
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (text.size() > kMaxSmallFileSize) return Error{"larger than 1 MiB"};
  return std::optional<std::string>(std::move(text));
}

}  // namespace tarn
