#pragma once
// When a transfer has run too long: the clock and byte count a transfer is judged by, apart from
// the network code that feeds them, so that the limits can be checked with made-up times.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tarn {

struct TransferLimits {
  std::chrono::seconds connect{15};  // each new connection, proxy and TLS handshake included
  std::chrono::seconds total{60};
  // A stalled server: fewer than `slow_bytes_per_second` on average over any `slow_time`.
  std::uint64_t slow_bytes_per_second = 1024;
  std::chrono::seconds slow_time{60};
};

enum class TransferStop { connect_timeout, total_timeout, stalled };

// Why a transfer stopped, as its error says it.
std::string transfer_stop_text(TransferStop stop, const TransferLimits& limits);

class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The first connection starts with the transfer.
  TransferWatch(const TransferLimits& limits, Clock::time_point start);

  // A new connection is being made (a redirect to another host), or is ready.
  void connecting(Clock::time_point now);
  void connected();

  // Checked now and then with the body bytes received so far; a stop, once due, stays due.
  std::optional<TransferStop> check(Clock::time_point now, std::uint64_t received);

 private:
  struct Sample {
    Clock::time_point when;
    std::uint64_t received;
  };

  TransferLimits limits_;
  Clock::time_point start_;
  std::optional<Clock::time_point> connecting_since_;
  // The byte counts of the last `slow_time`, and the newest one before it.
  std::deque<Sample> samples_;
  std::optional<TransferStop> stop_;
};

}  // namespace tarn
