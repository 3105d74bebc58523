#include "services/single_instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "framework/log.hpp"

namespace tarn {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "single_instance";
// Connections read at the same time; more is a flood, not a user launching the application.
constexpr std::size_t kMaxPendingConnections = 64;
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr auto kErrorPause = std::chrono::milliseconds(100);

void warn(const std::string& message) {
  log(Level::warn, kTarget, message);
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string milliseconds_text(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Milliseconds left until `deadline` for poll(), rounded up so that a wake-up is never early.
int poll_timeout(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits until `fd` reports `events` (or an error or hang-up, which the next call then reports);
// false when the deadline passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, poll_timeout(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

std::string uid_text(std::optional<uid_t> uid) {
  return uid ? "uid " + std::to_string(*uid) : std::string("an unknown uid");
}

struct LockAttempt {
  UniqueFd fd;        // set when this launch took the lock
  bool held = false;  // another launch holds it
  std::string error;  // neither: why
};

LockAttempt take_lock(const std::filesystem::path& path) {
  LockAttempt attempt;
  // O_CLOEXEC matters beyond tidiness: a child the shell starts must not inherit the lock and
  // keep holding it after the primary is gone.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    attempt.error = "cannot open " + path.string() + ": " + errno_text(errno);
    return attempt;
  }
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      attempt.held = true;
    } else {
      attempt.error = "cannot lock " + path.string() + ": " + errno_text(errno);
    }
    return attempt;
  }
  attempt.fd = std::move(fd);
  return attempt;
}

void finish_thread(std::thread& thread) {
  if (!thread.joinable()) return;
  // The last application handle can be dropped by a delivery, so the primary may be destroyed
  // on its own delivery thread: that thread cannot wait for itself and ends on its own instead.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

// ---- The primary: listener and delivery threads ---------------------------------------------

struct PrimaryInstance::Shared {
  UniqueFd listener;
  UniqueFd wake_read;  // readable once the primary stops
  UniqueFd wake_write;
  LaunchReceiver receiver;
  std::chrono::milliseconds read_timeout{};

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LaunchMessage> queue;  // guarded by mutex
  bool stopping = false;            // guarded by mutex

  std::thread listener_thread;
  std::thread delivery_thread;
};

namespace {

using Shared = PrimaryInstance::Shared;

// One second launch being read.
struct Connection {
  UniqueFd fd;
  std::string bytes;
  std::size_t wanted = kLaunchFrameHeaderSize;  // the whole frame's size once the header is in
  bool sized = false;
  Clock::time_point deadline;
};

// Queues the message for delivery, then acknowledges it: the second launch ends on the
// acknowledgement, so it must only come once the launch is sure to be delivered.
void accept_launch(Shared& shared, Connection& connection, LaunchMessage message) {
  if (log_enabled(Level::debug)) {
    log(Level::debug, kTarget,
        "received a second launch with " + std::to_string(message.arguments.size()) + " arguments");
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.queue.push_back(std::move(message));
  }
  shared.changed.notify_all();
  const char ack = kLaunchAck;
  // A second launch that gave up waiting has gone; its launch is delivered all the same.
  (void)send(connection.fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Reads what has arrived on the connection; true once it is finished with (the launch was
// accepted, or the connection dropped with one warning).
bool advance(Shared& shared, Connection& connection) {
  for (;;) {
    char buffer[4096];
    const std::size_t room = std::min(sizeof buffer, connection.wanted - connection.bytes.size());
    const ssize_t got = recv(connection.fd.get(), buffer, room, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      warn("dropped a second launch: reading its message failed: " + errno_text(errno));
      return true;
    }
    if (got == 0) {
      warn("dropped a malformed launch message: the connection closed after " +
           std::to_string(connection.bytes.size()) + " of " + std::to_string(connection.wanted) +
           " bytes");
      return true;
    }
    connection.bytes.append(buffer, static_cast<std::size_t>(got));
    if (!connection.sized && connection.bytes.size() == kLaunchFrameHeaderSize) {
      const auto size = launch_frame_size(connection.bytes);
      if (!size) {
        warn("dropped an oversize launch message: it announces more than " +
             std::to_string(kMaxLaunchFrameSize) + " bytes");
        return true;
      }
      connection.wanted = *size;
      connection.sized = true;
    }
    if (connection.sized && connection.bytes.size() == connection.wanted) {
      auto message = decode_launch_message(connection.bytes);
      if (!message) {
        warn("dropped a malformed launch message of " + std::to_string(connection.bytes.size()) +
             " bytes");
        return true;
      }
      accept_launch(shared, connection, std::move(*message));
      return true;
    }
  }
}

// Takes every waiting connection from the same user.
void accept_waiting(Shared& shared, std::vector<Connection>& connections) {
  for (;;) {
    UniqueFd fd(accept4(shared.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        warn("cannot accept a second launch: " + errno_text(errno));
        // Out of descriptors, most likely: the socket stays readable, so pause before retrying.
        std::this_thread::sleep_for(kErrorPause);
      }
      return;
    }
    // The private folder already keeps other users out; this also refuses root and anything
    // else that could reach the socket some other way.
    const auto uid = peer_uid(fd.get());
    if (!uid || *uid != geteuid()) {
      warn("dropped a connection from " + uid_text(uid) + ": not this user");
      continue;
    }
    if (connections.size() >= kMaxPendingConnections) {
      warn("dropped a second launch: " + std::to_string(connections.size()) +
           " others are still being read");
      continue;
    }
    connections.push_back(Connection{.fd = std::move(fd),
                                     .bytes = {},
                                     .wanted = kLaunchFrameHeaderSize,
                                     .sized = false,
                                     .deadline = Clock::now() + shared.read_timeout});
  }
}

// The listener thread: one poll() over the stop pipe, the socket and every connection being
// read, so that a client that stalls costs only its own time-out, never another launch's.
void listen_loop(const std::shared_ptr<Shared>& shared) {
  pthread_setname_np(pthread_self(), "tarn-si-listen");
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({shared->wake_read.get(), POLLIN, 0});
    fds.push_back({shared->listener.get(), POLLIN, 0});
    auto wake_at = Clock::time_point::max();
    for (const auto& connection : connections) {
      fds.push_back({connection.fd.get(), POLLIN, 0});
      wake_at = std::min(wake_at, connection.deadline);
    }
    const int timeout = connections.empty() ? -1 : poll_timeout(wake_at);
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      warn("waiting for second launches failed: " + errno_text(errno));
      std::this_thread::sleep_for(kErrorPause);
      continue;
    }
    if (fds[0].revents != 0) return;

    const auto now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      auto& connection = connections[i];
      bool finished = fds[i + 2].revents != 0 && advance(*shared, connection);
      if (!finished && now >= connection.deadline) {
        warn("dropped a launch message that was not complete within " +
             milliseconds_text(shared->read_timeout));
        finished = true;
      }
      if (finished) connection.fd.reset();
    }
    std::erase_if(connections, [](const Connection& connection) { return !connection.fd; });
    if (fds[1].revents != 0) accept_waiting(*shared, connections);
  }
}

// The delivery thread: hands the queued launches to the receiver one at a time, in order.
void delivery_loop(const std::shared_ptr<Shared>& shared) {
  pthread_setname_np(pthread_self(), "tarn-si-deliver");
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->stopping) return;
    LaunchMessage message = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    shared->receiver(std::move(message));
    lock.lock();
  }
}

Result<std::unique_ptr<PrimaryInstance>> serve(const std::filesystem::path& socket_path,
                                               const sockaddr_un& address, UniqueFd lock,
                                               LaunchReceiver receiver,
                                               std::chrono::milliseconds read_timeout) {
  // This launch holds the lock, so a socket file still there was left by a primary that is
  // gone (it crashed, or was killed): nobody can be serving it.
  if (unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return Error{"cannot remove the stale socket " + socket_path.string() + ": " +
                 errno_text(errno)};
  }
  auto shared = std::make_shared<Shared>();
  shared->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!shared->listener) return Error{"cannot create a socket: " + errno_text(errno)};
  if (bind(shared->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(shared->listener.get(), SOMAXCONN) != 0) {
    return Error{"cannot listen at " + socket_path.string() + ": " + errno_text(errno)};
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    unlink(socket_path.c_str());
    return Error{"cannot create a pipe: " + errno_text(errno)};
  }
  shared->wake_read = UniqueFd(wake[0]);
  shared->wake_write = UniqueFd(wake[1]);
  shared->receiver = std::move(receiver);
  shared->read_timeout = read_timeout;
  shared->listener_thread = std::thread([shared] { listen_loop(shared); });
  shared->delivery_thread = std::thread([shared] { delivery_loop(shared); });
  return std::make_unique<PrimaryInstance>(shared, lock.release(), socket_path);
}

// ---- The second launch ---------------------------------------------------------------------

struct Reach {
  UniqueFd fd;
  int error = 0;
};

Reach connect_to(const sockaddr_un& address) {
  Reach reach;
  // Non-blocking, so that a primary whose backlog is full answers EAGAIN instead of blocking.
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    reach.error = errno;
    return reach;
  }
  reach.fd = std::move(fd);
  return reach;
}

