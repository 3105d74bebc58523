/*
 * Turns JSON sent by the page into a MenuStatePayload and back. decode_set_menu_state_args picks
 * out the payload argument and passes it to decode_menu_state_payload, which chooses by JSON kind
 * between the object form and the positional array form. Both forms share the field decoders, so a
 * wrong type reads the same in either, and decoding stops at the first error.
 */
#include "bridge/menu_state_payload.hpp"

namespace tarn {
namespace {

Error invalid_type(const Json& value, std::string_view expected) {
  return Error{"invalid type: " + value.describe() + ", expected " + std::string(expected)};
}

Result<bool> decode_logged_in(const Json& value) {
  if (!value.is_bool()) return invalid_type(value, "a boolean");
  return value.as_bool();
}

// One item that is not a string fails the whole list; no partial list is returned.
Result<std::vector<std::string>> decode_permissions(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> permissions;
  for (const auto& item : value.as_array()) {
    if (!item.is_string()) return invalid_type(item, "a string");
    permissions.push_back(item.as_string());
  }
  return permissions;
}

Result<MenuStatePayload> decode_object(const Json::Object& members) {
  MenuStatePayload payload;
  // Walking the members instead of looking keys up is what lets a repeated key be noticed; the
  // flags also tell an absent field from one given as false.
  bool seen_logged_in = false, seen_permissions = false;
  for (const auto& [key, value] : members) {
    if (key == "logged_in") {
      if (seen_logged_in) return Error{"duplicate field `logged_in`"};
      seen_logged_in = true;
      auto decoded = decode_logged_in(value);
      if (!decoded) return decoded.error();
      payload.logged_in = decoded.value();
    } else if (key == "permissions") {
      if (seen_permissions) return Error{"duplicate field `permissions`"};
      seen_permissions = true;
      auto decoded = decode_permissions(value);
      if (!decoded) return decoded.error();
      payload.permissions = std::move(decoded.value());
    }
  }
  // This can only be checked after the walk, as the member may come last. Absent permissions are
  // no error and leave the payload's default.
  if (!seen_logged_in) return Error{"missing field `logged_in`"};
  return payload;
}

Result<MenuStatePayload> decode_array(const Json::Array& items) {
  // [true] sets only logged_in and [true, ["a"]] sets both, while [] and [true, [], 1] are refused
  // with lengths 0 and 3. After this check items[0] exists.
  if (items.empty() || items.size() > 2) {
    return Error{"invalid length " + std::to_string(items.size()) +
                 ", expected struct MenuStatePayload with 1 or 2 elements"};
  }
  MenuStatePayload payload;
  auto logged_in = decode_logged_in(items[0]);
  if (!logged_in) return logged_in.error();
  payload.logged_in = logged_in.value();
  if (items.size() == 2) {
    auto permissions = decode_permissions(items[1]);
    if (!permissions) return permissions.error();
    payload.permissions = std::move(permissions.value());
  }
  return payload;
}

}  // namespace

Result<MenuStatePayload> decode_set_menu_state_args(const Json& args) {
  // Wraps the inner message, as in "invalid args `payload` for command `set_menu_state`: missing
  // field `logged_in`".
  const auto invalid = [](std::string_view why) {
    return Error{"invalid args `payload` for command `set_menu_state`: " + std::string(why)};
  };
  const Json* payload = args.find("payload");
  if (!payload) return invalid("command set_menu_state missing required key payload");
  auto decoded = decode_menu_state_payload(*payload);
  if (!decoded) return invalid(decoded.error().message);
  return decoded;
}

// Both members are written even when the permissions are empty, so decoding the result takes the
// object path.
Json encode_menu_state_payload(const MenuStatePayload& payload) {
  Json::Array permissions;
  for (const auto& p : payload.permissions) permissions.emplace_back(p);
  return Json::object(
      {{"logged_in", payload.logged_in}, {"permissions", Json(std::move(permissions))}});
}

Result<MenuStatePayload> decode_menu_state_payload(const Json& value) {
  if (value.is_object()) return decode_object(value.as_object());
  if (value.is_array()) return decode_array(value.as_array());
  return invalid_type(value, "struct MenuStatePayload");
}

}  // namespace tarn
