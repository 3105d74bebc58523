#include "services/log/log_service.hpp"

#include <map>
#include <optional>
#include <string_view>

namespace tarn {

LogService::LogService(LogSettings settings) : settings_(std::move(settings)) {}

// On the building thread. Never fails: a log file that cannot be created only loses its records.
Result<void> LogService::start(const AppHandle& app) {
  start_logging(settings_, app);
  return {};
}

namespace {

std::optional<Level> page_level(const Json& value) {
  if (value.is_string()) {
    static const std::map<std::string, Level> kNames = {{"error", Level::error},
                                                        {"warn", Level::warn},
                                                        {"info", Level::info},
                                                        {"debug", Level::debug},
                                                        {"trace", Level::trace}};
    const auto found = kNames.find(value.as_string());
    if (found != kNames.end()) return found->second;
  } else if (value.is_number()) {
    const double n = value.as_number();
    if (n == 1) return Level::trace;
    if (n == 2) return Level::debug;
    if (n == 3) return Level::info;
    if (n == 4) return Level::warn;
    if (n == 5) return Level::error;
  }
  return std::nullopt;
}

// A page's text as part of one record: nothing in it may end the record's line or pass for
// another record. Line breaks and the other control characters, the C1 ones included (NEL), and
// the Unicode line and paragraph separators become escapes; a backslash is doubled, so every
// escape is unambiguous. In the target, brackets are escaped too: they delimit it. Tabs stay.
std::string escape_page_text(std::string_view text, bool in_target) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto unicode_escape = [](std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f || (in_target && (c == '[' || c == ']'))) {
      unicode_escape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      unicode_escape(out, static_cast<unsigned char>(text[++i]));  // U+0080 to U+009F
    } else if (c == 0xe2 && text.substr(i + 1, 2) == "\x80\xa8") {
      unicode_escape(out, 0x2028);
      i += 2;
    } else if (c == 0xe2 && text.substr(i + 1, 2) == "\x80\xa9") {
      unicode_escape(out, 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void LogService::add_commands(CommandTable& commands) {
  commands.add("plugin:log|log", [](const AppHandle&, const PageCall& call) -> Result<Json> {
    const Arguments args(call);
    const Json* level = args.find("level");
    const auto parsed = level ? page_level(*level) : std::nullopt;
    if (!parsed) return args.invalid("level", "a level");
    auto message = args.string("message");
    if (!message) return message.error();
    if (log_enabled(*parsed)) {
      const std::string location = args.string_or("location", "");
      const std::string target =
          location.empty() ? "webview" : "webview:" + escape_page_text(location, true);
      log(*parsed, target, escape_page_text(message.value(), false));
    }
    return Json();
  });
}

}  // namespace tarn
