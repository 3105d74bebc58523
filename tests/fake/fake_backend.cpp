/*
 * Plays the platform's part in memory: calls from the framework change plain maps and lists that a
 * test can read, and the test's own calls send events back through the BackendHost pointer.
 * start() stores that pointer, so methods that raise events need it to have run first. Posted
 * tasks wait in a queue guarded by mutex_ until run() or pump() takes them out and calls them;
 * delayed tasks wait in a separate list for run_delayed(). The helpers at the end build an
 * application on this backend and send it page calls.
 */
#include "fake/fake_backend.hpp"

#include <stdexcept>
#include <utility>

#include "config/shell_config_builder.hpp"
#include "framework/app_core.hpp"

namespace tarn::testing {

// These names end up in `log` and in error texts, so changing one changes what a test reads there.
// request_close appears as plain "close".
std::string op_name(WindowOp op) {
  switch (op) {
    case WindowOp::show:
      return "show";
    case WindowOp::hide:
      return "hide";
    case WindowOp::set_focus:
      return "set_focus";
    case WindowOp::request_close:
      return "close";
    case WindowOp::minimize:
      return "minimize";
    case WindowOp::maximize:
      return "maximize";
    case WindowOp::unmaximize:
      return "unmaximize";
    case WindowOp::start_dragging:
      return "start_dragging";
  }
  return "?";
}

Result<void> FakeBackend::init(const AppConfig&) {
  // Until this runs, is_main_thread() compares with the thread that constructed the backend.
  main_thread_ = std::this_thread::get_id();
  return {};
}

int FakeBackend::forward_launch() {
  ++*forwarded;
  return forward_status;
}

void FakeBackend::start(BackendHost& host, const std::vector<std::string>& opened_urls) {
  // Stored before loop_ready(), because the setup it sets off may already call window_op(), which
  // reports its events through host_.
  host_ = &host;
  host.loop_ready(opened_urls);
}

void FakeBackend::raise_second_launch(const std::vector<std::string>& arguments,
                                      const std::string& working_directory) {
  host_->second_launch(arguments, working_directory);
}

void FakeBackend::raise_activate() {
  host_->activated();
}

void FakeBackend::raise_open(const std::vector<std::string>& urls) {
  host_->urls_opened(urls);
}

// The XDG rules read from the environment, so that tests can point them anywhere.
std::string FakeBackend::user_folder(UserFolder folder) {
  // HOME is taken as it stands, relative or not; only a missing one is replaced, by "/".
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env ? home_env : "/";
  auto env = [](const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // Only an absolute path counts. With XDG_CACHE_HOME set to "cache", the result is the
    // fallback, HOME plus "/.cache".
    return value && value[0] == '/' ? std::string(value) : fallback;
  };
  switch (folder) {
    case UserFolder::home:
      return home;
    case UserFolder::config:
      return env("XDG_CONFIG_HOME", home + "/.config");
    case UserFolder::data:
      return env("XDG_DATA_HOME", home + "/.local/share");
    case UserFolder::cache:
      return env("XDG_CACHE_HOME", home + "/.cache");
    case UserFolder::state:
      return env("XDG_STATE_HOME", home + "/.local/state");
    case UserFolder::temp:
      return "/tmp";
    case UserFolder::download:
      // From here on the folders have fixed names under HOME, and no other variable is read.
      return home + "/Downloads";
    case UserFolder::document:
      return home + "/Documents";
    case UserFolder::desktop:
      return home + "/Desktop";
    case UserFolder::picture:
      return home + "/Pictures";
    case UserFolder::video:
      return home + "/Videos";
    case UserFolder::audio:
      return home + "/Music";
  }
  return home;
}

void FakeBackend::run(BackendHost& host) {
  start(host);
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // Waiting for quit_ as well as for a task lets quit() wake and end an idle loop from another
      // thread.
      posted_cv_.wait(lock, [this] { return quit_ || !posted_.empty(); });
      // Tested before the queue, so tasks still waiting when quit() is called do not run;
      // close_loop() drops them. Nothing resets quit_, so a later run() would stop here at once.
      if (quit_) break;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // The mutex is released by now. A task may call post() or quit(), which lock the same
    // non-recursive mutex and would deadlock if it were still held.
    task();
  }
  close_loop();
}

