#pragma once
// The updater service: checks the release feed and installs verified updates. Reads its feed and
// key from the service settings; its page commands arrive with the capability grants.
//
// Commands (every one answers from a worker thread; nothing waits on the network on the main
// thread):
//   check                 the feed's offer, {version, current_version, notes, date}, or null
//   download              fetches the offered package and verifies its signature, reporting
//                         "updater:progress" events to the calling window
//   install               installs the downloaded package
//   download_and_install  both

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace tarn {

struct UpdaterOptions {
  std::string ca_file;  // a certificate authority trusted besides the system's; empty: none
  std::filesystem::path dpkg_admin_dir = "/var/lib/dpkg";
  std::filesystem::path rpm_db_path;          // the RPM database; empty: rpm's own
  std::string package_name = "tarn-desktop";  // the package (Debian and RPM) the shell ships as
  // Where downloads wait to be installed; none: "<user cache folder>/<identifier>/updates".
  std::optional<std::filesystem::path> download_folder;
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

class UpdaterService : public Service {
 public:
  explicit UpdaterService(UpdaterOptions options = {});
  // Ends running transfers and waits for PackageKit no longer.
  ~UpdaterService() override;

  std::string_view name() const override { return "updater"; }
  Result<void> start(const AppHandle& app, const Json& settings) override;
  bool handle(const AppHandle& app, const std::string& command, PageCall& call) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarn
