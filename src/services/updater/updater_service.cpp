/*
 * Finds an update in the release feeds, downloads its package, verifies it and installs it, at the
 * request of page commands. A check stores an offer; a download turns the offer into a job and
 * fetches the file; an installation verifies the file again, then replaces the AppImage or turns
 * to PackageKit. The state is one object shared by the service and its workers, so it outlives the
 * service while a worker runs. Its mutex is not held during transfers or installation; the busy
 * flag keeps those to one at a time. start must run before the commands are used.
 */
#include "services/updater/updater_service.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/app_folders.hpp"
#include "framework/log.hpp"
#include "services/updater/install_plan.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/package_install.hpp"
#include "services/updater/release_feed.hpp"
#include "services/updater/signed_release.hpp"
#include "services/updater/transfer.hpp"

namespace tarn {
namespace {

constexpr std::string_view kTarget = "updater";
constexpr std::string_view kProgressEvent = "updater:progress";
constexpr long kFeedTimeoutSeconds = 30;
// A package at the default cap of 512 MiB has to arrive at about 300,000 bytes a second to fit
// into these 1,800 seconds.
constexpr long kPackageTimeoutSeconds = 30 * 60;

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// A file's bytes, mapped read-only while the object lives: a large package is checked and
// copied without being read into memory.
class MappedFile {
 public:
  // The descriptor is closed on both outcomes once GLib has tried to map it. On failure GLib has
  // filled in the error, whose message is copied before it is freed.
  static Result<MappedFile> open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"cannot open " + path.string() + ": " + errno_text(errno)};
    GError* error = nullptr;
    MappedFile file(g_mapped_file_new_from_fd(fd, FALSE, &error));
    ::close(fd);  // the mapping stays without it
    if (!file.mapped_) {
      Error failed{"cannot read " + path.string() + ": " + error->message};
      g_error_free(error);
      return failed;
    }
    return file;
  }
  // The span points into the mapping, so it must not be used after this object is gone. An empty
  // file gives an empty span.
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(g_mapped_file_get_contents(mapped_.get())),
            g_mapped_file_get_length(mapped_.get())};
  }

 private:
  struct Unmap {
    void operator()(GMappedFile* file) const { g_mapped_file_unref(file); }
  };
  explicit MappedFile(GMappedFile* mapped) : mapped_(mapped) {}
  std::unique_ptr<GMappedFile, Unmap> mapped_;
};

// Download progress for the calling window: the announced length, then chunk lengths (gathered
// into steps of about a hundredth of the package, so a large download does not flood the page),
// then the end.
class ProgressReporter {
 public:
  ProgressReporter(AppHandle app, std::string label)
      : app_(std::move(app)), label_(std::move(label)) {}

  void started(std::optional<std::uint64_t> length) {
    // The step only grows from its 64 KiB minimum: a 200 MiB package reports every 2 MiB, while
    // one under 6,553,600 bytes, or of unannounced length, keeps 64 KiB.
    if (length) step_ = std::max<std::uint64_t>(step_, *length / 100);
    app_.emit_to(
        label_, kProgressEvent,
        Json::object({{"event", "started"}, {"content_length", length ? Json(*length) : Json()}}));
  }
  void chunk(std::size_t length) {
    // Chunks add up until they reach the step, and the whole sum is sent, so the reported lengths
    // still total the bytes received.
    pending_ += length;
    if (pending_ >= step_) flush();
  }
  // The last bytes rarely fill a step, so they are flushed first; otherwise the page's total would
  // fall short of the length.
  void finished() {
    flush();
    app_.emit_to(label_, kProgressEvent, Json::object({{"event", "finished"}}));
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    app_.emit_to(label_, kProgressEvent,
                 Json::object({{"event", "progress"}, {"chunk_length", Json(pending_)}}));
    pending_ = 0;
  }

  AppHandle app_;
  std::string label_;
  std::uint64_t step_ = 64 * 1024;
  std::uint64_t pending_ = 0;
};

// A verified download waiting to be installed, with what it was verified against: it is checked
// again before it is installed, since it may have waited on disk for a while.
struct Downloaded {
  std::filesystem::path file;
  SemanticVersion version;  // as signed, which is what the feed announced
  MinisignPublicKey key;
  MinisignSignature signature;
};

