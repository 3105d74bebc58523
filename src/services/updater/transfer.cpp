#include "services/updater/transfer.hpp"

#include <libsoup/soup.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/ascii.hpp"
#include "framework/file_io.hpp"
#include "services/updater/glib_thread.hpp"
#include "services/updater/transfer_watch.hpp"

namespace tarn {
namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kReadSize = 16 * 1024;
// How often the watchdog looks at the clock and the cancel flag.
constexpr auto kWatchInterval = std::chrono::milliseconds(250);

// Ends a blocked transfer: triggers the cancellable when the cancel flag is set or a limit is
// reached. libsoup's blocking calls poll the cancellable, so they return at once.
class Watchdog {
 public:
  Watchdog(const TransferSettings& settings, GCancellable* cancellable)
      : cancelled_flag_(settings.cancelled),
        cancellable_(cancellable),
        limits_(limits_of(settings)),
        watch_(limits_, TransferWatch::Clock::now()),
        thread_([this] { run(); }) {}

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void connecting() {
    std::lock_guard lock(mutex_);
    watch_.connecting(TransferWatch::Clock::now());
  }
  void connected() {
    std::lock_guard lock(mutex_);
    watch_.connected();
  }
  void received(std::size_t length) {
    std::lock_guard lock(mutex_);
    received_ += length;
  }

  // Why the watchdog ended the transfer, if it did.
  std::optional<std::string> reason() {
    std::lock_guard lock(mutex_);
    if (user_cancelled_) return std::string("the transfer was cancelled");
    if (stop_) return transfer_stop_text(*stop_, limits_);
    return std::nullopt;
  }

 private:
  static TransferLimits limits_of(const TransferSettings& settings) {
    TransferLimits limits;
    limits.connect = std::chrono::seconds(settings.connect_timeout_seconds);
    limits.total = std::chrono::seconds(settings.total_timeout_seconds);
    return limits;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kWatchInterval, [this] { return done_; })) {
      if (cancelled_flag_ && cancelled_flag_->load()) {
        user_cancelled_ = true;
      } else {
        stop_ = watch_.check(TransferWatch::Clock::now(), received_);
      }
      if (user_cancelled_ || stop_) {
        g_cancellable_cancel(cancellable_);
        return;
      }
    }
  }

  std::shared_ptr<const std::atomic<bool>> cancelled_flag_;
  GCancellable* cancellable_;
  TransferLimits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  TransferWatch watch_;
  std::uint64_t received_ = 0;
  bool user_cancelled_ = false;
  std::optional<TransferStop> stop_;
  std::thread thread_;  // last: starts once everything above is set
};

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer watchdog) {
  auto& dog = *static_cast<Watchdog*>(watchdog);
  if (event == G_SOCKET_CLIENT_RESOLVING || event == G_SOCKET_CLIENT_CONNECTING) dog.connecting();
  if (event == G_SOCKET_CLIENT_COMPLETE) dog.connected();
}

// The configured authority's verdict on a server certificate the system's authorities refused.
struct AuthorityCheck {
  GTlsDatabase* authority = nullptr;
  std::optional<GTlsCertificateFlags> errors;  // set once the authority was asked
};

// The system's checks have failed; the certificate is taken if the configured authority vouches
// for its chain and it names the host, exactly as the system's check would have required.
gboolean accept_by_authority(SoupMessage* message, GTlsCertificate* certificate,
                             GTlsCertificateFlags, gpointer data) {
  auto& check = *static_cast<AuthorityCheck*>(data);
  GUri* uri = soup_message_get_uri(message);
  const int port = g_uri_get_port(uri);
  Owned<GSocketConnectable> identity(
      g_network_address_new(g_uri_get_host(uri), port > 0 ? port : 443));
  GError* error = nullptr;
  GTlsCertificateFlags errors = g_tls_database_verify_chain(
      check.authority, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(),
      nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  if (error != nullptr) {
    errors = G_TLS_CERTIFICATE_GENERIC_ERROR;
    g_error_free(error);
  }
  check.errors = errors;
  return errors == 0;
}

std::string certificate_problems(GTlsCertificateFlags errors) {
  struct Problem {
    GTlsCertificateFlags flag;
    const char* text;
  };
  static constexpr Problem kProblems[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "it is not signed by a trusted authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "it does not name the host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "it uses an insecure algorithm"},
  };
  std::string text;
  for (const auto& problem : kProblems) {
    if (errors & problem.flag) text += (text.empty() ? "" : "; ") + std::string(problem.text);
  }
  return text.empty() ? "it is not valid" : text;
}

