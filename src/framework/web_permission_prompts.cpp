/*
 * Joins the stored answers with callbacks queued per origin and kind: wait() queues one,
 * answered() stores the answer and empties that queue.
 */
#include "framework/web_permission_prompts.hpp"

#include "framework/log.hpp"

namespace tarn {

RememberedPermissions& WebPermissionPrompts::answers() {
  if (!answers_) answers_ = std::make_unique<RememberedPermissions>(answers_file_());
  return *answers_;
}

std::optional<bool> WebPermissionPrompts::remembered(const std::string& origin, PermissionKind kind) {
  if (origin.empty()) return std::nullopt;
  return answers().answer(origin, kind);
}

bool WebPermissionPrompts::wait(const std::string& origin, PermissionKind kind,
                             std::function<void(bool)> answer) {
  auto& waiting = waiting_[{origin, kind}];
  waiting.push_back(std::move(answer));
  return waiting.size() == 1;
}

void WebPermissionPrompts::answered(const std::string& origin, PermissionKind kind, bool allowed) {
  // A failed save is only logged; the waiting requests still get their answer.
  if (auto kept = answers().remember(origin, kind, allowed); !kept) {
    log(Level::warn, "permissions",
        "cannot keep the answer for " + origin + ": " + kept.error().message);
  }
  const auto found = waiting_.find({origin, kind});
  if (found == waiting_.end()) return;
  // Moved out and erased before the calls, so that a callback asking the same question again
  // starts a new list instead of growing the one being walked.
  auto waiting = std::move(found->second);
  waiting_.erase(found);
  for (auto& waiter : waiting) waiter(allowed);
}

}  // namespace tarn
