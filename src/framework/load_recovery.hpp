#pragma once
// Keeps each window's page going when the application's server or the page's engine fails: an
// offline page instead of the engine's error text, retries with backoff, a reload after a crash
// (and the offline page after a second one), and a prompt when the page stops answering. The
// policy lives here, platform-neutral; the backend only reports what happened (PageHealth) and
// carries out loads, offline pages, pings and process ends. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "framework/backend.hpp"
#include "framework/recovery_settings.hpp"

namespace tarn {

using Millis = std::chrono::milliseconds;

// The delays between attempts: first, then doubled each time up to max; back to first on success.
class RetrySchedule {
 public:
  RetrySchedule(Millis first, Millis max) : first_(first), max_(max), next_(first) {}
  Millis next();
  void reset() { next_ = first_; }

 private:
  Millis first_, max_, next_;
};

// One warn when the application becomes unreachable, one info when it answers again: an episode
// spans every failed attempt in between, and lasts while any window still fails to reach it.
class FailureEpisode {
 public:
  // Whether this window's failure opens an episode.
  bool fail(const std::string& label) {
    const bool opens = failing_.empty();
    failing_.insert(label);
    return opens;
  }
  // Whether this window's success closes one: no window fails any more.
  bool succeed(const std::string& label) { return failing_.erase(label) && failing_.empty(); }
  // A window that is gone fails no more; its going tells nothing of the server.
  void forget(const std::string& label) { failing_.erase(label); }
  bool open() const { return !failing_.empty(); }

 private:
  std::set<std::string> failing_;
};

enum class CrashAction { reload, offline };

// The first crash reloads the page; another within the window means reloading does not help.
class CrashPolicy {
 public:
  explicit CrashPolicy(Millis window) : window_(window) {}
  CrashAction crashed(std::chrono::steady_clock::time_point now);

 private:
  Millis window_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// The texts of the offline page for the application being unreachable and for a page that keeps
// crashing.
// `product` is the product's name as the configuration gives it.
OfflinePage unreachable_page(const std::string& product, const std::string& reason,
                             const std::string& attempted_at);
OfflinePage crashed_page(const std::string& product, const std::string& reason,
                         const std::string& attempted_at);

// The offline page as a document of its own, `page_template` (the backend's markup with the
// placeholders {{title}}, {{message}}, {{attempted_at}}, {{button}} and {{retry_url}}) filled with
// the page's texts, each escaped as markup. The template keeps it inert: styles inline, no script,
// nothing loaded from anywhere; its button is a link to `retry_url`, which the backend takes
// instead of following.
std::string offline_page_html(std::string_view page_template, const OfflinePage& page,
                              std::string_view retry_url);

class PageRecovery : public std::enable_shared_from_this<PageRecovery> {
 public:
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::string()> wall_time;  // the user's local time of day, for the page
  };

  // `home_url` gives the URL a window was created with, for a page that failed before showing
  // any document of the application. `product` names the product in what the user is shown.
  PageRecovery(Backend& backend, RecoverySettings timings, std::string product,
               std::function<std::string(const std::string&)> home_url, Clock clock = {});

  void report(const std::string& label, const PageHealth& event);
  // The window is gone: its timers and prompts come to nothing.
  void forget(const std::string& label);

  bool episode_open() const { return episode_.open(); }

 private:
  struct WindowState {
    WindowState(const RecoverySettings& t)
        : schedule(t.first_retry, t.max_retry), crashes(t.crash_window) {}
    std::string url;  // the application document to load again
    bool offline = false;
    bool auto_retry = false;  // not after crashes: the user decides
    RetrySchedule schedule;
    std::uint64_t retry_generation = 0;
    CrashPolicy crashes;
    bool pinging = false;
    std::uint64_t ping_generation = 0;
    bool answered = false;
    bool prompting = false;
    std::uint64_t prompt_generation = 0;  // an answer to a prompt closed since is void
    int awaiting_user = 0;                // modal UI open that the page waits on
  };

  WindowState& state_of(const std::string& label);
  WindowState* find(const std::string& label);
  void unreachable(const std::string& label, const PageHealth& event);
  void loaded(const std::string& label, const std::string& url);
  void process_ended(const std::string& label, const PageHealth& event);
  void schedule_retry(const std::string& label, WindowState& state);
  void retry_now(const std::string& label, WindowState& state);
  void stop_pinging(WindowState& state);
  void ping(const std::string& label);
  void ping_answered(const std::string& label, std::uint64_t generation);
  void ping_expired(const std::string& label, std::uint64_t generation);
  void prompt(const std::string& label);
  void close_prompt(const std::string& label, WindowState& state);
  void awaiting_user(const std::string& label);
  void user_answered(const std::string& label);
  void after(Millis delay, std::function<void(PageRecovery&)> task);

  Backend& backend_;
  RecoverySettings timings_;
  std::string product_;
  std::function<std::string(const std::string&)> home_url_;
  Clock clock_;
  FailureEpisode episode_;
  std::map<std::string, WindowState> windows_;
};

}  // namespace tarn
