#pragma once
// A page call as the bridge's relay sends it: the token the shell handed its document, a line
// break, and the JSON of {command, args}.

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "framework/result.hpp"

namespace tarn {

inline constexpr std::size_t kMaxBridgeMessageBytes = 4 * 1024 * 1024;

struct BridgeMessage {
  std::string command;
  Json args;  // always an object
};

// Splits and checks one message, cheapest and least revealing check first: a message over
// `max_bytes` is refused before anything is read ("bridge message too large"); the token is
// compared in constant time before any JSON is parsed; then the JSON must be an object with a
// string "command" and, if present, an object "args" (absent: {}), each given once, and nothing
// else. Everything but the size is refused as "malformed bridge message", a wrong token included,
// so that a caller learns nothing about which part was wrong. An empty expected token (a document
// that has not announced itself) matches nothing.
Result<BridgeMessage> split_bridge_message(std::string_view text, std::string_view expected_token,
                                           std::size_t max_bytes = kMaxBridgeMessageBytes);

// A token no one can guess, for one document: 32 lowercase hex digits from the system's random
// source.
std::string fresh_token();

// Whether `a` equals `b`, taking the same time for every `a` of `b`'s length (the length itself
// is no secret).
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace tarn
