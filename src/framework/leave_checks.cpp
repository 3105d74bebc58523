#include "framework/leave_checks.hpp"

namespace tarn {

bool LeaveChecks::start(std::vector<std::string> labels, AskToLeave ask,
                        std::function<void()> all_left) {
  if (asking()) return false;
  round_ = std::make_shared<Round>();
  round_->labels = std::move(labels);
  round_->ask = std::move(ask);
  round_->all_left = std::move(all_left);
  ask_next(round_);
  return true;
}

// One page at a time: a dialog the user is answering is never joined by another's.
void LeaveChecks::ask_next(const std::shared_ptr<Round>& round) {
  if (round->next == round->labels.size()) {
    round->done = true;
    if (auto all_left = std::move(round->all_left)) all_left();
    return;
  }
  const std::string& label = round->labels[round->next];
  auto answered = std::make_shared<bool>(false);
  round->ask(label, [round, answered](bool leave) {
    if (*answered || round->done) return;  // once per page, and not after the round ended
    *answered = true;
    if (!leave) {
      round->done = true;  // the user stays: nothing closes, and the next quit asks again
      return;
    }
    ++round->next;
    ask_next(round);
  });
}

}  // namespace tarn
