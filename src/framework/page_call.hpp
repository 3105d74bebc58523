#pragma once
// A call from page script, as the framework hands it to its handlers.

#include <functional>
#include <memory>
#include <string>

#include "framework/grants.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

namespace tarn {

// Answers one page call exactly once. Movable, usable from any thread; the answer itself is
// delivered to the page on the main thread. A responder dropped unanswered rejects the call.
class Responder {
 public:
  using Reply = std::function<void(Result<Json>)>;

  Responder() = default;
  explicit Responder(Reply reply) : reply_(std::make_unique<Reply>(std::move(reply))) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      reply_ = std::move(other.reply_);
    }
    return *this;
  }
  ~Responder() { drop(); }

  void resolve(Json value) { answer(std::move(value)); }
  void reject(std::string message) { answer(Error{std::move(message)}); }
  // Resolves with null when `done` succeeded, rejects with its error otherwise.
  void answer_done(const Result<void>& done);
  void answer(Result<Json> result) {
    if (!reply_) return;
    auto reply = std::move(reply_);
    (*reply)(std::move(result));
  }

 private:
  void drop() {
    if (reply_) reject("the command was dropped without an answer");
  }
  std::unique_ptr<Reply> reply_;
};

struct PageCall {
  std::string command;
  Json args;                 // an object keyed by argument name
  std::string window_label;  // the window whose page called
  std::string url;           // the calling document's URL, as the web view reports it
  Responder responder;
  // For service commands: what the caller's grants let the service act on (the matching grants'
  // command scopes and the service's global scope). A service with a scope acts only inside it.
  Scope scope = {};
};

}  // namespace tarn
