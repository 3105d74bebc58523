/*
 * Decides from clock readings and a running byte count when a transfer must end. The caller
 * reports when a connection begins and when it is ready, and calls check with the total received
 * so far, which tries the connection limit, then the total limit, then the average speed over a
 * sliding window. The first sample is the start at zero bytes, so time spent connecting counts
 * towards that average too.
 */
#include "services/updater/transfer_watch.hpp"

namespace tarn {

std::string transfer_stop_text(TransferStop stop, const TransferLimits& limits) {
  switch (stop) {
    case TransferStop::connect_timeout:
      return "no connection within " + std::to_string(limits.connect.count()) + " seconds";
    case TransferStop::total_timeout:
      return "the transfer took longer than " + std::to_string(limits.total.count()) + " seconds";
    case TransferStop::stalled:
      return "the transfer stalled: under " + std::to_string(limits.slow_bytes_per_second) +
             " bytes a second for " + std::to_string(limits.slow_time.count()) + " seconds";
  }
  return "the transfer stopped";
}

TransferWatch::TransferWatch(const TransferLimits& limits, Clock::time_point start)
    : limits_(limits), start_(start), connecting_since_(start), samples_{{start, 0}} {}

void TransferWatch::connecting(Clock::time_point now) {
  // A repeated call keeps the earlier time, so it cannot extend the limit.
  if (!connecting_since_) connecting_since_ = now;
}

void TransferWatch::connected() {
  connecting_since_.reset();
}

std::optional<TransferStop> TransferWatch::check(Clock::time_point now, std::uint64_t received) {
  if (stop_) return stop_;
  if (connecting_since_ && now - *connecting_since_ >= limits_.connect) {
    stop_ = TransferStop::connect_timeout;
  } else if (now - start_ >= limits_.total) {
    stop_ = TransferStop::total_timeout;
  } else {
    samples_.push_back({now, received});
    const auto window_start = now - limits_.slow_time;
    while (samples_.size() > 1 && samples_[1].when <= window_start) samples_.pop_front();
    // The front sample is the newest at or before the window's start, once the window has passed.
    const Sample& base = samples_.front();
    if (base.when <= window_start) {
      const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(now - base.when);
      const std::uint64_t bytes = received - base.received;
      // With the defaults and a 60,000 ms window, fewer than 61,440 bytes is a stall; exactly
      // 61,440 is not.
      if (bytes * 1000 <
          limits_.slow_bytes_per_second * static_cast<std::uint64_t>(window.count())) {
        stop_ = TransferStop::stalled;
      }
    }
  }
  return stop_;
}

}  // namespace tarn