void FakeBackend::quit() {
  std::lock_guard lock(mutex_);
  ++quit_requests;
  // Only a flag is set: a task that is already running finishes first, and post() keeps accepting
  // tasks until close_loop() sets closed_.
  quit_ = true;
  posted_cv_.notify_all();
}

bool FakeBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // False tells the caller that the task will not run. close_loop() sets closed_ and empties the
  // queue under the same mutex, so no task can slip in behind it.
  if (closed_) return false;
  posted_.push_back(std::move(task));
  posted_cv_.notify_all();
  return true;
}

bool FakeBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

Result<void> FakeBackend::create_window(const WindowSpec& spec, const std::string& url,
                                        const Image&) {
  // A duplicate label is refused before anything is stored, so the existing window and `created`
  // stay as they were.
  if (windows.count(spec.label)) return Error{"a window labelled " + spec.label + " exists"};
  FakeWindow window;
  window.spec = spec;
  window.url = url;
  window.visible = spec.visible;
  window.maximized = spec.maximized;
  window.fullscreen = spec.fullscreen;
  // An unset x or y counts as 0, and the cast to int drops any fraction.
  window.position = {static_cast<int>(spec.x.value_or(0)), static_cast<int>(spec.y.value_or(0))};
  window.size = {static_cast<int>(spec.width), static_cast<int>(spec.height)};
  windows[spec.label] = std::move(window);
  created.push_back(spec.label);
  return {};
}

Result<void> FakeBackend::window_op(const std::string& label, WindowOp op) {
  // Logged before the checks, so requests that fail, for an unknown window or through failing_ops,
  // show up in the log too.
  log.push_back(op_name(op) + " " + label);
  const auto found = windows.find(label);
  if (found == windows.end()) return Error{"window not found: " + label};
  // An operation set to fail leaves the window unchanged and raises no event.
  if (failing_ops.count({label, op})) return Error{op_name(op) + " failed"};
  FakeWindow& w = found->second;
  switch (op) {
    case WindowOp::show:
      w.visible = true;
      break;
    case WindowOp::hide: {
      w.visible = false;
      // The flag has changed before the event goes out, so a handler that queries visibility gets
      // false. Before start() host_ is null and the window is hidden without an event.
      WindowEvent hidden{WindowEvent::Kind::hidden};
      if (host_) host_->window_event(label, hidden);
      break;
    }
    case WindowOp::minimize:
      w.minimized = true;
      break;
    case WindowOp::maximize:
      w.maximized = true;
      break;
    case WindowOp::unmaximize:
      w.maximized = false;
      break;
    case WindowOp::request_close: {
      // The host can set close_prevented in this event object while handling it, which is why the
      // flag is read only after the call. Without a host nothing prevents the close.
      WindowEvent event{WindowEvent::Kind::close_requested};
      if (host_) host_->window_event(label, event);
      if (!event.close_prevented) {
        // Erased before the destroyed event, so a handler no longer finds the window by its label.
        // `w` refers to the erased entry from here on and must not be used.
        windows.erase(label);
        WindowEvent destroyed{WindowEvent::Kind::destroyed};
        if (host_) host_->window_event(label, destroyed);
      }
      break;
    }
    // Neither changes any state kept here; the log entry is their only trace.
    case WindowOp::set_focus:
    case WindowOp::start_dragging:
      break;
  }
  return {};
}

