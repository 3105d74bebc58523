/*
 * Watches the page of each window and brings it back when it cannot load, its process ends or it
 * stops answering. report() routes the backend's events into per-window state: failed loads are
 * retried behind an offline page, a crash leads to a reload or an offline page, and a loaded page
 * is pinged until a silent one brings up a wait-or-reload prompt. Timers and callbacks hold a weak
 * pointer, the label and usually a generation number, and look the window up again when they run.
 * Raising a retry, ping or prompt generation is thus how pending work is cancelled.
 */
#include "framework/load_recovery.hpp"

#include <ctime>

#include "framework/log.hpp"
#include "framework/markup.hpp"
#include "framework/url.hpp"

namespace tarn {
namespace {

constexpr std::string_view kTarget = "recovery";

void warn(const std::string& message) {
  if (log_enabled(Level::warn)) log(Level::warn, kTarget, message);
}

std::string local_time_of_day() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// Each phrase has to follow a subject, since it is put into both the log lines and the crash page:
// "The page crashed twice within a minute."
const char* process_end_words(ProcessEnd end) {
  switch (end) {
    case ProcessEnd::crashed:
      return "crashed";
    case ProcessEnd::memory_limit:
      return "was ended for using too much memory";
    case ProcessEnd::requested:
      return "was ended on request";
  }
  return "ended";
}

// The name the not-responding prompt of a window is shown, and closed, by.
std::string prompt_tag(const std::string& label) {
  return "recovery-prompt:" + label;
}

}  // namespace

std::string offline_page_html(std::string_view page_template, const OfflinePage& page,
                              std::string_view retry_url) {
  const MarkupValue values[] = {{"title", page.title},
                                {"message", page.message},
                                {"attempted_at", page.attempted_at},
                                {"button", page.button},
                                {"retry_url", retry_url}};
  return filled_markup_template(page_template, values);
}

Millis RetrySchedule::next() {
  // Returns the current delay and doubles the one after it up to the cap: a start of 1 s with a
  // cap of 5 s would give 1, 2, 4, 5, 5.
  const Millis now = next_;
  next_ = std::min(next_ * 2, max_);
  return now;
}

CrashAction CrashPolicy::crashed(std::chrono::steady_clock::time_point now) {
  // Measured from the previous crash, not the first, because last_ moves every time. With a 60 s
  // window, crashes at 0, 50, 100 and 170 s give reload, offline, offline, reload.
  const bool again = last_ && now - *last_ < window_;
  last_ = now;
  return again ? CrashAction::offline : CrashAction::reload;
}

OfflinePage unreachable_page(const std::string& product, const std::string& reason,
                             const std::string& attempted_at) {
  return {product + " cannot reach its server",
          "The application did not answer (" + reason + "). " + product +
              " keeps trying and opens it as soon as it answers.",
          attempted_at, "Try again"};
}

OfflinePage crashed_page(const std::string& product, const std::string& reason,
                         const std::string& attempted_at) {
  return {product + " stopped working",
          "The page " + reason + " twice within a minute. Reload it when you are ready.",
          attempted_at, "Reload"};
}

PageRecovery::PageRecovery(Backend& backend, RecoverySettings timings, std::string product,
                           std::function<std::string(const std::string&)> home_url, Clock clock)
    : backend_(backend),
      timings_(timings),
      product_(std::move(product)),
      home_url_(std::move(home_url)),
      clock_(std::move(clock)) {
  // Either clock function may be supplied without the other; an empty one gets the real clock.
  if (!clock_.now) clock_.now = [] { return std::chrono::steady_clock::now(); };
  if (!clock_.wall_time) clock_.wall_time = local_time_of_day;
}

// Creates the state on first use, starting from the home address so that a reload has a target
// before any load was reported. Handlers that must not bring a forgotten window back use find()
// instead.
PageRecovery::WindowState& PageRecovery::state_of(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) {
    found = windows_.emplace(label, WindowState(timings_)).first;
    if (home_url_) found->second.url = home_url_(label);
  }
  return found->second;
}

