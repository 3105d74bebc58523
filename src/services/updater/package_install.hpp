#pragma once
// Putting a verified package in place: an AppImage replaced on disk, or a Debian package handed
// to PackageKit. Blocking: worker threads only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "framework/result.hpp"

namespace tarn {

// Replaces `target` with `bytes` so that the path always holds either the old file or the whole
// new one: written to a new file in the same folder, synced, made executable, renamed over it.
// On any failure the new file is removed and the old one is untouched.
Result<void> replace_file_atomically(const std::filesystem::path& target,
                                     std::span<const std::uint8_t> bytes);

enum class HandOver { installed, no_package_kit, failed };

struct PackageKitOutcome {
  HandOver result = HandOver::failed;
  std::string detail;  // why, when not installed
};

// Asks PackageKit on the system bus to install a local package file (InstallFiles, which asks
// the user for authorisation), and waits for the transaction to end, for `cancelled`, or for
// PackageKit to go away.
PackageKitOutcome install_with_package_kit(const std::filesystem::path& package,
                                           const std::atomic<bool>& cancelled);

}  // namespace tarn
