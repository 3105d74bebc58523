/*
 * Turns the page's message, open and save commands into native dialogs and the user's choice into
 * the JSON answer. Each handler reads all its arguments first, rejects the call on the first bad
 * one, and only then moves the responder into the dialog's callback, which resolves it later.
 * Cancelling a file dialog is therefore an answer of null, not an error.
 */
#include "services/dialog/dialog_service.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

namespace tarn {
namespace {

namespace fs = std::filesystem;

// One of `names`, by position; the first when absent.
Result<int> optional_choice(const Arguments& args, std::string_view key,
                            std::initializer_list<std::string_view> names) {
  auto text = args.optional_string(key);
  if (!text) return text.error();
  // An absent or empty text counts as the first name, so that name has to be the default.
  if (text.value().empty()) return 0;
  int index = 0;
  std::string expected;
  for (const auto name : names) {
    if (text.value() == name) return index;
    // Builds the error text as the names are passed over: for the buttons it ends as one of "ok",
    // "okCancel", "yesNo".
    expected += (index ? ", \"" : "one of \"") + std::string(name) + "\"";
    ++index;
  }
  return args.invalid(key, expected);
}

// Accepts "*" alone or a non-empty run of ASCII letters, digits, '_', '-', '+' and '.': "tar.gz"
// passes, while "*.png" and "a b" do not.
bool plain_extension(const std::string& extension) {
  if (extension == "*") return true;
  if (extension.empty()) return false;
  for (const char c : extension) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '+' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Absent or null filters give an empty list. One malformed entry refuses the whole list, so a page
// never gets a dialog with only some of its filters.
Result<std::vector<FileFilter>> filters_of(const Arguments& args) {
  std::vector<FileFilter> filters;
  const Json* list = args.find("filters");
  if (!list || list->is_null()) return filters;
  const auto bad = [&args] {
    return args.invalid("filters", "a list of {name, extensions} with plain extensions");
  };
  if (!list->is_array()) return bad();
  for (const auto& item : list->as_array()) {
    const Json* name = item.find("name");
    const Json* extensions = item.find("extensions");
    if (!name || !name->is_string() || !extensions || !extensions->is_array()) return bad();
    FileFilter filter{name->as_string(), {}};
    for (const auto& extension : extensions->as_array()) {
      if (!extension.is_string()) return bad();
      std::string text = extension.as_string();
      // One leading dot is forgiven: ".png" becomes "png". A lone "." becomes empty and is refused
      // by the check below.
      if (text.starts_with('.')) text.erase(0, 1);
      if (!plain_extension(text)) return bad();
      filter.extensions.push_back(std::move(text));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

bool is_folder(const std::string& path) {
  // The error_code overload does not throw on a file system error; a path that is missing or
  // cannot be examined simply counts as no folder.
  std::error_code error;
  return fs::is_directory(path, error);
}

// {options: {...}}, or the same members directly.
const Json& options_of(const PageCall& call) {
  // The result refers into the call's own arguments, so it must not be used after the call is
  // gone.
  const Json* options = call.args.find("options");
  return options && options->is_object() ? *options : call.args;
}

void message(const AppHandle& app, PageCall& call) {
  const Arguments args(call);
  MessageDialogOptions options;
  options.parent_label = call.window_label;
  auto text = args.string("message");
  if (!text) {
    call.responder.reject(text.error().message);
    return;
  }
  options.message = text.value();
  auto title = args.optional_string("title");
  auto kind = optional_choice(args, "kind", {"info", "warning", "error"});
  auto buttons = optional_choice(args, "buttons", {"ok", "okCancel", "yesNo"});
  auto ok_label = args.optional_string("okLabel");
  auto cancel_label = args.optional_string("cancelLabel");
  // Lists a pointer for each argument, null where it parsed, and rejects with the first real error
  // in this order. The value() calls below rely on all of them having passed.
  for (const Error* error :
       {title ? nullptr : &title.error(), kind ? nullptr : &kind.error(),
        buttons ? nullptr : &buttons.error(), ok_label ? nullptr : &ok_label.error(),
        cancel_label ? nullptr : &cancel_label.error()}) {
    if (error) {
      call.responder.reject(error->message);
      return;
    }
  }
  options.title = title.value();
  // The position of the name becomes the enum value, "warning" giving 1, so the lists of names
  // above must stay in the order of the enumerators.
  options.level = static_cast<MessageLevel>(kind.value());
  options.buttons = static_cast<MessageButtons>(buttons.value());
  options.ok_label = ok_label.value();
  options.cancel_label = cancel_label.value();
  // The dialog is answered after this function may have returned, so the callback shares ownership
  // of the responder. call.responder is moved from here on: any rejection has to come before this
  // line.
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  app.message_dialog(options, [responder](bool affirmed) { responder->resolve(Json(affirmed)); });
}

void open(const AppHandle& app, PageCall& call) {
  const Arguments args(options_of(call), "open");
  OpenDialogOptions options;
  options.parent_label = call.window_label;
  auto title = args.optional_string("title");
  auto start = args.optional_string("defaultPath");
  auto filters = filters_of(args);
  auto multiple = args.optional_boolean("multiple");
  auto directory = args.optional_boolean("directory");
  for (const Error* error :
       {title ? nullptr : &title.error(), start ? nullptr : &start.error(),
        filters ? nullptr : &filters.error(), multiple ? nullptr : &multiple.error(),
        directory ? nullptr : &directory.error()}) {
    if (error) {
      call.responder.reject(error->message);
      return;
    }
  }
  options.title = title.value();
  // Only an absolute path sets the folder. An existing folder is used itself; otherwise its parent
  // is, so "/home/a/x.png" opens "/home/a" unless x.png is a folder. A relative path is ignored.
  if (start.value().starts_with('/')) {
    options.folder =
        is_folder(start.value()) ? start.value() : fs::path(start.value()).parent_path().string();
  }
  options.filters = std::move(filters.value());
  options.multiple = multiple.value();
  options.directory = directory.value();
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  const bool many = options.multiple;
  app.open_dialog(options, [responder, many](std::optional<std::vector<std::string>> paths) {
    // An empty selection is answered like a cancelled dialog, with null.
    if (!paths || paths->empty()) {
      responder->resolve(Json());
    } else if (many) {
      // With multiple set the answer is a list even for a single path, so the page can rely on its
      // shape.
      Json::Array list(paths->begin(), paths->end());
      responder->resolve(Json(std::move(list)));
    } else {
      responder->resolve(Json(paths->front()));
    }
  });
}

void save(const AppHandle& app, PageCall& call) {
  const Arguments args(options_of(call), "save");
  SaveDialogOptions options;
  options.parent_label = call.window_label;
  auto title = args.optional_string("title");
  auto start = args.optional_string("defaultPath");
  auto filters = filters_of(args);
  for (const Error* error : {title ? nullptr : &title.error(), start ? nullptr : &start.error(),
                             filters ? nullptr : &filters.error()}) {
    if (error) {
      call.responder.reject(error->message);
      return;
    }
  }
  options.title = title.value();
  // A folder, a path in a folder, or only a name.
  const std::string& path = start.value();
  if (path.starts_with('/') && is_folder(path)) {
    options.folder = path;
  } else if (!path.empty()) {
    // "/tmp/a.txt" gives the folder "/tmp" and the name "a.txt". A relative path gives only its
    // last part as the name: from "docs/a.txt" the "docs" is dropped.
    const fs::path given(path);
    if (given.is_absolute()) options.folder = given.parent_path().string();
    options.suggested_name = given.filename().string();
  }
  options.filters = std::move(filters.value());
  auto responder = std::make_shared<Responder>(std::move(call.responder));
  app.save_dialog(options, [responder](std::optional<std::string> path) {
    responder->resolve(path ? Json(*path) : Json());
  });
}

}  // namespace

void DialogService::add_commands(CommandTable& commands) {
  // These are added with add_async because the handler gets a PageCall it can change, and takes
  // the responder out of it to answer later.
  commands.add_async("plugin:dialog|message",
                     [](const AppHandle& app, PageCall& call) { message(app, call); });
  commands.add_async("plugin:dialog|open",
                     [](const AppHandle& app, PageCall& call) { open(app, call); });
  commands.add_async("plugin:dialog|save",
                     [](const AppHandle& app, PageCall& call) { save(app, call); });
}

}  // namespace tarn