// What a download needs, taken from the offer when the command arrives.
struct DownloadJob {
  std::string url;
  SemanticVersion version;  // as signed, which is what the feed announced
  MinisignPublicKey key;
  MinisignSignature signature;
};

// Best effort: a file that is already gone or cannot be removed changes nothing for the caller,
// which is usually reporting another error.
void remove_file(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

// The fields above the mutex are set by the constructor and start and only read afterwards, except
// for the flag behind stopping, which is atomic. Those below it are read and written under the
// lock while workers may run.
struct UpdaterService::Shared {
  UpdaterOptions options;
  SemanticVersion running;
  std::filesystem::path cache_folder;  // the application's own, where downloads go
  std::string user_agent;
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);

  std::mutex mutex;
  std::optional<UpdateOffer> offer;
  std::optional<Downloaded> downloaded;
  bool busy = false;  // a download or an installation is running
  std::optional<Installation> installation;

  // Runs when the last holder, the service, a command or a worker, lets go, so no lock is needed.
  // A verified download that was never installed does not outlive the process's use of it.
  ~Shared() {
    if (downloaded) remove_file(downloaded->file);
  }

  // Each transfer shares the same stopping flag, so one call to stop reaches a transfer that is
  // already running.
  TransferSettings transfer(long total_timeout_seconds, std::uint64_t max_bytes) const {
    TransferSettings settings;
    settings.ca_file = options.ca_file;
    settings.user_agent = user_agent;
    settings.total_timeout_seconds = total_timeout_seconds;
    settings.max_bytes = max_bytes;
    settings.cancelled = stopping;
    return settings;
  }

  // Gathered once, on the first worker that needs it.
  Installation this_installation() {
    // The mutex is not recursive, so the caller must not hold it: check calls this before taking
    // the lock, and download_job, already under it, reads the field directly. Gathering happens
    // under the lock, so a second worker waits for the result instead of repeating the work. The
    // returned copy can be used without the lock.
    std::lock_guard lock(mutex);
    if (!installation) {
      installation = installation_from(gather_installation_facts(
          options.dpkg_admin_dir, options.rpm_db_path, options.package_name));
    }
    return *installation;
  }

  std::filesystem::path download_folder() const {
    if (options.download_folder) return *options.download_folder;
    return cache_folder / "updates";
  }

  Result<Json> check();
  Result<DownloadJob> download_job(bool then_install);
  Result<SignedRelease> signed_offer(const MinisignSignature& signature,
                                     const MinisignPublicKey& key, InstallKind kind) const;
  Result<Downloaded> download(const DownloadJob& job, ProgressReporter& progress);
  Result<void> install(const Downloaded& package);
};

// Endpoints are tried until one delivers a feed. A wrong scheme or a failed fetch moves on to the
// next, and if none is left the latest error is returned.
Result<Json> UpdaterService::Shared::check() {
  if (options.endpoints.empty()) return Error{"no release feed is configured"};
  Error last{""};
  for (const auto& endpoint : options.endpoints) {
    if (!is_https_url(endpoint)) {
      last = Error{"the release feed must be fetched over https, not from " + endpoint};
      continue;
    }
    auto text = fetch_text(endpoint, transfer(kFeedTimeoutSeconds, kMaxFeedSize));
    if (!text) {
      last = Error{"cannot fetch the release feed from " + endpoint + ": " + text.error().message};
      continue;
    }
    auto feed = parse_release_feed(text.value());
    // A feed that arrives but cannot be parsed ends the check; later endpoints are not asked, and
    // the earlier offer stays.
    if (!feed) return feed.error();
    auto found = offer_from_feed(feed.value(), running, platform_keys(this_installation().kind));
    // Built before the offer is moved into the shared state below, which leaves found unusable.
    Json answer = found ? offer_json(*found, running) : Json();
    std::lock_guard lock(mutex);
    // Stored even when nothing was found, so an offer from an earlier check is withdrawn. A
    // download already running is unaffected, because its job holds copies.
    offer = std::move(found);
    return answer;
  }
  return last;
}

