#pragma once
// One running instance per user and application. Every launch meets in a private folder:
//
//   <folder>/instance.lock  held with flock(LOCK_EX) for the life of the primary instance
//   <folder>/instance.sock  the primary's Unix-domain socket
//
// The launch that takes the lock is the primary; it serves the socket on a listener thread and
// hands each received launch to a delivery thread. A later launch finds the lock held, sends its
// LaunchMessage over the socket and waits for the primary's one-byte acknowledgement.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "services/single_instance/launch_message.hpp"

namespace tarn {

struct SingleInstanceTimings {
  // Second launch: how long to keep trying to reach a primary that holds the lock but is not
  // listening yet (it may be between taking the lock and binding its socket).
  std::chrono::milliseconds connect_window{2000};
  // Second launch: how long to wait for the acknowledgement once connected.
  std::chrono::milliseconds ack_timeout{3000};
  // Primary: how long one connection may take to deliver its whole message.
  std::chrono::milliseconds read_timeout{2000};
};

// The byte the primary answers once a launch is queued for delivery.
inline constexpr char kLaunchAck = 0x06;

// "$XDG_RUNTIME_DIR/<identifier>", or "/tmp/<identifier>-<uid>" when that variable is unset or
// not absolute. Nothing when the identifier cannot be a single path component.
std::optional<std::filesystem::path> single_instance_folder(std::string_view identifier);

// Why a folder with this lstat record cannot be trusted by `uid`, or nothing when it can: it
// must be a real folder (not a link), owned by `uid`, with mode exactly 0700.
std::optional<std::string> untrusted_folder_reason(const struct stat& info, uid_t uid);

// Creates the folder with mode 0700 when missing (its parent must exist), then checks it as
// untrusted_folder_reason does. The error names the folder and the reason.
Result<void> prepare_private_folder(const std::filesystem::path& folder);

// Receives each launch a primary was handed, in arrival order, on the primary's delivery thread.
using LaunchReceiver = std::function<void(LaunchMessage)>;

// The serving side of a primary instance. Destroying it stops both threads (waiting for a
// delivery in progress, unless called from that delivery), removes the socket and then releases
// the lock. Its threads never keep the process from exiting.
class PrimaryInstance {
 public:
  struct Shared;
  PrimaryInstance(std::shared_ptr<Shared> shared, int lock_fd, std::filesystem::path socket);
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  const std::filesystem::path& socket_path() const { return socket_; }

 private:
  std::shared_ptr<Shared> shared_;
  int lock_fd_;
  std::filesystem::path socket_;
};

enum class LaunchRole {
  primary,      // this launch holds the lock and serves the socket
  handed_off,   // the primary acknowledged this launch: it must end now
  failed,       // the lock is held but the hand-off did not complete: it must end, unsuccessfully
  unavailable,  // the folder or socket cannot be used safely: this launch runs on its own
};

struct LaunchOutcome {
  LaunchRole role = LaunchRole::unavailable;
  std::unique_ptr<PrimaryInstance> primary;  // set for `primary`
  std::string detail;                        // why, for `failed` and `unavailable`
};

// Decides this launch's role in `folder` (preparing it first) and acts on it: as primary it
// starts serving with `receiver`; otherwise it hands `launch` to the primary. Never waits longer
// than connect_window + ack_timeout. While retrying it also retries the lock, so a primary that
// exits meanwhile is succeeded rather than waited for. On the calling thread.
LaunchOutcome claim_single_instance(const std::filesystem::path& folder,
                                    const LaunchMessage& launch, LaunchReceiver receiver,
                                    const SingleInstanceTimings& timings = {});

// The second launch's half alone: sends `launch` to the primary serving `folder` (retrying the
// connection for connect_window) and waits for its acknowledgement. On the calling thread.
Result<void> hand_off_launch(const std::filesystem::path& folder, const LaunchMessage& launch,
                             const SingleInstanceTimings& timings = {});

std::filesystem::path single_instance_lock_path(const std::filesystem::path& folder);
std::filesystem::path single_instance_socket_path(const std::filesystem::path& folder);

}  // namespace tarn
