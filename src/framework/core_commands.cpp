/*
 * Registers the framework's built-in page commands in groups: window, webview, app, event, path,
 * image and resources. A handler reads its arguments from the page call, asks the application
 * handle or its backend, and answers with JSON or an error. Window and webview queries share a few
 * helpers that pick the target window and turn one property into the answer. Images follow a
 * longer path: their memory is reserved, the pixels are stored in the core, and the page gets a
 * numeric id with which it later reads, measures or closes the image.
 */
#include "framework/core_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "framework/app_core.hpp"
#include "framework/app_folders.hpp"
#include "framework/file_io.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFrameworkVersion = "1.0.0";

Json point_json(const Point& p) {
  return Json::object({{"x", p.x}, {"y", p.y}});
}
Json size_json(const Size& s) {
  return Json::object({{"width", s.width}, {"height", s.height}});
}
// Position and size are nested objects, so a monitor reaches the page as name, position {x, y},
// size {width, height} and scaleFactor. The page sees these key names, so renaming one changes the
// answer.
Json monitor_json(const Monitor& m) {
  return Json::object({{"name", m.name},
                       {"position", point_json(m.position)},
                       {"size", size_json(m.size)},
                       {"scaleFactor", m.scale_factor}});
}

// The window a command acts on: the one named by "label", or the caller's own.
std::string target_label(const PageCall& call) {
  // A "label" that is not a string counts as absent, so such a call acts on the caller's own
  // window instead of failing.
  return Arguments(call).string_or("label", call.window_label);
}

// The framework's window and webview commands run on the main thread, where the backend is
// asked directly.
Result<WindowProperties> properties(const AppHandle& app, const PageCall& call) {
  return app.core()->backend->window_properties(target_label(call));
}

// Shared body of the property queries. It fetches the whole property set of the target window,
// passes a backend failure on unchanged, and otherwise lets `pick` turn one field into JSON. A new
// query needs only a name and a short `pick`.
template <class F>
Result<Json> with_properties(const AppHandle& app, const PageCall& call, F pick) {
  auto p = properties(app, call);
  if (!p) return p.error();
  return pick(p.value());
}

// Shared body of the commands that act on a window and have nothing to report. `op` is a pointer
// to a const Window method without arguments, so a method that takes a value needs its own
// handler. Success answers null.
Result<Json> window_operation(const AppHandle& app, const PageCall& call,
                              Result<void> (Window::*op)() const) {
  auto window = app.get_window(target_label(call));
  // The window may be missing because the page can name any label, so the error repeats the label
  // that was looked up.
  if (!window) return Error{"window not found: " + target_label(call)};
  if (auto done = ((*window).*op)(); !done) return done.error();
  return Json();
}

Json monitor_list(const std::vector<Monitor>& list) {
  Json::Array out;
  for (const auto& m : list) out.push_back(monitor_json(m));
  return Json(std::move(out));
}

// ---- window ----