Result<bool> FakeBackend::window_query(const std::string& label, WindowQuery query) {
  // Any query other than is_maximized is treated as is_visible, both here and in the result below.
  log.push_back((query == WindowQuery::is_maximized ? "is_maximized " : "is_visible ") + label);
  const auto found = windows.find(label);
  if (found == windows.end()) return Error{"window not found: " + label};
  if (failing_queries.count({label, query})) return Error{"the window system did not answer"};
  return query == WindowQuery::is_maximized ? found->second.maximized : found->second.visible;
}

void FakeBackend::evaluate_script(const std::string& label, std::string script) {
  // A script for an unknown window is dropped silently, since there is no result to report it
  // with.
  if (auto found = windows.find(label); found != windows.end()) {
    found->second.scripts.push_back(std::move(script));
  }
}

void FakeBackend::deliver_event(const std::string& label, std::string_view event,
                                const Json& payload) {
  if (auto found = windows.find(label); found != windows.end()) {
    // dump() quotes and escapes both parts: the event "menu:action" with the string payload
    // "new_job" is stored as dispatch("menu:action","new_job").
    found->second.scripts.push_back("dispatch(" + Json(event).dump() + "," + payload.dump() + ")");
  }
}

Result<void> FakeBackend::register_shortcut(int shortcut_id, const Shortcut& shortcut) {
  // The lookup key is the modifiers as a decimal number, a plus sign and the key. Modifiers 3 with
  // the key "K" look up "3+K", so a test has to enter it in that form.
  if (refused_shortcut_keys.count(std::to_string(shortcut.modifiers) + "+" + shortcut.key)) {
    return Error{"the shortcut is taken by another application"};
  }
  // Registering the same identifier again replaces its earlier shortcut.
  shortcuts[shortcut_id] = shortcut;
  return {};
}

Result<WindowProperties> FakeBackend::window_properties(const std::string& label) {
  log.push_back("properties " + label);
  const auto found = windows.find(label);
  if (found == windows.end()) return Error{"window not found: " + label};
  const FakeWindow& w = found->second;
  WindowProperties p;
  p.title = w.spec.title;
  p.inner_size = {static_cast<int>(w.spec.width), static_cast<int>(w.spec.height)};
  // No window frame is modelled, so the outer size equals the inner one.
  p.outer_size = p.inner_size;
  p.decorated = w.spec.decorations;
  p.resizable = w.spec.resizable;
  // The value follows `resizable`, so a window of fixed size also reports that it cannot be
  // maximized.
  p.maximizable = w.spec.resizable;
  p.maximized = w.maximized;
  p.minimized = w.minimized;
  p.visible = w.visible;
  p.monitor = 0;
  return p;
}

std::vector<Monitor> FakeBackend::monitors() {
  return monitor_list;
}

bool FakeBackend::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // The delay is only recorded and no clock runs. The task goes into a list that neither run() nor
  // pump() looks at, so it waits until a test calls run_delayed().
  delays.push_back(delay);
  delayed_.push_back(std::move(task));
  return true;
}

void FakeBackend::run_delayed() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    // The whole list is taken under the lock and run after its release, so a task may call
    // post_after() itself. What it adds waits for the next run_delayed().
    due.swap(delayed_);
  }
  for (auto& task : due) task();
}

void FakeBackend::raise_exit() {
  host_->exiting();
}

Result<WindowPlacement> FakeBackend::window_placement(const std::string& label) {
  const auto found = windows.find(label);
  if (found == windows.end()) return Error{"window not found: " + label};
  const FakeWindow& w = found->second;
  // The values are matched by position, so their order must follow the fields of WindowPlacement.
  // The decorations come from the spec because change_placement() writes them there.
  return WindowPlacement{w.position,         w.size,   w.maximized, w.fullscreen, w.minimized,
                         w.spec.decorations, w.visible};
}