// Receives the body: false stops the transfer with `failure` as its reason.
struct Receiver {
  explicit Receiver(const TransferSettings& s) : settings(s) {}
  const TransferSettings& settings;
  std::function<bool(const char*, std::size_t)> write;
  // Told the announced length once, before the first bytes or at the end of an empty body.
  std::function<void(std::optional<std::uint64_t>)> started;
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  bool begun = false;
  std::string failure;
};

void begin(Receiver& receiver) {
  if (receiver.begun) return;
  receiver.begun = true;
  if (receiver.started) receiver.started(receiver.announced);
}

std::string too_large(const TransferSettings& settings) {
  return "it is larger than " + std::to_string(settings.max_bytes) + " bytes";
}

bool take(Receiver& receiver, const char* data, std::size_t length) {
  begin(receiver);
  if (length > receiver.settings.max_bytes - receiver.received) {
    receiver.failure = too_large(receiver.settings);
    return false;
  }
  receiver.received += length;
  return receiver.write(data, length);
}

bool is_redirect(guint status) {
  return status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND ||
         status == SOUP_STATUS_SEE_OTHER || status == SOUP_STATUS_TEMPORARY_REDIRECT ||
         status == SOUP_STATUS_PERMANENT_REDIRECT;
}

// Everything one transfer needs, made on the worker thread that runs it and used there only.
// A session per transfer rather than one per process: libsoup 3.0 ties a session to the thread
// that made it, transfers run on whichever worker is free, and an update check makes one or two
// requests minutes apart, so there is no connection worth keeping; the proxy resolver and the
// system's certificate store a session uses are GIO's own, made once per process.
class Transfer {
 public:
  explicit Transfer(Receiver& receiver) : receiver_(receiver), settings_(receiver.settings) {}

  Result<void> run(const std::string& url) {
    if (!is_https_url(url)) return Error{"only https is allowed, and " + url + " is not https"};
    if (settings_.cancelled && settings_.cancelled->load()) {
      return Error{"the transfer was cancelled"};
    }
    if (!settings_.ca_file.empty()) {
      // The file database takes absolute paths only.
      const std::string path = std::filesystem::absolute(settings_.ca_file).string();
      GError* error = nullptr;
      authority_.reset(g_tls_file_database_new(path.c_str(), &error));
      if (!authority_) {
        std::string message = error != nullptr ? error->message : "no certificates";
        g_clear_error(&error);
        return Error{"cannot read the certificate authority " + settings_.ca_file + ": " + message};
      }
      check_.authority = authority_.get();
    }
    ThreadContext context;
    cancellable_.reset(g_cancellable_new());
    Watchdog watchdog(settings_, cancellable_.get());
    watchdog_ = &watchdog;
    // The user agent exactly as given (libsoup appends its own name only to one ending in a
    // blank); no I/O timeout of the session's own: the watchdog's limits are the only ones.
    session_.reset(soup_session_new_with_options("user-agent", settings_.user_agent.c_str(),
                                                 "timeout", 0u, nullptr));
    // The body as the server sends it: no compression asked for, so the announced length is
    // the length of what is written.
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
    auto done = follow(url);
    session_.reset();  // before the watchdog goes: the session may still report events
    watchdog_ = nullptr;
    return done;
  }

