#pragma once

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "menus/menu_state.hpp"

namespace tarn {

// Decodes the "payload" argument: an object with "logged_in" (required boolean) and
// "permissions" (optional list of strings; other keys ignored, a repeated key refused), or an
// array [logged_in] or [logged_in, permissions]. The error is the decoder's message.
Result<MenuStatePayload> decode_menu_state_payload(const Json& value);

// Decodes the arguments of `set_menu_state`; the error is the bridge's invalid-arguments text
// naming the key "payload" and the command.
Result<MenuStatePayload> decode_set_menu_state_args(const Json& args);

// The object form, for round trips.
Json encode_menu_state_payload(const MenuStatePayload& payload);

}  // namespace tarn