Result<void> FakeBackend::change_placement(const std::string& label,
                                           const PlacementChange& change) {
  log.push_back("placement " + label);
  const auto found = windows.find(label);
  if (found == windows.end()) return Error{"window not found: " + label};
  FakeWindow& w = found->second;
  // An absent field leaves the window's value alone. Changing `visible` this way raises no hidden
  // event, unlike the hide operation.
  if (change.position) w.position = *change.position;
  if (change.size) w.size = *change.size;
  if (change.maximized) w.maximized = *change.maximized;
  if (change.fullscreen) w.fullscreen = *change.fullscreen;
  if (change.decorated) w.spec.decorations = *change.decorated;
  if (change.visible) w.visible = *change.visible;
  return {};
}

void FakeBackend::message_dialog(const MessageDialogOptions& options,
                                 std::function<void(bool)> done) {
  message_dialogs.push_back({options, std::move(done)});
}

void FakeBackend::close_message_dialog(const std::string& tag) {
  closed_dialog_tags.push_back(tag);
  // The callbacks are collected first and called after the loop, because one of them may open
  // another dialog, and growing message_dialogs during the loop would invalidate its iterators.
  std::vector<std::function<void(bool)>> answers;
  for (auto& dialog : message_dialogs) {
    // Emptying `done` keeps a second close with the same tag from answering the dialog again. The
    // entry itself stays in the list, so a test has to check `done` before calling it.
    if (dialog.options.tag == tag && dialog.done) answers.push_back(std::exchange(dialog.done, {}));
  }
  for (auto& answer : answers) answer(false);
}

Result<void> FakeBackend::load_page(const std::string& label, const std::string& url) {
  // An unknown window is refused before anything is recorded, so page_actions holds accepted
  // requests only, whereas `log` also holds failed ones.
  if (!windows.count(label)) return Error{"window not found: " + label};
  windows[label].url = url;
  page_actions.push_back("load " + label + " " + url);
  return {};
}

Result<void> FakeBackend::show_offline_page(const std::string& label, const OfflinePage& page) {
  if (!windows.count(label)) return Error{"window not found: " + label};
  offline_pages[label] = page;
  // The action list names only the button; the full page is kept in offline_pages.
  page_actions.push_back("offline " + label + " " + page.button);
  return {};
}

Result<void> FakeBackend::end_web_process(const std::string& label) {
  if (!windows.count(label)) return Error{"window not found: " + label};
  // The request is only recorded. No health event follows by itself, so a test that needs one
  // calls raise_page_health().
  page_actions.push_back("end " + label);
  return {};
}

bool FakeBackend::ping_page(const std::string& label, std::function<void()> answered) {
  // False means that `answered` has been dropped and will not be called; true means that it waits
  // in `pings`.
  if (!windows.count(label)) return false;
  pings.emplace_back(label, std::move(answered));
  return true;
}

void FakeBackend::raise_page_health(const std::string& label, const PageHealth& event) {
  host_->page_health(label, event);
}

void FakeBackend::open_dialog(const OpenDialogOptions& options,
                              std::function<void(std::optional<std::vector<std::string>>)> done) {
  open_dialogs.push_back({options, std::move(done)});
}

void FakeBackend::save_dialog(const SaveDialogOptions& options,
                              std::function<void(std::optional<std::string>)> done) {
  save_dialogs.push_back({options, std::move(done)});
}

Result<Point> FakeBackend::cursor_position() {
  return Point{10, 20};
}

Result<void> FakeBackend::toggle_devtools(const std::string& label) {
  log.push_back("devtools " + label);
  return {};
}

