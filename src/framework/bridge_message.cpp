/*
 * Makes the per-document tokens and takes apart the messages that carry them. A message passes
 * through three gates in order: its size, its first line against the expected token, and the shape
 * of the JSON after the line break. Only a text that passes all three becomes a BridgeMessage.
 * Nothing is kept between calls.
 */
#include "framework/bridge_message.hpp"

#include <sys/random.h>

#include <cerrno>

#include "framework/panic.hpp"

namespace tarn {
namespace {

constexpr const char* kTooLarge = "bridge message too large";
constexpr const char* kMalformed = "malformed bridge message";

}  // namespace

std::string fresh_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may fill only part of the buffer or be interrupted by a signal, so the loop asks
    // again for the bytes still missing.
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      // A guessable token would open the bridge to anyone.
      panic("no random source for a bridge token");
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (const unsigned char byte : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xf];
  }
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the earlier ones were, so the time does not tell how much
  // of a guess was right.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<unsigned char>(
        difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return difference == 0;
}

Result<BridgeMessage> split_bridge_message(std::string_view text, std::string_view expected_token,
                                           std::size_t max_bytes) {
  if (text.size() > max_bytes) return Error{kTooLarge};
  const auto line_break = text.find('\n');
  // Without the test for an empty expected token, a text that starts with a line break would carry
  // an empty token and match it.
  if (line_break == std::string_view::npos || expected_token.empty() ||
      !tokens_equal(text.substr(0, line_break), expected_token)) {
    return Error{kMalformed};
  }
  auto parsed = Json::parse(text.substr(line_break + 1));
  if (!parsed || !parsed.value().is_object()) return Error{kMalformed};

  const Json* command = nullptr;
  const Json* args = nullptr;
  for (const auto& [key, value] : parsed.value().as_object()) {
    // Each known key has one pointer to fill. An unknown key has none, and a repeated key finds
    // its pointer already set; both refuse the message.
    const Json** slot = key == "command" ? &command : key == "args" ? &args : nullptr;
    if (slot == nullptr || *slot != nullptr) return Error{kMalformed};
    *slot = &value;
  }
  if (command == nullptr || !command->is_string()) return Error{kMalformed};
  if (args != nullptr && !args->is_object()) return Error{kMalformed};
  return BridgeMessage{command->as_string(), args ? *args : Json(Json::Object{})};
}

}  // namespace tarn
