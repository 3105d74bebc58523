#pragma once
// What one web view's top frame currently shows, followed from the engine's load events: the
// committed document's URL, the token the shell hands that document's bridge, and the scripts
// waiting for it. A page call is judged by the document that sent it, never by wherever the view
// is about to go. Main thread only, like the events that drive it.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

inline constexpr std::size_t kMaxQueuedScripts = 512;

class PageDocument {
 public:
  // The engine's load events for the top frame, in the order they arrive.

  // A provisional load began: the current document stays current, and keeps taking scripts and
  // answering calls, until another commits.
  void load_started(std::string_view url);
  // The provisional load was redirected: nothing changes.
  void load_redirected(std::string_view url);
  // A new document replaced the old one (a back-forward restore commits too): its URL is
  // recorded, and `token` (a fresh one, which the shell hands only to this document; "" for a
  // document that gets no bridge) speaks for the view from now on, the old one no longer. Scripts
  // queue until the new document's bridge has taken its token or it finishes loading. Scripts
  // still queued for the old document stay queued for this one (they check in the page where
  // they run).
  void load_committed(std::string_view url, std::string token);
  // A document the window leaves at once replaced the old one: content that is not the
  // server's (an inline document, or what a redirect to a data: URL turned into). Like a commit
  // with no token: nothing speaks for the view, and scripts keep waiting for the next document
  // instead of running in it.
  void passing_document_committed(std::string_view url);
  // A load failed. Before a commit (a 204 answer, a download, an error) nothing was replaced:
  // the current document stays as it was. After a commit the document stays too; the engine
  // reports the end of its load next.
  void load_failed();
  // A load ended: the committed document's, or a provisional one that failed (starting it
  // stopped the current document's own loading, so either way the current document loads no
  // further). When the committed document's bridge has not taken its token by now, it never
  // will (another origin gets no bridge; scripting may be off): its queued scripts are returned
  // to be run now, in order, and later scripts run at once. Before the first commit nothing is
  // released: there is no document to run them in.
  [[nodiscard]] std::vector<std::string> load_finished();

  // A document's bridge took `token`, which the shell handed it. Only the committed document's
  // own token counts, once: any other (a document before it, one the view never showed, an
  // empty one) is ignored and returns nothing. Returns the scripts that were waiting, in order.
  [[nodiscard]] std::vector<std::string> bridge_ready(std::string_view token);

  // Returns the script when it can run now; otherwise queues it (at most kMaxQueuedScripts,
  // the oldest dropped first) and returns nothing.
  [[nodiscard]] std::optional<std::string> submit_script(std::string script);

  // The committed document's URL when `token` is the token handed to it; nothing otherwise
  // (another document's token, or an empty one). Its calls may arrive before the shell hears
  // that its bridge took the token: only that document holds it.
  std::optional<std::string> caller_url(std::string_view token) const;
  // The committed document's URL ("" before the first commit).
  const std::string& url() const { return url_; }
  // The URL of the last document whose bridge took its token ("" before any did): where the
  // window returns when a document that is not the application's takes its place.
  const std::string& bridged_url() const { return bridged_url_; }
  // The token handed to the committed document; "" when it gets none (or nothing committed yet),
  // which split_bridge_message matches with nothing.
  const std::string& token() const { return token_; }

 private:
  std::vector<std::string> take_queued();

  std::string url_;
  std::string bridged_url_;
  bool committed_ = false;
  std::string token_;      // the committed document's; "" when it gets none
  bool bridged_ = false;   // its bridge took the token
  bool released_ = false;  // the committed document finished loading without a bridge
  bool passing_ = false;   // the committed document is one the window is leaving
  std::deque<std::string> queued_;
};

}  // namespace tarn