// The socket is missing, or nobody listens on it yet, or its backlog is full: all pass.
bool worth_retrying(int error) {
  return error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
}

Result<void> exchange(int fd, std::string_view frame, std::chrono::milliseconds ack_timeout) {
  const auto uid = peer_uid(fd);
  if (!uid || *uid != geteuid()) {
    return Error{"the instance listening there runs as " + uid_text(uid) + ", not this user"};
  }
  const auto deadline = Clock::now() + ack_timeout;
  const auto late = "the running instance did not acknowledge the launch within " +
                    milliseconds_text(ack_timeout);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLOUT, deadline)) return Error{late};
    } else if (errno != EINTR) {
      return Error{"sending the launch to the running instance failed: " + errno_text(errno)};
    }
  }
  for (;;) {
    char answer = 0;
    const ssize_t n = recv(fd, &answer, 1, 0);
    if (n == 1) {
      if (answer == kLaunchAck) return {};
      return Error{"the running instance gave an unexpected answer"};
    }
    if (n == 0) {
      return Error{"the running instance closed the connection without acknowledging the launch"};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLIN, deadline)) return Error{late};
    } else if (errno != EINTR) {
      return Error{"waiting for the running instance failed: " + errno_text(errno)};
    }
  }
}

// One try at handing the frame over: nothing when nobody listens yet (worth another try, the
// reason left in `last_error`), else the final result.
std::optional<Result<void>> try_hand_off(const sockaddr_un& address,
                                         const std::filesystem::path& socket,
                                         std::string_view frame,
                                         std::chrono::milliseconds ack_timeout, int& last_error) {
  auto reach = connect_to(address);
  if (!reach.fd) {
    if (worth_retrying(reach.error)) {
      last_error = reach.error;
      return std::nullopt;
    }
    return Result<void>(Error{"cannot reach the running instance at " + socket.string() + ": " +
                              errno_text(reach.error)});
  }
  return exchange(reach.fd.get(), frame, ack_timeout);
}