// Main thread, under the lock: everything a download needs is checked before a byte is fetched,
// so that without a usable key, or with an installation that cannot take the update, nothing is
// downloaded at all.
Result<DownloadJob> UpdaterService::Shared::download_job(bool then_install) {
  if (!offer) return Error{"no update is on offer: check for updates first"};
  // A check gathered the installation before it made the offer.
  const InstallKind kind = installation ? installation->kind : InstallKind::other;
  if (then_install) {
    // Asked only when installation follows at once. A plain download skips it, and
    // install_decision judges the package when it is installed.
    if (auto allowed = may_install(kind, offer->version, running); !allowed) return allowed.error();
  }
  if (!offer->package) {
    std::string keys;
    for (const auto& key : platform_keys(kind)) keys += (keys.empty() ? "" : " or ") + key;
    return Error{"the release feed has no package of version " + offer->version.text() + " for " +
                 keys};
  }
  auto key = parse_minisign_public_key(options.pubkey);
  if (!key) return Error{"the update cannot be verified: " + key.error().message};
  auto signature = parse_minisign_signature(offer->package->signature);
  if (!signature) return Error{"the update cannot be verified: " + signature.error().message};
  if (!is_https_url(offer->package->url)) {
    return Error{"the update must be downloaded over https, not from " + offer->package->url};
  }
  // Comes after the package, key and signature checks, because signed_offer reads the package
  // without testing for it and needs both parsed values.
  auto release = signed_offer(signature.value(), key.value(), kind);
  if (!release) {
    log(Level::warn, kTarget,
        "refused the update to " + offer->version.text() + ": " + release.error().message);
    return Error{"the update was refused: " + release.error().message};
  }
  // The job copies all it needs out of the offer, so the worker can use it without the lock even
  // if a new check replaces the offer. Its version is the signed one.
  return DownloadJob{offer->package->url, release.value().version, key.value(), signature.value()};
}

// Under the lock, with a package on offer: the signer's trusted comment, read only once its
// global signature holds, must name this product and the version, platform and file the feed
// announces. A feed cannot pass a genuinely signed older or foreign package off as the offer.
Result<SignedRelease> UpdaterService::Shared::signed_offer(const MinisignSignature& signature,
                                                           const MinisignPublicKey& key,
                                                           InstallKind kind) const {
  // Must come first: until this holds, the trusted comment parsed below is just text from the
  // feed.
  if (auto genuine = verify_trusted_comment(signature, key); !genuine) return genuine.error();
  auto release = parse_signed_release(signature.trusted_comment);
  if (!release) return release.error();
  auto file_name = url_file_name(offer->package->url);
  if (!file_name) return Error{"the package's URL " + offer->package->url + " names no file"};
  // When the offer names no platform key, the signed release is compared with all the keys of this
  // kind of installation instead of a single one.
  AnnouncedRelease announced{
      options.package_name, offer->version,
      offer->platform_key.empty() ? platform_keys(kind) : std::vector{offer->platform_key},
      std::move(*file_name)};
  if (auto matches = check_signed_release(release.value(), announced, running); !matches) {
    return matches.error();
  }
  return release;
}

