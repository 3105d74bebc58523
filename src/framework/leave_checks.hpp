#pragma once
// Quitting asks the pages first, as a browser does before it closes its windows: each page in
// turn runs its leave check (the web's beforeunload), and a page that asks its user gets the
// engine's leave-page dialog. The quit goes on only when every page has let go; one that keeps
// its user ("Stay") ends the round with no window closed. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

// Asks the page in `label` whether it may go; `answer` runs once, on the main thread, with true
// when it let go (a page that is gone lets go). It may run before `ask` returns.
using AskToLeave =
    std::function<void(const std::string& label, std::function<void(bool leave)> answer)>;

class LeaveChecks {
 public:
  // Asks the pages of `labels` one after another and runs `all_left` once every one has let go.
  // While a round is asking, another request joins it: false, and nothing more is asked.
  bool start(std::vector<std::string> labels, AskToLeave ask, std::function<void()> all_left);
  // Whether a round is waiting for a page.
  bool asking() const { return round_ && !round_->done; }

 private:
  struct Round {
    std::vector<std::string> labels;
    std::size_t next = 0;
    AskToLeave ask;
    std::function<void()> all_left;
    bool done = false;
  };
  static void ask_next(const std::shared_ptr<Round>& round);

  std::shared_ptr<Round> round_;
};

}  // namespace tarn