std::string no_answer_text(const std::filesystem::path& socket, int last_error,
                           std::chrono::milliseconds window) {
  return "no running instance answered at " + socket.string() + " within " +
         milliseconds_text(window) + " (" + errno_text(last_error) + ")";
}

const char* const kUnencodable =
    "the launch's arguments and working directory exceed 64 KiB or hold a NUL byte";

}  // namespace

PrimaryInstance::PrimaryInstance(std::shared_ptr<Shared> shared, int lock_fd,
                                 std::filesystem::path socket)
    : shared_(std::move(shared)), lock_fd_(lock_fd), socket_(std::move(socket)) {}

PrimaryInstance::~PrimaryInstance() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  const char stop = 1;
  (void)!write(shared_->wake_write.get(), &stop, 1);
  finish_thread(shared_->listener_thread);
  finish_thread(shared_->delivery_thread);
  // The socket goes while the lock is still held, so it can never remove a successor's socket.
  unlink(socket_.c_str());
  close(lock_fd_);
}

// ---- Places --------------------------------------------------------------------------------

std::filesystem::path single_instance_lock_path(const std::filesystem::path& folder) {
  return folder / "instance.lock";
}

std::filesystem::path single_instance_socket_path(const std::filesystem::path& folder) {
  return folder / "instance.sock";
}

