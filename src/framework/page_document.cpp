/*
 * Tracks the document a web view shows and decides when scripts may run and which URL a caller
 * speaks for. A commit resets the state, and scripts then wait in a queue until the bridge
 * presents its token or loading ends. Both ways out drain the queue through one helper, after
 * which submit_script hands new scripts straight back to its caller.
 */
#include "framework/page_document.hpp"

#include <utility>

#include "framework/bridge_message.hpp"

namespace tarn {

void PageDocument::load_started(std::string_view) {}

void PageDocument::load_redirected(std::string_view) {}

void PageDocument::load_committed(std::string_view url, std::string token) {
  url_ = std::string(url);
  committed_ = true;
  token_ = std::move(token);
  bridged_ = false;
  released_ = false;
  passing_ = false;
}

void PageDocument::passing_document_committed(std::string_view url) {
  load_committed(url, "");
  passing_ = true;
}

void PageDocument::load_failed() {}

std::vector<std::string> PageDocument::load_finished() {
  if (!committed_ || bridged_ || released_ || passing_) return {};
  released_ = true;
  return take_queued();
}

std::vector<std::string> PageDocument::bridge_ready(std::string_view token) {
  // released_ is not tested, so a bridge that reports after load_finished still binds the document
  // and updates bridged_url_; the queue is already empty then.
  if (!committed_ || bridged_ || passing_ || token.empty() || !tokens_equal(token, token_)) {
    return {};
  }
  bridged_ = true;
  bridged_url_ = url_;
  return take_queued();
}

std::optional<std::string> PageDocument::submit_script(std::string script) {
  if (bridged_ || released_) return script;
  if (queued_.size() >= kMaxQueuedScripts) queued_.pop_front();
  queued_.push_back(std::move(script));
  return std::nullopt;
}

std::optional<std::string> PageDocument::caller_url(std::string_view token) const {
  if (token_.empty() || !tokens_equal(token, token_)) return std::nullopt;
  return url_;
}

std::vector<std::string> PageDocument::take_queued() {
  std::vector<std::string> out(std::make_move_iterator(queued_.begin()),
                               std::make_move_iterator(queued_.end()));
  queued_.clear();
  return out;
}

}  // namespace tarn
