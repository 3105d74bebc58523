#pragma once
// How patiently a window's page is brought back (see PageRecovery).

#include <chrono>

namespace tarn {

struct RecoveryTimings {
  std::chrono::milliseconds first_retry{2000};  // doubled after each failure, up to max_retry
  std::chrono::milliseconds max_retry{60000};
  std::chrono::milliseconds crash_window{60000};  // a second crash within it: the offline page
  std::chrono::milliseconds ping_interval{5000};  // between an answered ping and the next one
  std::chrono::milliseconds ping_grace{10000};    // a page that has not answered by then is stuck
};

}  // namespace tarn
