#pragma once
// The updater service: checks the release feed and installs verified updates. Its feed and key
// are in its options; its page commands arrive with the capability grants.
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
#include "services/updater/updater_options.hpp"

namespace tarn {

class UpdaterService : public Service {
 public:
  explicit UpdaterService(UpdaterOptions options = {});
  // Ends running transfers and waits for PackageKit no longer.
  ~UpdaterService() override;

  std::string_view name() const override { return "updater"; }
  Result<void> start(const AppHandle& app) override;
  void add_commands(CommandTable& commands) override;
  // Ends running transfers and waits for PackageKit no longer, so the workers finish soon.
  void stop() override;

  struct Shared;

 private:
  struct Steps {
    bool download = false;
    bool install = false;
  };
  void transfer(const AppHandle& app, PageCall& call, Steps steps);

  std::shared_ptr<Shared> shared_;
};

}  // namespace tarn
