#include "framework/page_document.hpp"

#include "framework/bridge_message.hpp"

namespace tarn {

void PageDocument::load_started(std::string_view) {}

void PageDocument::load_redirected(std::string_view) {}

void PageDocument::load_committed(std::string_view url) {
  url_ = std::string(url);
  committed_ = true;
  token_.clear();
  announced_ = false;
  released_ = false;
  passing_ = false;
}

void PageDocument::passing_document_committed(std::string_view url) {
  load_committed(url);
  passing_ = true;
}

void PageDocument::load_failed() {}

std::vector<std::string> PageDocument::load_finished() {
  if (!committed_ || announced_ || released_ || passing_) return {};
  released_ = true;
  return take_queued();
}

std::vector<std::string> PageDocument::bridge_ready(std::string_view token) {
  if (!committed_ || announced_ || passing_ || token.empty()) return {};
  token_ = std::string(token);
  announced_ = true;
  bridged_url_ = url_;
  return take_queued();
}

std::optional<std::string> PageDocument::submit_script(std::string script) {
  if (announced_ || released_) return script;
  if (queued_.size() >= kMaxQueuedScripts) queued_.pop_front();
  queued_.push_back(std::move(script));
  return std::nullopt;
}

std::optional<std::string> PageDocument::caller_url(std::string_view token) const {
  if (!announced_ || !tokens_equal(token, token_)) return std::nullopt;
  return url_;
}

std::vector<std::string> PageDocument::take_queued() {
  std::vector<std::string> out(std::make_move_iterator(queued_.begin()),
                               std::make_move_iterator(queued_.end()));
  queued_.clear();
  return out;
}

}  // namespace tarn