void add_window_commands(CommandTable& table) {
  // No entry of this group names a place to run, so they all take the GroupCommand default, the
  // main thread. The handlers rely on that when they ask the backend directly.
  table.add_group(
      "window",
      {
          {"available_monitors",
           [](const AppHandle& a, const PageCall&) -> Result<Json> {
             return monitor_list(a.monitors());
           }},
          {"primary_monitor",
           [](const AppHandle& a, const PageCall&) -> Result<Json> {
             auto list = a.monitors();
             // The first monitor of the list is taken as the primary one, so this answer depends
             // on the order in which monitors() lists them. With no monitor the answer is null,
             // not an error.
             return list.empty() ? Json() : monitor_json(list.front());
           }},
          {"current_monitor",
           [](const AppHandle& a, const PageCall& c) -> Result<Json> {
             auto p = properties(a, c);
             if (!p) return p.error();
             auto list = a.monitors();
             const int i = p.value().monitor;
             // The window's monitor is an index into the list, and the two come from separate
             // calls. A negative index or one past the end answers null; with two monitors only 0
             // and 1 are accepted.
             return i >= 0 && i < static_cast<int>(list.size())
                        ? monitor_json(list[static_cast<std::size_t>(i)])
                        : Json();
           }},
          {"monitor_from_point",
           [](const AppHandle& a, const PageCall& c) -> Result<Json> {
             // Both numbers are read before either is checked; when both are bad, the page is told
             // about "x".
             auto x = Arguments(c).number("x");
             auto y = Arguments(c).number("y");
             if (!x) return x.error();
             if (!y) return y.error();
             for (const auto& m : a.monitors()) {
               // The left and top edges belong to a monitor, the right and bottom edges do not.
               // With one monitor at x 0 and 1920 wide and a second starting at 1920, the point x
               // = 1919 is on the first and x = 1920 only on the second. Where monitors overlap,
               // the first in the list wins.
               if (x.value() >= m.position.x && x.value() < m.position.x + m.size.width &&
                   y.value() >= m.position.y && y.value() < m.position.y + m.size.height)
                 return monitor_json(m);
             }
             return Json();
           }},
          {"cursor_position",
           [](const AppHandle& a, const PageCall&) -> Result<Json> {
             auto p = a.core()->backend->cursor_position();
             if (!p) return p.error();
             return point_json(p.value());
           }},
          {"get_all_windows",
           [](const AppHandle& a, const PageCall&) -> Result<Json> {
             Json::Array labels;
             for (const auto& label : a.window_labels()) labels.emplace_back(label);
             return Json(std::move(labels));
           }},
          {"inner_position",
           [](const AppHandle& a, const PageCall& c) {
             // The generic parameter takes the property set by reference, so picking one field
             // does not copy the rest.
             return with_properties(a, c, [](auto& p) { return point_json(p.inner_position); });
           }},
          {"outer_position",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return point_json(p.outer_position); });
           }},
          {"inner_size",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return size_json(p.inner_size); });
           }},
          {"outer_size",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return size_json(p.outer_size); });
           }},
          {"scale_factor",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.scale_factor); });
           }},
          {"theme",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.theme); });
           }},
          {"title",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.title); });
           }},
          {"is_always_on_top",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.always_on_top); });
           }},
          {"is_closable",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.closable); });
           }},
          {"is_decorated",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.decorated); });
           }},
          {"is_enabled",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.enabled); });
           }},
          {"is_focused",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.focused); });
           }},
          {"is_fullscreen",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.fullscreen); });
           }},
          {"is_maximizable",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.maximizable); });
           }},
          {"is_maximized",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.maximized); });
           }},
          {"is_minimizable",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.minimizable); });
           }},
          {"is_minimized",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.minimized); });
           }},
          {"is_resizable",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.resizable); });
           }},
          {"is_visible",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return Json(p.visible); });
           }},
          {"close", [](const AppHandle& a,
                       const PageCall& c) { return window_operation(a, c, &Window::close); }},
          {"hide", [](const AppHandle& a,
                      const PageCall& c) { return window_operation(a, c, &Window::hide); }},
          {"minimize", [](const AppHandle& a,
                          const PageCall& c) { return window_operation(a, c, &Window::minimize); }},
          {"set_focus",
           [](const AppHandle& a, const PageCall& c) {
             return window_operation(a, c, &Window::set_focus);
           }},
          {"show", [](const AppHandle& a,
                      const PageCall& c) { return window_operation(a, c, &Window::show); }},
          {"internal_toggle_maximize",
           [](const AppHandle& a, const PageCall& c) -> Result<Json> {
             // The properties are read first because they decide whether anything happens at all:
             // a window that is not resizable answers null before it is even looked up.
             auto p = properties(a, c);
             if (!p) return p.error();
             if (!p.value().resizable) return Json();  // a fixed-size window stays as it is
             auto window = a.get_window(target_label(c));
             if (!window) return Error{"window not found: " + target_label(c)};
             if (auto toggled = window->toggle_maximize(); !toggled) return toggled.error();
             return Json();
           }},
      });
}

// ---- webview ----

void add_webview_commands(CommandTable& table) {
  table.add_group(
      "webview",
      {
          {"get_all_webviews",
           [](const AppHandle& a, const PageCall&) -> Result<Json> {
             Json::Array views;
             // Each window is reported as having one webview with the window's own label, so the
             // same text fills both fields.
             for (const auto& label : a.window_labels())
               views.push_back(Json::object({{"label", label}, {"windowLabel", label}}));
             return Json(std::move(views));
           }},
          {"webview_position",
           [](const AppHandle& a, const PageCall& c) {
             // The webview is taken to cover the window's inner area, so its position and size are
             // the window's inner ones, not the outer ones that include the frame.
             return with_properties(a, c, [](auto& p) { return point_json(p.inner_position); });
           }},
          {"webview_size",
           [](const AppHandle& a, const PageCall& c) {
             return with_properties(a, c, [](auto& p) { return size_json(p.inner_size); });
           }},
          {"internal_toggle_devtools",
           [](const AppHandle& a, const PageCall& c) -> Result<Json> {
             if (auto done = a.core()->backend->toggle_devtools(target_label(c)); !done)
               return done.error();
             return Json();
           }},
      });
}

