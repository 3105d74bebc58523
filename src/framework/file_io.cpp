/*
 * Reads whole files under a size bound and replaces files in one step, on top of raw POSIX calls.
 * Both paths hold their descriptors in a small owning class, so early returns close them, and both
 * pass through the loops that resume interrupted reads and writes. Failures travel as a step or
 * fault plus an errno value, which has to be captured before any cleanup call can overwrite it.
 * The small-file reader turns those faults into message text and treats a missing file as a
 * normal, empty answer.
 */
#include "framework/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarn {
namespace {

// Sole owner of one file descriptor; a negative value means nothing is held, so a failed open can
// be wrapped before it is checked.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting what close() gives (a delayed write error, on some file systems).
  int close() {
    const int result = ::close(fd_);
    // Cleared even when close() failed, so the destructor cannot close the same number again after
    // it may have been reused.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Every missing folder of `folder`, each made private. 0 or an errno.
int make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    // For /a/b this tries /, /a and /a/b in turn. A folder that already exists keeps its
    // permissions, and one created meanwhile by another process is accepted too.
    if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return errno;
  }
  // EEXIST is also what mkdir gives for a plain file, so the final path is checked to be a folder.
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

ssize_t read_retrying(int fd, void* buffer, std::size_t size) noexcept {
  ssize_t got;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

std::size_t write_all(int fd, const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, and callers read errno after a short count.
      if (put == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return done;
}

RegularFileRead read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                  bool follow_links) {
  RegularFileRead read;
  // Drops any partly read bytes, so a result with a failure never carries content.
  auto fail = [&read](ReadFault fault, int error = 0) {
    read.bytes.clear();
    read.failure = ReadFailure{fault, error};
    return std::move(read);
  };
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal. O_NOFOLLOW covers the
  // last path component only; links in parent folders are still followed.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0)
    return fail(errno == ENOENT ? ReadFault::missing : ReadFault::cannot_open, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail(ReadFault::cannot_read, errno);
  if (!S_ISREG(status.st_mode)) return fail(ReadFault::not_regular);
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return fail(ReadFault::too_large);
  // The file may grow after fstat (and files under /proc say 0): read until the end, at most one
  // byte past the bound to tell.
  read.bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    // The spare byte lets a file of unchanged size end without regrowing: 100 bytes get a buffer
    // of 101, and the next read returns 0. A file reporting size 0 starts with 1 byte, then grows
    // to 4098 if the bound allows. Since filled is at most max_bytes here, each resize adds room,
    // so a read of 0 means end of file and not a full buffer.
    if (filled == read.bytes.size()) {
      if (filled > max_bytes) return fail(ReadFault::too_large);
      read.bytes.resize(std::min<std::uint64_t>(filled * 2 + 4096, max_bytes + 1));
    }
    const ssize_t got =
        read_retrying(fd.get(), read.bytes.data() + filled, read.bytes.size() - filled);
    if (got < 0) return fail(ReadFault::cannot_read, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  read.bytes.resize(filled);
  return read;
}

Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path,
                                                   bool follow_links) {
  auto read = read_regular_file(path, kMaxSmallFileSize, follow_links);
  if (!read.failure)
    return std::optional<std::string>(std::in_place, read.bytes.begin(), read.bytes.end());
  switch (read.failure->fault) {
    case ReadFault::missing:
      // Distinct from an empty file, which gives an empty string.
      return std::optional<std::string>();
    case ReadFault::cannot_open:
      return Error{std::string("cannot be opened: ") + std::strerror(read.failure->error)};
    case ReadFault::not_regular:
      return Error{"not a regular file"};
    case ReadFault::cannot_read:
      return Error{std::string("cannot be read: ") + std::strerror(read.failure->error)};
    case ReadFault::too_large:
      break;
  }
  // The text states kMaxSmallFileSize in words; change both together.
  return Error{"larger than 1 MiB"};
}

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                           std::string_view bytes, const FileReplacement& how) {
  const auto folder = path.parent_path();
  if (how.make_folders && !folder.empty()) {
    if (const int error = make_private_folders(folder); error != 0) {
      return ReplaceFailure{ReplaceStep::make_folders, error, {}};
    }
  }
  // Hidden and beside the file, so that the rename stays within one file system.
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string temporary = (folder / name).string();
  // mkostemp writes the chosen name over the X's in place, so the string then names the real file.
  // For state.json the pattern is .state.json.XXXXXX.
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return ReplaceFailure{ReplaceStep::create_temporary, errno, {}};
  auto fail = [&temporary](ReplaceStep step) {
    // Saved first because unlink may change errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return ReplaceFailure{step, error, temporary};
  };
  if (write_all(fd.get(), bytes) != bytes.size()) return fail(ReplaceStep::write);
  // Set on the descriptor, which the creation mask does not affect, and only after the content is
  // written.
  if (::fchmod(fd.get(), how.mode) != 0) return fail(ReplaceStep::set_mode);
  // Must precede the rename, or a crash could leave the final name on a file whose data never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return fail(ReplaceStep::sync);
  if (fd.close() != 0) return fail(ReplaceStep::close);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(ReplaceStep::rename);
  // The rename itself lasts once the folder is synced; failing that, the file is still whole.
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored because the new file is already in place, while a returned failure means
  // the old one stayed.
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return std::nullopt;
}

}  // namespace tarn
