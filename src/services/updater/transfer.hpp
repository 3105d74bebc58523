#pragma once
// HTTPS transfers of the updater through libsoup, which the web engine already brings into the
// process: certificate and host-name checks on, https only (redirects included), bounded in time
// and size, through the proxy GIO's proxy resolver names for each connection (the desktop's
// proxy settings, as for the web view's own loads). Blocking: worker threads only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.hpp"

namespace tarn {

struct TransferSettings {
  std::string ca_file;  // a certificate authority trusted besides the system's; empty: none
  std::string user_agent;
  long connect_timeout_seconds = 15;
  long total_timeout_seconds = 60;
  std::uint64_t max_bytes = 0;  // the body's size cap
  // Set from another thread to end the transfer early.
  std::shared_ptr<const std::atomic<bool>> cancelled;
};

// Whether `url` is an absolute https URL (the scheme compared in ASCII, any case).
bool is_https_url(const std::string& url);

// Where a redirect from `from` with the Location header `location` leads: the location resolved
// against `from`, which must be https too.
Result<std::string> redirect_target(const std::string& from, const std::string& location);

// The body of a 200 answer at `url`.
Result<std::string> fetch_text(const std::string& url, const TransferSettings& settings);

struct TransferProgress {
  // Once, before any chunk: the announced length of the body, when the server gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

// Writes the body of a 200 answer at `url` to `fd` as it arrives.
Result<void> fetch_to_file(const std::string& url, int fd, const TransferSettings& settings,
                           const TransferProgress& progress);

}  // namespace tarn