PageRecovery::WindowState* PageRecovery::find(const std::string& label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

// Timers and ping replies still pending look the label up through find() and stop when it is gone.
void PageRecovery::forget(const std::string& label) {
  windows_.erase(label);
  episode_.forget(label);
}

void PageRecovery::report(const std::string& label, const PageHealth& event) {
  switch (event.kind) {
    case PageHealth::Kind::unreachable:
      unreachable(label, event);
      break;
    case PageHealth::Kind::loaded:
      loaded(label, event.url);
      break;
    case PageHealth::Kind::process_ended:
      process_ended(label, event);
      break;
    case PageHealth::Kind::unresponsive:
      // The engine's own notice comes after a few seconds, also on a machine that is merely busy:
      // the page gets the grace period of a ping before the user is asked.
      if (auto& state = state_of(label); !state.pinging) {
        state.pinging = true;
        ping(label);
      }
      break;
    case PageHealth::Kind::retry_requested:
      if (auto* state = find(label); state && state->offline) retry_now(label, *state);
      break;
    // Coming online retries only pages that failed to load. A crash page has auto_retry off and
    // waits for its button, which the case above accepts for both kinds.
    case PageHealth::Kind::online:
      if (auto* state = find(label); state && state->offline && state->auto_retry)
        retry_now(label, *state);
      break;
    case PageHealth::Kind::awaiting_user:
      awaiting_user(label);
      break;
    case PageHealth::Kind::user_answered:
      user_answered(label);
      break;
  }
}

void PageRecovery::unreachable(const std::string& label, const PageHealth& event) {
  auto& state = state_of(label);
  // An event without an address keeps the last known one, which the retry will load.
  if (!event.url.empty()) state.url = event.url;
  if (episode_.fail(label)) {
    warn("The application cannot be reached (" + event.reason + ") at " + state.url +
         "; showing the offline page and trying again");
  }
  state.offline = true;
  state.auto_retry = true;
  (void)backend_.show_offline_page(label, unreachable_page(product_, event.reason, clock_.wall_time()));
  schedule_retry(label, state);
}

void PageRecovery::loaded(const std::string& label, const std::string& url) {
  auto& state = state_of(label);
  // Read before the flags are cleared below; afterwards nothing would tell that this load ended an
  // outage.
  const bool was_unreachable = state.offline && state.auto_retry;
  state.url = url;
  state.offline = false;
  state.schedule.reset();
  // Disarms a retry timer still pending, which would otherwise match again if the page went
  // offline before it fired.
  ++state.retry_generation;
  if (episode_.succeed(label) && log_enabled(Level::info)) {
    log(Level::info, kTarget, "The application is reachable again; loaded " + url);
  }
  if (was_unreachable) {
    // The server answers: the other windows need not wait for their next attempt.
    for (auto& [other, other_state] : windows_) {
      if (other != label && other_state.offline && other_state.auto_retry)
        retry_now(other, other_state);
    }
  }
  // One ping cycle per window: a further load while a cycle runs does not start a second one.
  if (!state.pinging) {
    state.pinging = true;
    ping(label);
  }
}

void PageRecovery::process_ended(const std::string& label, const PageHealth& event) {
  // An end the shell asked for is followed by the shell's own reload.
  if (event.end == ProcessEnd::requested) return;
  auto& state = state_of(label);
  stop_pinging(state);
  // While the offline page shows, url must keep the application's address, as that is where the
  // retry goes. An address without a parsable origin is not taken either.
  if (!event.url.empty() && parse_origin(event.url) && !state.offline) state.url = event.url;
  const std::string words = process_end_words(event.end);
  // crashed() also records this crash, so it must be called exactly once for each end.
  if (state.crashes.crashed(clock_.now()) == CrashAction::reload) {
    warn("The web process of window `" + label + "` " + words + "; reloading " + state.url);
    ++state.retry_generation;
    (void)backend_.load_page(label, state.url);
  } else {
    warn("The web process of window `" + label + "` " + words +
         " again within a minute; showing the offline page");
    state.offline = true;
    // Keeps the retry timer, the online event and another window's successful load from reloading
    // a page that keeps crashing.
    state.auto_retry = false;
    ++state.retry_generation;
    (void)backend_.show_offline_page(label, crashed_page(product_, words, clock_.wall_time()));
  }
}

// A ping to a process that is gone says nothing about the next one; the next document's load
// starts pinging again.
void PageRecovery::stop_pinging(WindowState& state) {
  state.pinging = false;
  // The reply and the grace timer of a ping in flight carry the old number, so neither acts any
  // more.
  ++state.ping_generation;
  state.answered = true;
}

void PageRecovery::after(Millis delay, std::function<void(PageRecovery&)> task) {
  // A pending delay does not keep the object alive. The object must be owned by a shared_ptr, or
  // the weak pointer is empty and no task ever runs.
  std::weak_ptr<PageRecovery> weak = weak_from_this();
  (void)backend_.post_after(delay, [weak, task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

void PageRecovery::schedule_retry(const std::string& label, WindowState& state) {
  // A timer set with generation 4 does nothing once a load or a newer attempt has made it 5, so at
  // most one scheduled retry is live per window.
  const auto generation = ++state.retry_generation;
  after(state.schedule.next(), [label, generation](PageRecovery& self) {
    auto* state = self.find(label);
    if (state && state->offline && state->retry_generation == generation)
      self.retry_now(label, *state);
  });
}

// Leaves offline set, since only loaded() clears it; a failed attempt comes back through
// unreachable() and takes the next, longer delay.
void PageRecovery::retry_now(const std::string& label, WindowState& state) {
  // Whatever was scheduled is superseded; a failure of this attempt schedules the next one.
  ++state.retry_generation;
  (void)backend_.load_page(label, state.url);
}

// A page held by a dialog its user has not answered (print, a file chooser, an alert) cannot
// answer a ping, as in any browser: the watch pauses until the last such dialog is gone, and the
// ping out when it opened comes to nothing.
void PageRecovery::awaiting_user(const std::string& label) {
  auto& state = state_of(label);
  // Dialogs can overlap, so they are counted: with two open, only the first pauses the watch and
  // only the second answer resumes it.
  if (state.awaiting_user++ > 0) return;
  ++state.ping_generation;
  state.answered = true;
  // A page that opens a dialog runs: a prompt still open about it is wrong now.
  if (state.prompting) close_prompt(label, state);
}

void PageRecovery::user_answered(const std::string& label) {
  auto* state = find(label);
  // An answer without a matching dialog is dropped, which keeps the count from going below zero.
  if (!state || state->awaiting_user == 0) return;
  // pinging stays true during the pause and marks a cycle to resume; if the process ended
  // meanwhile it is false, and the next load starts one.
  if (--state->awaiting_user == 0 && state->pinging) ping(label);
}

void PageRecovery::ping(const std::string& label) {
  auto* state = find(label);
  if (!state || state->awaiting_user > 0) return;
  const auto generation = ++state->ping_generation;
  // Cleared before sending, so that a reply arriving before ping_page returns is not overwritten.
  state->answered = false;
  std::weak_ptr<PageRecovery> weak = weak_from_this();
  const bool sent = backend_.ping_page(label, [weak, label, generation] {
    if (auto self = weak.lock()) self->ping_answered(label, generation);
  });
  if (!sent) {
    // This destroys the entry state points to, so nothing may use it afterwards.
    forget(label);
    return;
  }
  after(timings_.ping_grace,
        [label, generation](PageRecovery& self) { self.ping_expired(label, generation); });
}

void PageRecovery::ping_answered(const std::string& label, std::uint64_t generation) {
  auto* state = find(label);
  // A reply later than the grace period still counts, because prompting leaves the ping generation
  // alone; it then closes the prompt.
  if (!state || state->ping_generation != generation || state->answered) return;
  state->answered = true;
  if (state->prompting) close_prompt(label, *state);
  // The interval runs from the reply, not from the ping, so a slow page is never sent overlapping
  // pings by this timer.
  after(timings_.ping_interval, [label, generation](PageRecovery& self) {
    auto* state = self.find(label);
    if (state && state->ping_generation == generation) self.ping(label);
  });
}

void PageRecovery::ping_expired(const std::string& label, std::uint64_t generation) {
  auto* state = find(label);
  if (!state || state->ping_generation != generation || state->answered) return;
  prompt(label);
}

void PageRecovery::prompt(const std::string& label) {
  auto& state = state_of(label);
  if (state.prompting) return;
  state.prompting = true;
  // Counted apart from the pings, so that closing the prompt can void its answer without touching
  // the ping cycle.
  const auto generation = ++state.prompt_generation;
  warn("The page in window `" + label + "` stopped answering; asking whether to wait or reload");
  MessageDialogOptions options;
  options.parent_label = label;
  options.title = product_ + " is not responding";
  options.message = "The page is not responding. You can wait for it to finish, or reload it.";
  options.level = MessageLevel::warning;
  options.buttons = MessageButtons::ok_cancel;
  options.ok_label = "Reload";
  options.cancel_label = "Wait";
  options.tag = prompt_tag(label);
  std::weak_ptr<PageRecovery> weak = weak_from_this();
  backend_.message_dialog(options, [weak, label, generation](bool reload) {
    auto self = weak.lock();
    if (!self) return;
    auto* state = self->find(label);
    // A prompt that close_prompt() has withdrawn, or that a newer one has replaced, no longer
    // matches, and its answer is ignored.
    if (!state || state->prompt_generation != generation) return;
    state->prompting = false;
    if (reload) {
      if (log_enabled(Level::info)) {
        log(Level::info, kTarget, "Reloading the page in window `" + label + "` as asked");
      }
      // Clears pinging before the process is ended, so that the load requested below starts a
      // fresh cycle in loaded().
      self->stop_pinging(*state);
      (void)self->backend_.end_web_process(label);
      (void)self->backend_.load_page(label, state->url);
    } else if (state->pinging) {
      self->ping(label);  // still stuck after another grace period: asked again
    }
  });
}

// The page answers again (or waits on its user): the question no longer stands, and an answer
// the user gives to it on its way out is not taken.
void PageRecovery::close_prompt(const std::string& label, WindowState& state) {
  state.prompting = false;
  // Raised before the dialog is closed, so that an answer delivered during the closing is already
  // void.
  ++state.prompt_generation;
  if (log_enabled(Level::info)) {
    log(Level::info, kTarget,
        "The page in window `" + label + "` answers again; closing the prompt");
  }
  backend_.close_message_dialog(prompt_tag(label));
}

}  // namespace tarn
