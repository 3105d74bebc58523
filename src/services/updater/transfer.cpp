#include "services/updater/transfer.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <type_traits>

#include "framework/ascii.hpp"
#include "services/updater/proxy.hpp"

namespace tarn {
namespace {

// libcurl is loaded at the first transfer, not linked: with it come OpenSSL, GnuTLS (through
// LDAP, with a constructor that loads p11-kit and the trust modules) and a dozen more libraries,
// whose relocations and set-up cost every start about 4 MB for an updater that runs seldom.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

Result<Curl> load_curl() {
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);  // kept for the process's life
  if (library == nullptr) {
    const char* why = dlerror();
    return Error{std::string("the transfer library could not be loaded: ") +
                 (why ? why : kCurlLibrary)};
  }
  Curl curl;
  std::string missing;
  auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    if (function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
  };
  bind(curl.global_init, "curl_global_init");
  bind(curl.easy_init, "curl_easy_init");
  bind(curl.easy_setopt, "curl_easy_setopt");
  bind(curl.easy_perform, "curl_easy_perform");
  bind(curl.easy_getinfo, "curl_easy_getinfo");
  bind(curl.easy_cleanup, "curl_easy_cleanup");
  bind(curl.easy_strerror, "curl_easy_strerror");
  if (!missing.empty()) {
    return Error{std::string("the transfer library ") + kCurlLibrary + " lacks " + missing};
  }
  // Once, before any transfer: libcurl's global state is set up here and nowhere else.
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return Error{"the transfer library could not be set up"};
  }
  return curl;
}

// Loaded once per process, by whichever transfer comes first.
Result<const Curl*> curl_library() {
  static const Result<Curl> loaded = load_curl();
  if (!loaded) return loaded.error();
  return &loaded.value();
}

// Receives the body: false stops the transfer with `failure` as its reason.
struct Receiver {
  explicit Receiver(const TransferSettings& s) : settings(s) {}
  const TransferSettings& settings;
  std::function<bool(const char*, std::size_t)> write;
  // Told the announced length once, before the first bytes or at the end of an empty body.
  std::function<void(std::optional<std::uint64_t>)> started;
  const Curl* lib = nullptr;
  CURL* curl = nullptr;
  std::uint64_t received = 0;
  bool begun = false;
  std::string failure;
};

void begin(Receiver& receiver) {
  if (receiver.begun) return;
  receiver.begun = true;
  if (!receiver.started) return;
  curl_off_t length = -1;
  if (receiver.lib->easy_getinfo(receiver.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
      CURLE_OK) {
    length = -1;
  }
  receiver.started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& receiver = *static_cast<Receiver*>(user);
  const std::size_t length = size * count;
  begin(receiver);
  if (length > receiver.settings.max_bytes - receiver.received) {
    receiver.failure =
        "it is larger than " + std::to_string(receiver.settings.max_bytes) + " bytes";
    return 0;
  }
  receiver.received += length;
  if (!receiver.write(data, length)) return 0;
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& receiver = *static_cast<Receiver*>(user);
  return receiver.settings.cancelled && receiver.settings.cancelled->load() ? 1 : 0;
}

Result<void> perform(const std::string& url, Receiver& receiver) {
  if (!is_https_url(url)) return Error{"only https is allowed, and " + url + " is not https"};
  const TransferSettings& settings = receiver.settings;
  const auto proxy = system_proxy_for(url);
  if (!proxy) return proxy.error();
  const auto library = curl_library();
  if (!library) return library.error();
  const Curl& lib = *library.value();
  CURL* curl = lib.easy_init();
  if (curl == nullptr) return Error{"the transfer library could not start a transfer"};
  receiver.lib = &lib;
  receiver.curl = curl;
  char message[CURL_ERROR_SIZE] = {};
  lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The extra authority joins the system's: the certificate folder stays libcurl's default.
  if (!settings.ca_file.empty()) {
    lib.easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file.c_str());
    lib.easy_setopt(curl, CURLOPT_PROXY_CAINFO, settings.ca_file.c_str());
  }
  // The resolver's answer wins over the proxy environment variables: "" goes direct even when
  // https_proxy is set, and no_proxy cannot undo a proxy the resolver chose (it has weighed the
  // desktop's exceptions). Redirects keep the proxy chosen for the URL asked for. Without an
  // answer libcurl reads the environment itself.
  if (proxy.value()) {
    lib.easy_setopt(curl, CURLOPT_PROXY, proxy.value()->c_str());
    lib.easy_setopt(curl, CURLOPT_NOPROXY, "");
  }
  lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds);
  lib.easy_setopt(curl, CURLOPT_TIMEOUT, settings.total_timeout_seconds);
  // A stalled server: under 1 KiB/s for a minute ends the transfer.
  lib.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  lib.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  lib.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_bytes));
  lib.easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  lib.easy_setopt(curl, CURLOPT_USERAGENT, settings.user_agent.c_str());
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
  lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &receiver);
  lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = lib.easy_perform(curl);
  long status = 0;
  lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK) begin(receiver);
  lib.easy_cleanup(curl);

  if (!receiver.failure.empty()) return Error{receiver.failure};
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return Error{"it is larger than " + std::to_string(settings.max_bytes) + " bytes"};
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) return Error{"the transfer was cancelled"};
  if (code != CURLE_OK) return Error{message[0] != '\0' ? message : lib.easy_strerror(code)};
  if (status != 200) return Error{"the server answered with status " + std::to_string(status)};
  return {};
}

}  // namespace

bool is_https_url(const std::string& url) {
  return ascii_lower(std::string_view(url).substr(0, 8)) == "https://" && url.size() > 8;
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
    std::size_t written = 0;
    while (written < length) {
      const ssize_t n = ::write(fd, data + written, length - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        receiver.failure = "cannot write the download: " + std::generic_category().message(error);
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    if (progress.chunk) progress.chunk(length);
    return true;
  };
  return perform(url, receiver);
}

}  // namespace tarn