// Decodes a tiny made-up format, "IMG" + width + height + RGBA, so tests can tell it ran. "HDR" +
// width + height (four bytes each, big-endian) stands for an image of any size: only its size is
// filled in, so that a test can declare one too large to hold. As the platform's decoder does, the
// size check runs on the declared size before anything is decoded. Any thread.
Result<Image> FakeBackend::decode_image(const std::vector<std::uint8_t>& bytes,
                                        const ImageSizeCheck& admit) {
  auto decoded = [&](Image image) -> Result<Image> {
    // The check sees only the size. If it refuses, its error is returned and neither the counter
    // nor the while_decoding hook is reached.
    if (auto fits = admit(image.size); !fits) return fits.error();
    ++images_decoded;
    if (while_decoding) while_decoding();
    return image;
  };
  // Exactly 3 + 4 + 4 bytes: the width is read from offset 3 and the height from offset 7.
  if (bytes.size() == 11 && bytes[0] == 'H' && bytes[1] == 'D' && bytes[2] == 'R') {
    auto read = [&bytes](std::size_t at) {
      // Each byte is widened to 32 unsigned bits before the shift, since shifting a high byte as a
      // signed int could overflow. The bytes 00 01 00 00 give 65536.
      return static_cast<int>(std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                              std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]});
    };
    return decoded(Image{{read(3), read(7)}, {}});
  }
  // The length is tested first, which keeps the indexes here and the two size bytes below in
  // range.
  if (bytes.size() < 5 || bytes[0] != 'I' || bytes[1] != 'M' || bytes[2] != 'G') {
    return Error{"unrecognised image format"};
  }
  Image image{{bytes[3], bytes[4]}, std::vector<std::uint8_t>(bytes.begin() + 5, bytes.end())};
  // Four bytes per pixel: width 2 and height 3 need 24 bytes after the 5-byte header, 29 in all,
  // and longer data is refused as well as shorter. Width and height are single bytes, so the
  // product is at most 255 * 255 * 4 = 260100 and fits an int.
  if (image.rgba.size() != static_cast<std::size_t>(image.size.width * image.size.height * 4)) {
    return Error{"truncated image"};
  }
  return decoded(std::move(image));
}

Result<void> FakeBackend::open_external(const std::string& url) {
  opened_externally.push_back(url);
  return {};
}

NewWindow FakeBackend::request_new_window(const std::string& label, const std::string& document_url,
                                          const std::string& url,
                                          std::optional<std::string> referrer) {
  // As after a click in the page, which may open a window and send one URL away.
  NewWindowRequest request{label, document_url, url, referrer.value_or(document_url)};
  request.gesture = WindowGesture::fresh;
  request.may_hand_out = true;
  auto answer = host_->new_window_requested(request);
  // Only this outcome adds a window. With any other, `windows` and `created` stay unchanged and
  // the caller just gets the host's answer.
  if (answer.outcome == NewWindow::Outcome::shell_window) {
    // The entry is made directly, without create_window(), so its spec holds nothing but defaults
    // and the label.
    FakeWindow& window = windows[answer.label];
    window.spec.label = answer.label;
    window.url = url;
    window.visible = true;
    created.push_back(answer.label);
  }
  return answer;
}

namespace {
// Every custom item's enabled flag, submenus' items included.
void record_enabled(const std::vector<MenuNode>& menu, std::map<std::string, bool>& enabled) {
  for (const auto& node : menu) {
    // Separators and standard items get no flag. If an identifier occurs twice, the later item's
    // flag wins.
    if (node.kind == MenuNode::Kind::item) enabled[node.id] = node.enabled;
    record_enabled(node.children, enabled);
  }
}
}  // namespace

Result<void> FakeBackend::install_app_menu(const std::vector<MenuNode>& menu) {
  // A refusal comes before any change, so the earlier menu and its flags stay in place.
  if (refuse_menu_install) return Error{*refuse_menu_install};
  app_menu = menu;
  record_enabled(menu, menu_enabled);
  return {};
}

Result<void> FakeBackend::set_menu_item_enabled(const std::string& item_id, bool enabled) {
  if (!menu_enabled.count(item_id)) return Error{"no menu item " + item_id};
  if (refused_menu_items.count(item_id)) return Error{"the menu item refused the change"};
  // Only the flag map changes; app_menu keeps the menu as it was installed. click_menu_item() goes
  // by this map, so a disabled item stops reporting clicks.
  menu_enabled[item_id] = enabled;
  // Recorded even when the item already had this state.
  menu_changes.push_back((enabled ? "enable " : "disable ") + item_id);
  return {};
}