 private:
  Result<void> follow(std::string url) {
    for (int redirects = 0;; ++redirects) {
      Owned<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, url.c_str()));
      if (!message) return Error{"the URL " + url + " is not valid"};
      soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
      check_.errors.reset();
      if (authority_) {
        g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(accept_by_authority),
                         &check_);
      }
      g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), watchdog_);
      GError* error = nullptr;
      Owned<GInputStream> body(
          soup_session_send(session_.get(), message.get(), cancellable_.get(), &error));
      if (!body) return failure(error, message.get());

      const guint status = soup_message_get_status(message.get());
      SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
      const char* location = soup_message_headers_get_one(headers, "Location");
      if (is_redirect(status) && location != nullptr) {
        g_input_stream_close(body.get(), cancellable_.get(), nullptr);
        if (redirects == kMaxRedirects) {
          return Error{"more than " + std::to_string(kMaxRedirects) + " redirects"};
        }
        auto next = redirect_target(url, location);
        if (!next) return next.error();
        url = std::move(next.value());
        continue;
      }
      if (status != SOUP_STATUS_OK) {
        return Error{"the server answered with status " + std::to_string(status)};
      }
      if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        const goffset length = soup_message_headers_get_content_length(headers);
        if (static_cast<std::uint64_t>(length) > settings_.max_bytes) {
          return Error{too_large(settings_)};
        }
        receiver_.announced = static_cast<std::uint64_t>(length);
      }
      return read(body.get(), message.get());
    }
  }

  Result<void> read(GInputStream* body, SoupMessage* message) {
    std::array<char, kReadSize> buffer;
    for (;;) {
      GError* error = nullptr;
      const gssize length =
          g_input_stream_read(body, buffer.data(), buffer.size(), cancellable_.get(), &error);
      if (length < 0) return failure(error, message);
      if (length == 0) break;
      watchdog_->received(static_cast<std::size_t>(length));
      if (!take(receiver_, buffer.data(), static_cast<std::size_t>(length))) {
        return Error{receiver_.failure};
      }
    }
    begin(receiver_);
    g_input_stream_close(body, cancellable_.get(), nullptr);
    return {};
  }

  // Takes `error`. The watchdog's reason comes first: the error it caused only says
  // "cancelled".
  Result<void> failure(GError* error, SoupMessage* message) {
    std::string text;
    if (auto reason = watchdog_->reason()) {
      text = *reason;
    } else if (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) {
      // What the configured authority found, when it vouched for the chain; otherwise the
      // system's verdict.
      GTlsCertificateFlags errors = soup_message_get_tls_peer_certificate_errors(message);
      if (check_.errors && !(*check_.errors & G_TLS_CERTIFICATE_UNKNOWN_CA)) {
        errors = *check_.errors;
      }
      text = "SSL certificate problem: " + certificate_problems(errors);
    } else {
      text = error != nullptr ? error->message : "the transfer failed";
    }
    g_clear_error(&error);
    return Error{text};
  }

  Receiver& receiver_;
  const TransferSettings& settings_;
  Owned<GTlsDatabase> authority_;
  AuthorityCheck check_;
  Owned<GCancellable> cancellable_;
  Watchdog* watchdog_ = nullptr;
  Owned<SoupSession> session_;
};

Result<void> perform(const std::string& url, Receiver& receiver) {
  return Transfer(receiver).run(url);
}

}  // namespace

bool is_https_url(const std::string& url) {
  return ascii_lower(std::string_view(url).substr(0, 8)) == "https://" && url.size() > 8;
}

Result<std::string> redirect_target(const std::string& from, const std::string& location) {
  GError* error = nullptr;
  gchar* resolved = g_uri_resolve_relative(from.c_str(), location.c_str(),
                                           static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (resolved == nullptr) {
    std::string message = error != nullptr ? error->message : "not a URL";
    g_clear_error(&error);
    return Error{"cannot follow the redirect to " + location + ": " + message};
  }
  std::string target(resolved);
  g_free(resolved);
  if (!is_https_url(target)) {
    return Error{"only https is allowed, and " + target + " is not https"};
  }
  return target;
}

Result<std::string> fetch_text(const std::string& url, const TransferSettings& settings) {
  std::string body;
  Receiver receiver(settings);
  receiver.write = [&](const char* data, std::size_t length) {
    body.append(data, length);
    return true;
  };
  auto done = perform(url, receiver);
  if (!done) return done.error();
  return body;
}

Result<void> fetch_to_file(const std::string& url, int fd, const TransferSettings& settings,
                           const TransferProgress& progress) {
  Receiver receiver(settings);
  receiver.started = progress.started;
  receiver.write = [&](const char* data, std::size_t length) {
    if (write_all(fd, data, length) != length) {
      receiver.failure = "cannot write the download: " + std::generic_category().message(errno);
      return false;
    }
    if (progress.chunk) progress.chunk(length);
    return true;
  };
  return perform(url, receiver);
}

}  // namespace tarn