std::optional<std::filesystem::path> single_instance_folder(std::string_view identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  // The base-directory rules ignore a relative value as invalid.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    return std::filesystem::path(runtime) / identifier;
  }
  return std::filesystem::path("/tmp") /
         (std::string(identifier) + "-" + std::to_string(geteuid()));
}

std::optional<std::string> untrusted_folder_reason(const struct stat& info, uid_t uid) {
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "is not a folder";
  if (info.st_uid != uid) {
    return "is owned by uid " + std::to_string(info.st_uid) + ", not " + std::to_string(uid);
  }
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("has mode ") + mode + " instead of 0700";
  }
  return std::nullopt;
}

Result<void> prepare_private_folder(const std::filesystem::path& folder) {
  if (mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder is ours and nobody else's, so set them.
    if (chmod(folder.c_str(), 0700) != 0) {
      return Error{"cannot set the mode of " + folder.string() + ": " + errno_text(errno)};
    }
  } else if (errno != EEXIST) {
    return Error{"cannot create " + folder.string() + ": " + errno_text(errno)};
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    return Error{"cannot inspect " + folder.string() + ": " + errno_text(errno)};
  }
  if (auto reason = untrusted_folder_reason(info, geteuid())) {
    return Error{folder.string() + " " + *reason};
  }
  return {};
}

// ---- Deciding a launch's role --------------------------------------------------------------

LaunchOutcome claim_single_instance(const std::filesystem::path& folder,
                                    const LaunchMessage& launch, LaunchReceiver receiver,
                                    const SingleInstanceTimings& timings) {
  const auto unavailable = [](std::string detail) {
    return LaunchOutcome{LaunchRole::unavailable, nullptr, std::move(detail)};
  };
  const auto failed = [](std::string detail) {
    return LaunchOutcome{LaunchRole::failed, nullptr, std::move(detail)};
  };
  if (auto ready = prepare_private_folder(folder); !ready)
    return unavailable(ready.error().message);
  const auto socket = single_instance_socket_path(folder);
  const auto address = socket_address(socket);
  if (!address) return unavailable(socket.string() + " is too long for a Unix-domain socket");

  std::optional<std::string> frame;  // encoded once this launch turns out to be a second one
  const auto deadline = Clock::now() + timings.connect_window;
  int last_error = 0;
  for (;;) {
    auto lock = take_lock(single_instance_lock_path(folder));
    if (lock.fd) {
      auto serving =
          serve(socket, *address, std::move(lock.fd), std::move(receiver), timings.read_timeout);
      if (!serving) return unavailable(serving.error().message);
      return LaunchOutcome{LaunchRole::primary, std::move(serving.value()), {}};
    }
    if (!lock.held) return unavailable(lock.error);

    if (!frame) {
      frame = encode_launch_message(launch);
      if (!frame) return failed(kUnencodable);
    }
    if (auto done = try_hand_off(*address, socket, *frame, timings.ack_timeout, last_error)) {
      if (!*done) return failed(done->error().message);
      return LaunchOutcome{LaunchRole::handed_off, nullptr, {}};
    }
    if (Clock::now() >= deadline) {
      return failed(no_answer_text(socket, last_error, timings.connect_window));
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

Result<void> hand_off_launch(const std::filesystem::path& folder, const LaunchMessage& launch,
                             const SingleInstanceTimings& timings) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    return Error{"cannot inspect " + folder.string() + ": " + errno_text(errno)};
  }
  if (auto reason = untrusted_folder_reason(info, geteuid())) {
    return Error{folder.string() + " " + *reason};
  }
  const auto socket = single_instance_socket_path(folder);
  const auto address = socket_address(socket);
  if (!address) return Error{socket.string() + " is too long for a Unix-domain socket"};
  const auto frame = encode_launch_message(launch);
  if (!frame) return Error{kUnencodable};

  const auto deadline = Clock::now() + timings.connect_window;
  int last_error = 0;
  for (;;) {
    if (auto done = try_hand_off(*address, socket, *frame, timings.ack_timeout, last_error)) {
      return std::move(*done);
    }
    if (Clock::now() >= deadline) {
      return Error{no_answer_text(socket, last_error, timings.connect_window)};
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace tarn