// ---- app ----

void add_app_commands(CommandTable& table) {
  // The answers here come from the application's configuration or are fixed, so no window is
  // looked up and no argument is read.
  table.add_group(
      "app",
      {
          {"name",
           [](const AppHandle& a, const PageCall&) -> Result<Json> {
             return Json(a.config().product_name);
           }},
          {"version",
           [](const AppHandle& a, const PageCall&) -> Result<Json> {
             return Json(a.config().version);
           }},
          {"identifier",
           [](const AppHandle& a, const PageCall&) -> Result<Json> {
             return Json(a.config().identifier);
           }},
          {"framework_version",
           [](const AppHandle&, const PageCall&) -> Result<Json> {
             return Json(kFrameworkVersion);
           }},
          // Not run from an installer bundle: there is no bundle type to report.
          {"bundle_type", [](const AppHandle&, const PageCall&) -> Result<Json> { return Json(); }},
          // Application events reach the page as page events; the page keeps its own listeners.
          {"register_listener",
           [](const AppHandle&, const PageCall&) -> Result<Json> { return Json(); }},
          {"remove_listener",
           [](const AppHandle&, const PageCall&) -> Result<Json> { return Json(); }},
      });
}

// ---- event ----

void add_event_commands(CommandTable& table) {
  table.add_group(
      "event",
      {
          // The page's bridge delivers every event to its own listeners; subscribing only names
          // one.
          {"listen",
           [](const AppHandle& a, const PageCall& c) -> Result<Json> {
             // The name is not used any further, but a call without one must still fail with the
             // invalid-arguments text.
             auto event = Arguments(c).string("event");
             if (!event) return event.error();
             // The listener id is drawn from a counter in the core. It travels as a JSON number,
             // and a double holds whole numbers exactly up to 2^53.
             return Json(static_cast<double>(a.core()->listeners.next_id()));
           }},
          {"unlisten", [](const AppHandle&, const PageCall&) -> Result<Json> { return Json(); }},
          {"emit",
           [](const AppHandle& a, const PageCall& c) -> Result<Json> {
             auto event = Arguments(c).string("event");
             if (!event) return event.error();
             // Looked up directly and not through a typed reader, because a payload may be any
             // kind of JSON. Without one the event is sent with null.
             const Json* payload = c.args.find("payload");
             a.emit(event.value(), payload ? *payload : Json());
             return Json();
           }},
          {"emit_to",
           [](const AppHandle& a, const PageCall& c) -> Result<Json> {
             auto event = Arguments(c).string("event");
             // A target is required here, and it must be a string. If the event name is bad as
             // well, that error is the one reported.
             auto target = Arguments(c).string("target");
             if (!event) return event.error();
             if (!target) return target.error();
             const Json* payload = c.args.find("payload");
             a.emit_to(target.value(), event.value(), payload ? *payload : Json());
             return Json();
           }},
      });
}

// ---- path ----

