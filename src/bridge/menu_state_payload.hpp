#pragma once

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "menus/menu_state.hpp"

namespace tarn {

// Decodes the "payload" argument: an object with "logged_in" (required boolean) and
// "permissions" (optional list of strings; other keys ignored, a repeated key refused), or an
// array [logged_in] or [logged_in, permissions]. The error is the decoder's message.
Result<MenuStatePayload> decode_menu_state_payload(const Json& value);

}  // namespace tarn