// Runs on a worker without the lock. The file is removed on each failure after its creation; on
// success the caller takes over the file and must install it, store it or remove it.
Result<Downloaded> UpdaterService::Shared::download(const DownloadJob& job,
                                                    ProgressReporter& progress) {
  const auto folder = download_folder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The mode is set even when the folder already existed, so only its owner can enter it. If
  // creating it failed, chmod is not tried and errno means nothing, hence the choice of message.
  if (error || ::chmod(folder.c_str(), 0700) != 0) {
    return Error{"cannot make the download folder " + folder.string() + ": " +
                 (error ? error.message() : errno_text(errno))};
  }
  std::string file = (folder / "download-XXXXXX").string();
  // Replaces the X characters in place, so from here on file holds the real name. The file is
  // created new, and two downloads cannot share one.
  const int fd = ::mkostemp(file.data(), O_CLOEXEC);
  if (fd < 0)
    return Error{"cannot create a download in " + folder.string() + ": " + errno_text(errno)};

  TransferProgress callbacks{[&](std::optional<std::uint64_t> length) { progress.started(length); },
                             [&](std::size_t length) { progress.chunk(length); }};
  auto fetched = fetch_to_file(
      job.url, fd, transfer(kPackageTimeoutSeconds, options.max_package_bytes), callbacks);
  const int closed = ::close(fd);
  // A write error may surface only at close, so a failed close turns a good fetch into a failure.
  // An earlier fetch error is kept, being the first cause.
  if (fetched && closed != 0) fetched = Error{"cannot write the download: " + errno_text(errno)};
  if (!fetched) {
    remove_file(file);
    return Error{"cannot download the update from " + job.url + ": " + fetched.error().message};
  }
  // Tells the page that the bytes have arrived, not that they were accepted: the signature is
  // checked next, and a refusal reaches the page as the command's error.
  progress.finished();

  // Nothing else reads the file before its signature holds.
  auto mapped = MappedFile::open(file);
  // The signature covers the file as written to disk, read back through the mapping, rather than
  // the chunks as they came in.
  Result<void> verified = mapped ? verify_minisign(mapped.value().bytes(), job.signature, job.key)
                                 : Result<void>(mapped.error());
  if (!verified) {
    remove_file(file);
    log(Level::warn, kTarget,
        "refused the update to " + job.version.text() + ": " + verified.error().message);
    return Error{"the update was refused: " + verified.error().message};
  }
  return Downloaded{file, job.version, job.key, job.signature};
}

// Must be called without the lock, as this_installation takes it. The package is used up: it is
// removed after success and after failure, except at the end, where it is kept under another name.
Result<void> UpdaterService::Shared::install(const Downloaded& package) {
  const Installation here = this_installation();
  auto fail = [&](const std::string& message) -> Result<void> {
    remove_file(package.file);
    log(Level::warn, kTarget, "did not install " + package.version.text() + ": " + message);
    return Error{message};
  };
  auto mapped = MappedFile::open(package.file);
  if (!mapped) return fail(mapped.error().message);
  const auto bytes = mapped.value().bytes();
  // Precedes the look at the package's kind, so nothing in the file is interpreted before the
  // signature holds again.
  if (auto verified = verify_minisign(bytes, package.signature, package.key); !verified) {
    return fail("the update was refused: " + verified.error().message);
  }
  // The first 64 bytes are enough for package_kind. The minimum matters for short files, since
  // first must not ask for more than the span has: a 20-byte file passes 20 bytes.
  const auto kind = package_kind(bytes.first(std::min<std::size_t>(bytes.size(), 64)));
  const auto action = install_decision(here.kind, kind, package.version, running);
  if (!action) return fail(action.error().message);

  if (action.value() == InstallAction::replace_appimage) {
    // Writes from the mapping that was just verified instead of opening the download by name
    // again.
    auto replaced = replace_file_atomically(here.appimage, bytes);
    if (!replaced) return fail("cannot install the update: " + replaced.error().message);
    remove_file(package.file);
    log(Level::info, kTarget,
        "installed " + package.version.text() + " over " + here.appimage.string());
    return {};
  }

  // Any action other than replacing the AppImage arrives here. The stopping flag is passed along
  // so that shutdown can be noticed during the wait.
  const auto outcome = install_with_package_kit(package.file, *stopping);
  switch (outcome.result) {
    case HandOver::installed:
      remove_file(package.file);
      log(Level::info, kTarget, "PackageKit installed " + package.version.text());
      return {};
    case HandOver::failed:
      return fail(outcome.detail);
    case HandOver::no_package_kit:
      break;
  }
  // The package is verified: keep it where the user can install it by other means.
  const auto kept =
      package.file.parent_path() / kept_package_name(kind, options.package_name, package.version);
  std::error_code error;
  // The new name is in the same folder, so this is a rename within one file system, not a copy,
  // and it replaces a file kept earlier under that name.
  std::filesystem::rename(package.file, kept, error);
  if (error) return fail("cannot install the update without PackageKit (" + outcome.detail + ")");
  log(Level::warn, kTarget, "no PackageKit; kept the verified update at " + kept.string());
  // Still an error for the page, since nothing was installed. The shared state no longer refers to
  // the file, so its destructor leaves it in place.
  return Error{"cannot install the update without PackageKit (" + outcome.detail +
               "); the verified package is kept at " + kept.string()};
}