Result<fs::path> base_directory(const AppHandle& app, std::string_view name) {
  // Turns a directory name sent by the page into a path. The plain user folders come straight from
  // the backend; the names starting with "App" go through app_folder, which also gets the
  // application's identifier. Names are matched exactly, including case, so "home" is unknown
  // while "Home" is found.
  Backend& backend = *app.core()->backend;
  auto folder = [&backend](UserFolder kind) { return fs::path(backend.user_folder(kind)); };
  const std::string& id = app.config().identifier;
  // The numbers only link a name to its case in the switch below and mean nothing elsewhere. A
  // name added here needs its own case too: without one it would reach the default, which answers
  // with the audio folder.
  static const std::map<std::string_view, int> kNames = {
      {"Home", 0},      {"Config", 1},       {"Data", 2},     {"Cache", 3},    {"AppConfig", 4},
      {"AppData", 5},   {"AppLocalData", 6}, {"AppCache", 7}, {"AppLog", 8},   {"Temp", 9},
      {"Download", 10}, {"Document", 11},    {"Desktop", 12}, {"Picture", 13}, {"Video", 14},
      {"Audio", 15},    {"LocalData", 16}};
  const auto found = kNames.find(name);
  if (found == kNames.end()) return Error{"unknown directory: " + std::string(name)};
  switch (found->second) {
    case 0:
      return folder(UserFolder::home);
    case 1:
      return folder(UserFolder::config);
    case 2:
    // "Data" and "LocalData" share one folder, just as "AppData" and "AppLocalData" do further
    // down.
    case 16:
      return folder(UserFolder::data);
    case 3:
      return folder(UserFolder::cache);
    case 4:
      return app_folder(backend, id, AppFolder::config);
    case 5:
    case 6:
      return app_folder(backend, id, AppFolder::data);
    case 7:
      return app_folder(backend, id, AppFolder::cache);
    case 8:
      return app_folder(backend, id, AppFolder::log);
    case 9:
      return folder(UserFolder::temp);
    case 10:
      return folder(UserFolder::download);
    case 11:
      return folder(UserFolder::document);
    case 12:
      return folder(UserFolder::desktop);
    case 13:
      return folder(UserFolder::picture);
    case 14:
      return folder(UserFolder::video);
    default:
      return folder(UserFolder::audio);
  }
}

// Reads the "paths" argument as a list of strings. One entry of another type refuses the whole
// list: ["a", 1] is an error, not a list holding just "a". An empty list is accepted.
Result<std::vector<std::string>> path_list(const PageCall& c) {
  const Json* paths = c.args.find("paths");
  if (!paths || !paths->is_array()) return Arguments(c).invalid("paths", "a sequence");
  std::vector<std::string> out;
  for (const auto& p : paths->as_array()) {
    if (!p.is_string()) return Arguments(c).invalid("paths", "a string");
    out.push_back(p.as_string());
  }
  return out;
}

// Most of these commands work on the text of a path alone: they do not check that it exists and do
// not follow symbolic links. Only "resolve" and "resolve_directory" need something from outside
// the call, the working directory and the user's folders.
void add_path_commands(CommandTable& table) {
  table.add_group(
      "path",
      {
          {"basename",
           [](const AppHandle&, const PageCall& c) -> Result<Json> {
             auto p = Arguments(c).string("path");
             if (!p) return p.error();
             // filename() is the part after the last separator, so "docs/notes.txt" gives
             // "notes.txt" and "docs/" gives an empty name.
             std::string name = fs::path(p.value()).filename().string();
             const std::string ext = Arguments(c).string_or("ext", "");
             // The ending is cut only if something remains: "notes.txt" with ".txt" becomes
             // "notes", while a file named just ".txt" keeps its name. `ext` is compared as plain
             // text, so "txt" without the dot leaves "notes.".
             if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext))
               name.resize(name.size() - ext.size());
             return Json(name);
           }},
          {"dirname",
           [](const AppHandle&, const PageCall& c) -> Result<Json> {
             auto p = Arguments(c).string("path");
             if (!p) return p.error();
             // "/docs/notes.txt" gives "/docs", and a bare "notes.txt" gives an empty text.
             return Json(fs::path(p.value()).parent_path().string());
           }},
          {"extname",
           [](const AppHandle&, const PageCall& c) -> Result<Json> {
             auto p = Arguments(c).string("path");
             if (!p) return p.error();
             // Only the last extension counts: "a.tar.gz" gives "gz". A leading dot does not start
             // an extension, so ".profile" is refused like a name without a dot.
             const std::string ext = fs::path(p.value()).extension().string();
             if (ext.empty()) return Error{"path has no extension"};
             // The extension includes its dot and is not empty at this point, so dropping one
             // character is valid. A name ending in a dot, such as "notes.", answers an empty
             // text.
             return Json(ext.substr(1));
           }},
          {"is_absolute",
           [](const AppHandle&, const PageCall& c) -> Result<Json> {
             auto p = Arguments(c).string("path");
             if (!p) return p.error();
             return Json(fs::path(p.value()).is_absolute());
           }},
          {"join",
           [](const AppHandle&, const PageCall& c) -> Result<Json> {
             auto parts = path_list(c);
             if (!parts) return parts.error();
             fs::path joined;
             // The parts "a", "../b" and "c" first make "a/../b/c" and are then normalized to
             // "b/c". An absolute part replaces what came before it, so "a" and "/b" give "/b".
             for (const auto& part : parts.value()) joined /= part;
             return Json(joined.lexically_normal().string());
           }},
          {"normalize",
           [](const AppHandle&, const PageCall& c) -> Result<Json> {
             auto p = Arguments(c).string("path");
             if (!p) return p.error();
             // Resolves "." and ".." in the text alone: "a/./b/../c" becomes "a/c". A symbolic
             // link at "b" is not considered.
             return Json(fs::path(p.value()).lexically_normal().string());
           }},
          {"resolve",
           [](const AppHandle&, const PageCall& c) -> Result<Json> {
             auto parts = path_list(c);
             if (!parts) return parts.error();
             // Starting from the working directory is what sets this apart from "join": in
             // "/work", the parts "a" and "../b" give "/work/b", where "join" gives "b".
             fs::path resolved = fs::current_path();
             for (const auto& part : parts.value()) resolved /= part;  // an absolute part restarts
             return Json(resolved.lexically_normal().string());
           }},
          {"resolve_directory",
           [](const AppHandle& a, const PageCall& c) -> Result<Json> {
             auto directory = Arguments(c).string("directory");
             if (!directory) return directory.error();
             auto base = base_directory(a, directory.value());
             if (!base) return base.error();
             const std::string rest = Arguments(c).string_or("path", "");
             // An empty rest is not appended, because joining an empty path would add a trailing
             // separator: "/data" would become "/data/".
             return Json(
                 (rest.empty() ? base.value() : base.value() / rest).lexically_normal().string());
           }},
      });
}

