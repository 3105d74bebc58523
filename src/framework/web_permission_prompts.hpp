#pragma once
// Web permission prompts: the user's remembered answers and the requests waiting for one. One
// prompt per question: later requests for it wait for the same answer. Main thread only.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/web_permissions.hpp"

namespace tarn {

class WebPermissionPrompts {
 public:
  // `answers_file` says where the answers are kept; asked once, on the first question.
  explicit WebPermissionPrompts(std::function<std::filesystem::path()> answers_file)
      : answers_file_(std::move(answers_file)) {}

  // The answer kept for an origin key and kind, if any.
  std::optional<bool> remembered(const std::string& origin, PermissionKind kind);
  // Adds `answer` to the requests waiting for (origin, kind); true for the first, whose prompt
  // is to be shown.
  bool wait(const std::string& origin, PermissionKind kind, std::function<void(bool)> answer);
  // The user answered the prompt: the answer is kept and given to every waiting request.
  void answered(const std::string& origin, PermissionKind kind, bool allowed);

 private:
  RememberedPermissions& answers();

  std::function<std::filesystem::path()> answers_file_;
  std::unique_ptr<RememberedPermissions> answers_;
  std::map<std::pair<std::string, PermissionKind>, std::vector<std::function<void(bool)>>>
      waiting_;
};

}  // namespace tarn
