#pragma once
// How patiently a window's page is brought back (see PageRecovery), and how much memory a page's
// web process may take before the engine ends it.

#include <chrono>
#include <cstdint>

namespace tarn {

struct RecoverySettings {
  std::chrono::milliseconds first_retry{2000};  // doubled after each failure, up to max_retry
  std::chrono::milliseconds max_retry{60000};
  std::chrono::milliseconds crash_window{60000};  // a second crash within it: the offline page
  std::chrono::milliseconds ping_interval{5000};  // between an answered ping and the next one
  std::chrono::milliseconds ping_grace{10000};    // a page that has not answered by then is stuck
  std::uint32_t page_memory_limit_mb = 0;         // 0: page_memory_limit_mb() of the machine
  std::chrono::milliseconds memory_check_interval{0};  // 0: the engine's own
};

// A web process past this is leaking, not working: a quarter of the machine's memory, at least
// 1 GiB (or all of a small machine's) and at most 4 GiB.
inline std::uint32_t page_memory_limit_mb(std::uint64_t physical_mb) {
  constexpr std::uint64_t kFloor = 1024, kCeiling = 4096;
  const std::uint64_t quarter = physical_mb / 4;
  if (quarter >= kCeiling) return kCeiling;
  if (quarter >= kFloor) return static_cast<std::uint32_t>(quarter);
  return static_cast<std::uint32_t>(physical_mb < kFloor ? physical_mb : kFloor);
}

}  // namespace tarn