// ---- image and resources ----

Result<void> check_pixels(Size size) {
  // The signs are checked first, since a negative side would turn into a huge number in the
  // unsigned product. Zero sides pass this check.
  if (size.width < 0 || size.height < 0) return Error{"invalid image size"};
  // Multiplied in 64 bits because the product can outgrow an int: 65536 by 65536 is 4294967296,
  // past the 32-bit range.
  if (static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) >
      kMaxImagePixels) {
    return Error{"image too large"};
  }
  return {};
}

// The image memory one image holds from the moment its size is known: given back when the
// reservation goes, unless the image was kept, whose memory then stays taken until it is closed.
class ImageReservation {
 public:
  explicit ImageReservation(PageImages& images) : images_(images) {}
  // A copy would hold the same byte count and give it back a second time, so copying is ruled out.
  ImageReservation(const ImageReservation&) = delete;
  ImageReservation& operator=(const ImageReservation&) = delete;
  // Covers every early return between reserving and keeping: whatever is still held goes back.
  // After kept() the count is zero and nothing is returned.
  ~ImageReservation() { images_.release(held_); }

  // Checks an image of `size` and holds its memory in place of what was held before. Any thread.
  Result<void> admit(Size size) {
    // Tested before anything is released, so a refused size leaves the earlier reservation as it
    // was.
    if (auto fits = check_pixels(size); !fits) return fits;
    const std::uint64_t bytes = image_bytes(size);
    // The old amount goes back before the new one is requested. Otherwise admitting the same image
    // twice would count it twice: with 400 bytes held, a second request for 400 would need room
    // for 800. Setting held_ to zero at once means that a failed reserve leaves nothing for the
    // destructor to return again.
    images_.release(std::exchange(held_, 0));
    if (!images_.reserve(bytes)) return Error{"image memory limit reached"};
    held_ = bytes;
    return {};
  }

  // The image was kept: its memory stays taken.
  void kept() { held_ = 0; }

 private:
  PageImages& images_;  // the core's: it outlives every command
  // Bytes this reservation still has to give back; zero before the first successful admit and
  // after kept().
  std::uint64_t held_ = 0;
};

// Last step for every new image: admits its actual size, hands it to the core's store and answers
// with the id. The caller owns the reservation, so when admitting or storing fails, the memory
// goes back as the caller returns.
Result<Json> store_image(const AppHandle& app, Image image, ImageReservation& reservation) {
  if (auto fits = reservation.admit(image.size); !fits) return fits.error();
  auto rid = app.core()->images.keep(std::move(image));
  if (!rid) return rid.error();
  // Must come after keep() has succeeded. Earlier, a failed keep would leave the memory taken with
  // no image to close; left out, the destructor would release memory that a stored image still
  // uses.
  reservation.kept();
  return Json(static_cast<double>(rid.value()));
}