void FakeBackend::click_menu_item(const std::string& item_id, const std::string& window) {
  const auto found = menu_enabled.find(item_id);
  // An unknown item is ignored just like a disabled one, and the test gets no sign of it except
  // the absence of an event.
  if (found == menu_enabled.end() || !found->second) return;
  host_->menu_event(item_id, window);
}

void FakeBackend::choose_quit() {
  host_->quit_requested();
}

void FakeBackend::ask_page_to_leave(const std::string& label, std::function<void(bool)> answer) {
  leave_checks.push_back(label);
  // The answer is held back only if the page is set to ask and its window exists. Otherwise
  // `answer` runs before this method returns, so a caller must be ready for its callback during
  // the call.
  if (pages_that_ask.count(label) && windows.count(label)) {
    leave_dialogs.emplace_back(label, std::move(answer));
  } else {
    answer(true);
  }
}

Result<void> FakeBackend::set_tray(const TraySettings& tray) {
  if (refuse_tray) return Error{*refuse_tray};
  // This has to come before the assignment below; after it the identifier would exist in any case
  // and a first showing would be logged as an update.
  tray_changes.push_back((trays.count(tray.id) ? "update " : "show ") + tray.id);
  trays[tray.id] = tray;
  return {};
}

Result<void> FakeBackend::popup_page_menu(const std::string& label,
                                          const std::vector<MenuNode>& menu,
                                          std::optional<Point> at) {
  if (!windows.count(label)) return Error{"no window " + label};
  page_popups.push_back({label, menu, at});
  return {};
}

Result<void> FakeBackend::set_page_menu_bar(const std::string& label,
                                            const std::optional<PageMenuBar>& bar) {
  if (!windows.count(label)) return Error{"no window " + label};
  // Only showing a bar can be refused here. Taking one away, with `bar` absent, succeeds even in a
  // window listed as having none.
  if (bar && windows_without_menu_bar.count(label)) return Error{"no menu bar in " + label};
  if (bar) {
    page_menu_bars[label] = *bar;
  } else {
    page_menu_bars.erase(label);
  }
  return {};
}

Result<void> FakeBackend::set_page_tray(std::uint64_t rid, const std::string& label,
                                        const std::optional<PageTraySettings>& tray) {
  // The same switch refuses page trays as well, and their removal too.
  if (refuse_tray) return Error{*refuse_tray};
  if (tray) {
    page_trays[rid] = {label, *tray};
  } else {
    page_trays.erase(rid);
  }
  return {};
}

void FakeBackend::replace_page(const std::string& label) {
  host_->page_replaced(label);
}

namespace {
const MenuNode* find_entry(const std::vector<MenuNode>& menu, const std::string& text) {
  for (const auto& entry : menu) {
    // A submenu does not match by its own text, but its entries are searched, depth first, and the
    // first match in menu order wins. The pointer leads into `menu` and is valid only as long as
    // that menu is unchanged.
    if (entry.text == text && entry.kind != MenuNode::Kind::submenu) return &entry;
    if (const auto* inner = find_entry(entry.children, text)) return inner;
  }
  return nullptr;
}
}  // namespace

bool FakeBackend::click_page_popup_item(const std::string& label, const std::string& text) {
  // Searched from the newest popup back. The last one shown for this window decides alone: if it
  // lacks the entry, older popups are not tried.
  for (auto it = page_popups.rbegin(); it != page_popups.rend(); ++it) {
    if (it->label != label) continue;
    const auto* entry = find_entry(it->menu, text);
    if (!entry) return false;
    // A disabled entry sends nothing but still gives true, because the result says whether the
    // entry exists.
    if (entry->enabled) host_->page_menu_item(label, entry->rid);
    return true;
  }
  return false;
}

