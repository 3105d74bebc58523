#pragma once
// The file chores every part of the shell does the same careful way: reads and writes that a
// signal does not cut short, reading a bounded regular file without ever waiting on what is in its
// place, and putting a file in place whole.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace tarn {

// read(2), resumed when a signal interrupts it. Async-signal-safe.
ssize_t read_retrying(int fd, void* buffer, std::size_t size) noexcept;

// Writes all `size` bytes, resuming short writes and writes a signal interrupted. Returns how many
// went out; fewer than `size` when the descriptor failed, with errno saying why (ENOSPC when it
// took nothing). Async-signal-safe.
std::size_t write_all(int fd, const void* data, std::size_t size) noexcept;
inline std::size_t write_all(int fd, std::string_view text) noexcept {
  return write_all(fd, text.data(), text.size());
}

// Why a regular file was not read.
enum class ReadFault {
  missing,      // nothing under the name
  cannot_open,  // anything else open(2) refused, a symbolic link when links are not followed
  not_regular,  // a folder, FIFO, device or socket
  cannot_read,  // reading (or looking at) the opened file failed
  too_large,    // more than the bound
};

struct ReadFailure {
  ReadFault fault;
  int error = 0;  // errno, for cannot_open and cannot_read
};

// The whole of a regular file of at most `max_bytes`, or why not. Opening never waits (a FIFO
// without a writer opens at once) and the kind is checked on the opened descriptor, so a path
// swapped between a check and the open changes nothing, and nothing but a regular file is read.
// A file larger than the bound is refused before a byte is read, one that grows past it while
// being read as soon as it does. Blocking: never on the main thread for a file a page names.
struct RegularFileRead {
  std::vector<std::uint8_t> bytes;
  std::optional<ReadFailure> failure;  // none: `bytes` holds the file
};
RegularFileRead read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                  bool follow_links = true);

// The shell's own small files (remembered answers, window state).
inline constexpr std::size_t kMaxSmallFileSize = 1 << 20;

// read_regular_file with the bound above; nothing when there is no file. Errors: "cannot be
// opened: …", "not a regular file", "cannot be read: …", "larger than 1 MiB".
Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path,
                                                   bool follow_links = true);

// How replace_file puts its file in place.
struct FileReplacement {
  mode_t mode = 0600;         // the new file's permissions, whatever the creation mask
  bool make_folders = false;  // create missing folders (private, 0700) first
};

// The step at which replace_file failed.
enum class ReplaceStep { make_folders, create_temporary, write, set_mode, sync, close, rename };

struct ReplaceFailure {
  ReplaceStep step;
  int error;              // errno
  std::string temporary;  // the temporary file's name (already removed); empty before it exists
};

// Puts `bytes` at `path` whole: written to a new temporary file beside it, synced, then renamed
// over it, and the folder synced so that the rename lasts. A reader sees the old file or the new
// one, never a part; on any failure the old file stays and the temporary file is removed.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                           std::string_view bytes, const FileReplacement& how = {});

}  // namespace tarn