// The image's pixels as the page gets them: copied once, under the lock, into the answer.
Result<Json> image_pixels(const AppHandle& app, const PageCall& c) {
  auto rid = Arguments(c).number("rid");
  if (!rid) return rid.error();
  Json pixels;
  // read() reports whether the id was found; `pixels` is filled in by the callback and means
  // nothing when it was not.
  const bool found = app.core()->images.read(static_cast<std::uint64_t>(rid.value()),
                                             [&](const Image& image) { pixels = Json::bytes(image.rgba); });
  if (!found) return Error{"resource not found"};
  return pixels;
}

Result<Size> image_size(const AppHandle& app, const PageCall& c) {
  auto rid = Arguments(c).number("rid");
  if (!rid) return rid.error();
  // Asks for the size alone, so no pixels are copied to answer this.
  const auto size = app.core()->images.size_of(static_cast<std::uint64_t>(rid.value()));
  if (!size) return Error{"resource not found"};
  return *size;
}

// Turns a JSON array of numbers into bytes, refusing the whole list at the first entry that is not
// a whole number from 0 to 255. So 255 passes, while 256, -1 and 1.5 are refused. The error names
// `key`, since callers use different argument names.
Result<std::vector<std::uint8_t>> byte_list(const PageCall& c, std::string_view key) {
  const Json* bytes = c.args.find(key);
  if (!bytes || !bytes->is_array()) return Arguments(c).invalid(key, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(bytes->as_array().size());
  for (const auto& b : bytes->as_array()) {
    if (!b.is_number() || b.as_number() < 0 || b.as_number() > 255 ||
        b.as_number() != static_cast<int>(b.as_number()))
      return Arguments(c).invalid(key, "bytes");
    out.push_back(static_cast<std::uint8_t>(b.as_number()));
  }
  return out;
}

// Decodes on the calling worker, never on the main thread. The pixel bound and the image memory
// are checked on the size the image declares, before the backend allocates its pixels, and once
// more on what is stored.
Result<Json> decode_and_store(const AppHandle& app, const std::vector<std::uint8_t>& bytes) {
  // Created before decoding and alive until the end of the function, so one reservation covers
  // both the declared size and the stored one, and any failure in between gives the memory back.
  ImageReservation reservation(app.core()->images);
  // The callback refers to a local reservation, so the backend must not keep it beyond this call.
  // An error it returns is the backend's signal to stop before allocating.
  auto image = app.core()->backend->decode_image(
      bytes, [&reservation](Size size) { return reservation.admit(size); });
  if (!image) return image.error();
  return store_image(app, std::move(image.value()), reservation);
}

// Reads a page-named file that must be a regular file of at most `max_bytes`; devices, FIFOs,
// sockets and folders are refused before a byte is read. Blocking: run it on the file-work pool.
Result<std::vector<std::uint8_t>> read_page_file(const std::string& path, std::uint64_t max_bytes,
                                                 const char* too_large) {
  // The limit is passed on to the reader, and only a complete read without a failure yields bytes.
  // `too_large` is the caller's text, so the message can name the kind of file.
  auto read = read_regular_file(path, max_bytes);
  if (!read.failure) return std::move(read.bytes);
  // Two faults have their own message; the other three share the general one below. They are
  // listed without a default so that a compiler with enum warnings points here when a fault is
  // added.
  switch (read.failure->fault) {
    case ReadFault::not_regular:
      return Error{"not a regular file: " + path};
    case ReadFault::too_large:
      return Error{too_large};
    case ReadFault::missing:
    case ReadFault::cannot_open:
    case ReadFault::cannot_read:
      break;
  }
  return Error{"cannot read " + path};
}

// Copying, reading and decoding a page's pixels takes long for a large image: never on the main
// thread, and reading or decoding never on a command worker (at most two at once).
void add_image_commands(CommandTable& table) {
  // "new" and "rgba" run on a worker, "from_bytes" and "from_path" on the file pool. "size" names
  // no place and so runs on the main thread, which suits it because it only looks up two numbers.
  table.add_group("image", {
                               {"new",
                                [](const AppHandle& a, const PageCall& c) -> Result<Json> {
                                  auto rgba = byte_list(c, "rgba");
                                  auto width = Arguments(c).number("width");
                                  auto height = Arguments(c).number("height");
                                  if (!rgba) return rgba.error();
                                  if (!width) return width.error();
                                  if (!height) return height.error();
                                  // Whole numbers in range only: converting anything else to int is
                                  // undefined.
                                  const double wd = width.value(), hd = height.value();
                                  if (wd != static_cast<double>(static_cast<std::int64_t>(wd)) ||
                                      wd < 1 || wd > 1 << 30 ||
                                      hd != static_cast<double>(static_cast<std::int64_t>(hd)) ||
                                      hd < 1 || hd > 1 << 30)
                                    return Error{"the pixels do not match the size"};
                                  const auto w = static_cast<int>(wd), h = static_cast<int>(hd);
                                  // Runs before the memory is reserved, so an image with too many
                                  // pixels gets its own error. It also bounds the product in the
                                  // next check.
                                  if (auto fits = check_pixels({w, h}); !fits) return fits.error();
                                  // Four bytes per pixel: an image of 2 by 3 needs exactly 24
                                  // bytes, and 23 or 25 are refused. This keeps the stored size
                                  // and the pixel data in agreement.
                                  if (rgba.value().size() !=
                                      static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)
                                    return Error{"the pixels do not match the size"};
                                  ImageReservation reservation(a.core()->images);
                                  // The pixels are moved into the image, so `rgba` must not be
                                  // used after this.
                                  return store_image(a, Image{{w, h}, std::move(rgba.value())},
                                                     reservation);
                                },
                                RunsOn::worker},
                               {"from_bytes",
                                [](const AppHandle& a, const PageCall& c) -> Result<Json> {
                                  auto bytes = byte_list(c, "bytes");
                                  if (!bytes) return bytes.error();
                                  return decode_and_store(a, bytes.value());
                                },
                                RunsOn::file_pool},
                               {"from_path",
                                [](const AppHandle& a, const PageCall& c) -> Result<Json> {
                                  auto path = Arguments(c).string("path");
                                  if (!path) return path.error();
                                  // This limit applies to the encoded file. A small file can still
                                  // declare a large image, which is why decoding checks the pixel
                                  // count separately.
                                  auto bytes = read_page_file(path.value(), kMaxImageFileBytes,
                                                              "image file too large");
                                  if (!bytes) return bytes.error();
                                  return decode_and_store(a, bytes.value());
                                },
                                RunsOn::file_pool},
                               {"rgba",
                                [](const AppHandle& a, const PageCall& c) -> Result<Json> {
                                  return image_pixels(a, c);
                                },
                                RunsOn::worker},
                               {"size",
                                [](const AppHandle& a, const PageCall& c) -> Result<Json> {
                                  auto size = image_size(a, c);
                                  if (!size) return size.error();
                                  return size_json(size.value());
                                }},
                           });
}

// Closes whatever an id stands for, so the page needs a single command for images, menus and tray
// items.
void add_resources_commands(CommandTable& table) {
  table.add_group("resources", {
                                   {"close",
                                    [](const AppHandle& a, const PageCall& c) -> Result<Json> {
                                      auto rid = Arguments(c).number("rid");
                                      if (!rid) return rid.error();
                                      const auto id = static_cast<std::uint64_t>(rid.value());
                                      // Images are tried first; only an id that the image store
                                      // does not know goes on to the menus. The call fails when
                                      // neither has it, which is also the answer to closing an
                                      // image twice.
                                      if (a.core()->images.close(id)) return Json();
                                      // Menus and tray items belong to the window that made them.
                                      const bool closed =
                                          close_page_menu_resource(a, c.window_label, id);
                                      if (!closed) return Error{"resource not found"};
                                      return Json();
                                    }},
                               });
}

}  // namespace

// Adds every group to the table. The groups do not depend on each other, so their order is free,
// but a second call on the same table would panic at the first repeated key.
void add_core_commands(CommandTable& commands) {
  add_window_commands(commands);
  add_webview_commands(commands);
  add_app_commands(commands);
  add_event_commands(commands);
  add_path_commands(commands);
  add_image_commands(commands);
  add_resources_commands(commands);
}

}  // namespace tarn