UpdaterService::UpdaterService(UpdaterOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

UpdaterService::~UpdaterService() {
  stop();
}

// Only sets the flag and does not wait for workers, so it may be called repeatedly. The flag is
// never cleared, and later transfers get it already set.
void UpdaterService::stop() {
  shared_->stopping->store(true);
}

// On the building thread.
Result<void> UpdaterService::start(const AppHandle& app) {
  // A version that does not parse fails the start, because offers and signed releases are compared
  // with it.
  auto running = parse_semantic_version(app.config().version);
  if (!running)
    return Error{"the running version " + app.config().version + " is not a semantic version"};
  shared_->running = std::move(*running);
  shared_->cache_folder = app_folder(app, AppFolder::cache);
  shared_->user_agent = app.config().product_name + "/" + app.config().version;
  return {};
}

void UpdaterService::add_commands(CommandTable& commands) {
  // The feed is fetched on the async runtime; the call is answered from there.
  commands.add(
      "plugin:updater|check",
      [shared = shared_](const AppHandle&, const PageCall&) { return shared->check(); },
      RunsOn::worker);
  // These three handlers hold the service itself, unlike the check above, which holds only the
  // shared state; the service must therefore still exist when they are called. Their workers then
  // need only the shared state.
  commands.add_async("plugin:updater|download", [this](const AppHandle& app, PageCall& call) {
    transfer(app, call, Steps{.download = true, .install = false});
  });
  commands.add_async("plugin:updater|install", [this](const AppHandle& app, PageCall& call) {
    transfer(app, call, Steps{.download = false, .install = true});
  });
  commands.add_async("plugin:updater|download_and_install",
                     [this](const AppHandle& app, PageCall& call) {
                       transfer(app, call, Steps{.download = true, .install = true});
                     });
}

// Main thread: claims the updater, then downloads and installs on the async runtime.
void UpdaterService::transfer(const AppHandle& app, PageCall& call, Steps steps) {
  const bool install = steps.install;
  // Moved out of the call, because the worker answers after this function has returned; the shared
  // pointer lets both of them use it.
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  auto shared = shared_;

  std::optional<DownloadJob> job;
  std::optional<Downloaded> downloaded;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->busy) {
      responder->reject("an update is already being downloaded or installed");
      return;
    }
    if (steps.download) {
      auto prepared = shared->download_job(install);
      if (!prepared) {
        responder->reject(prepared.error().message);
        return;
      }
      job = std::move(prepared.value());
    } else {
      if (!shared->downloaded) {
        responder->reject("no update has been downloaded");
        return;
      }
      // Takes the download out of the shared state, so neither the destructor nor another command
      // touches its file during installation. A plain move would leave the optional engaged. After
      // a failed installation the page has to download again.
      downloaded = std::exchange(shared->downloaded, std::nullopt);
    }
    // Set only once nothing can be refused any more, so the early returns above leave the updater
    // free.
    shared->busy = true;
  }

  app.spawn(
      [shared, responder, app, label = call.window_label, job, downloaded, install]() mutable {
        // Frees the updater on each way out of the worker. It is declared first and so destroyed
        // last, after the inner lock below is released; locking the mutex while that one was held
        // would deadlock.
        struct Idle {
          Shared& shared;
          ~Idle() {
            std::lock_guard lock(shared.mutex);
            shared.busy = false;
          }
        } idle{*shared};
        if (job) {
          ProgressReporter progress(app, label);
          auto fetched = shared->download(*job, progress);
          if (!fetched) {
            responder->reject(fetched.error().message);
            return;
          }
          if (!install) {
            std::lock_guard lock(shared->mutex);
            // A newer download takes the place of the waiting one, whose file would otherwise stay
            // on disk with nothing referring to it.
            if (shared->downloaded) remove_file(shared->downloaded->file);
            shared->downloaded = std::move(fetched.value());
            responder->resolve(Json());
            return;
          }
          downloaded = std::move(fetched.value());
        }
        // Reached with a package from either source: the one just fetched, or the one taken from
        // the shared state before the worker started.
        responder->answer_done(shared->install(*downloaded));
      });
}

}  // namespace tarn