bool FakeBackend::click_page_bar_item(const std::string& label, const std::string& text) {
  const auto bar = page_menu_bars.find(label);
  if (bar == page_menu_bars.end()) return false;
  const auto* entry = find_entry(bar->second.menu, text);
  if (!entry) return false;
  // The event goes to the `owner` stored with the bar, not to the window named by `label`.
  if (entry->enabled) host_->page_menu_item(bar->second.owner, entry->rid);
  return true;
}

bool FakeBackend::click_page_tray_item(std::uint64_t rid, const std::string& text) {
  const auto tray = page_trays.find(rid);
  if (tray == page_trays.end()) return false;
  const auto* entry = find_entry(tray->second.settings.item.menu, text);
  if (!entry) return false;
  if (entry->enabled) host_->page_menu_item(tray->second.label, entry->rid);
  return true;
}

void FakeBackend::raise_page_tray_event(std::uint64_t rid, const TrayIconEvent& event) {
  const auto tray = page_trays.find(rid);
  // A tray that was never shown, or has been removed by set_page_tray(), raises no event.
  if (tray != page_trays.end()) host_->page_tray_event(tray->second.label, rid, event);
}

void FakeBackend::raise_tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
  host_->tray_icon_event(tray_id, event);
}

bool FakeBackend::click_tray_item(const std::string& tray_id, const std::string& label) {
  const auto tray = trays.find(tray_id);
  if (tray == trays.end()) return false;
  const auto* entry = find_entry(tray->second.menu, label);
  if (!entry) return false;
  if (!entry->enabled) return true;
  // Of the standard items only Quit has an effect here; any other is found and gives true, but
  // nothing is sent. A custom item takes the same route to the host as a click in the menu bar.
  if (entry->kind == MenuNode::Kind::standard) {
    if (entry->standard == StandardItemKind::quit) choose_quit();
  } else {
    host_->menu_event(entry->id, "");
  }
  return true;
}

void FakeBackend::pump() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // The queue is swapped out whole, so tasks run without the lock and may post more. Those wait
    // for the next pump(), which keeps a task that reposts itself from holding this call forever.
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

bool FakeBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    {
      std::unique_lock lock(mutex_);
      // Each wait lasts 5 ms at most, because `done` may become true through another thread that
      // posts nothing and so does not signal the condition variable.
      posted_cv_.wait_until(
          lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
          [this] { return !posted_.empty(); });
    }
    pump();
    // Tested after the pump, so even with a time-out of zero the waiting tasks get one run, and
    // `done` is asked once more before giving up.
    if (std::chrono::steady_clock::now() > deadline) return done();
  }
  return true;
}

void FakeBackend::close_loop() {
  // Both lists are declared before the lock and so are destroyed after it is released. Destroying
  // a task can run destructors of captured objects, and one that calls post() would deadlock if
  // the mutex were still held.
  std::deque<std::function<void()>> dropped;
  std::vector<std::function<void()>> dropped_delayed;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(posted_);
  dropped_delayed.swap(delayed_);
}

void FakeBackend::raise_window_event(const std::string& label, WindowEvent::Kind kind) {
  // A close goes through window_op(), which lets the host prevent it and otherwise removes the
  // window. Other kinds are only reported: raising `destroyed` or `hidden` here leaves `windows`
  // unchanged.
  if (kind == WindowEvent::Kind::close_requested) {
    (void)window_op(label, WindowOp::request_close);
    log.pop_back();  // raised by the window system, not asked for
    return;
  }
  WindowEvent event{kind};
  host_->window_event(label, event);
}

void FakeBackend::press_shortcut(int shortcut_id, ShortcutState state) {
  host_->shortcut_event(shortcut_id, state);
}

std::shared_ptr<std::optional<bool>> FakeBackend::request_permission(
    const std::string& label, const PermissionRequest& request) {
  // Shared by the caller and the callback, because the answer may come after this method has
  // returned. An empty slot means there is no answer yet, which differs from a stored false.
  auto answer = std::make_shared<std::optional<bool>>();
  host_->permission_requested(label, request, [answer](bool allowed) {
    // A second answer fails loudly instead of overwriting the first.
    if (answer->has_value()) throw std::logic_error("a permission request was answered twice");
    *answer = allowed;
  });
  return answer;
}

