#pragma once
// What the updater service is given when it is made: where its feed is, the key its packages are
// signed with, and where the installation's package databases are. The configuration writes the
// feed and the key; nothing else reads them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // release feeds, tried in order; none: nothing to check
  std::string pubkey;   // base64 of the minisign key packages are signed with; empty: none
  std::string ca_file;  // a certificate authority trusted besides the system's; empty: none
  std::filesystem::path dpkg_admin_dir = "/var/lib/dpkg";
  std::filesystem::path rpm_db_path;          // the RPM database; empty: rpm's own
  std::string package_name = "tarn-desktop";  // the package (Debian and RPM) the shell ships as
  // Where downloads wait to be installed; none: "<user cache folder>/<identifier>/updates".
  std::optional<std::filesystem::path> download_folder;
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

}  // namespace tarn