std::optional<bool> FakeBackend::known_permission(const PermissionRequest& request) {
  return host_->permission_known(request);
}

void FakeBackend::show_page_notification(const std::string& label,
                                         const PageNotification& notification) {
  host_->page_notification(label, notification);
}

void FakeBackend::end_download(const DownloadOutcome& outcome) {
  host_->download_ended(outcome);
}

ShellConfig test_config(const std::string& origin) {
  // Only the web application's origin is the caller's choice. The settings go through
  // build_shell_config(), so tests work with what that function derives instead of a hand-filled
  // ShellConfig.
  BuildSettings settings;
  settings.flavour = "test";
  settings.identifier = "example.tarn.desktop.unit";
  settings.web_app_origin = origin;
  settings.api_origin = "https://api.tarn.example";
  settings.cdn_origin = "https://cdn.tarn.example";
  settings.dev_origin_3000 = "http://localhost:3000";
  settings.dev_origin_3001 = "http://localhost:3001";
  settings.challenge_origin = "https://challenges.cloudflare.com";
  settings.map_api_wildcard_origin = "https://*.googleapis.com";
  settings.map_tile_origins = {"https://mt0.google.com", "https://mt1.google.com",
                               "https://mt2.google.com", "https://mt3.google.com"};
  settings.release_feed_url = "https://releases.tarn.example/desktop/latest.json";
  return build_shell_config(settings);
}

AppConfig test_app_config(const std::string& origin) {
  return app_config(test_config(origin));
}

namespace {

TestApp build_prepared(AppBuilder builder, AppConfig config,
                       const std::function<void(FakeBackend&)>& prepare) {
  auto backend = std::make_unique<FakeBackend>();
  // Taken before the backend is moved into the application, which owns it from then on. TestApp
  // keeps this pointer for the test, so it is valid only while the application lives.
  FakeBackend* raw = backend.get();
  // Runs before init() and build(), so switches such as `role` or `refuse_tray` are set before the
  // application is built. An empty function is skipped.
  if (prepare) prepare(*raw);
  (void)raw->init(config);
  auto built = builder.build(std::move(config), std::move(backend));
  if (!built) panic("test app failed to build: " + built.error().message);
  // start() returns once the loop is reported ready, where run() would block. The test then runs
  // posted tasks itself with pump().
  raw->start(*built.value().handle().core());
  return TestApp{raw, std::move(built.value())};
}

}  // namespace

TestApp build_test_app(AppBuilder builder, AppConfig config) {
  return build_prepared(std::move(builder), std::move(config), {});
}

TestApp build_test_app(AppBuilder builder, const std::function<void(FakeBackend&)>& prepare) {
  return build_prepared(std::move(builder), test_app_config(), prepare);
}

Result<Json> call_command(TestApp& app, const std::string& label, const std::string& url,
                          const std::string& command, Json args) {
  // Held by shared pointers because the responder can outlive this call: after a time-out, a late
  // answer still writes into a live slot. The mutex is needed because the answer may come from
  // another thread while pump_until() polls the slot.
  auto answer = std::make_shared<std::optional<Result<Json>>>();
  auto mutex = std::make_shared<std::mutex>();
  PageCall call{command, std::move(args), label, url, Responder([answer, mutex](Result<Json> r) {
                  std::lock_guard lock(*mutex);
                  *answer = std::move(r);
                })};
  app.handle().core()->page_call(std::move(call));
  const bool answered = app.backend->pump_until([&] {
    std::lock_guard lock(*mutex);
    return answer->has_value();
  });
  if (!answered) return Error{"<no answer>"};
  std::lock_guard lock(*mutex);
  // The first dereference reaches the optional and the second the result in it. The slot is known
  // to be filled, because a time-out has already returned above.
  return std::move(**answer);
}

}  // namespace tarn::testing
