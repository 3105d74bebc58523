#include "platform/gtk/bridge_script.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "framework/json.hpp"
#include "framework/panic.hpp"
#include "platform/gtk/gtk_resources.hpp"

namespace tarn::gtk {
namespace {

using Filling = std::pair<std::string_view, std::string_view>;

// The script with each marker (found once, in the script as written) replaced by its value:
// nothing a value holds can stand for another marker.
std::string fill(std::string_view script, std::initializer_list<Filling> values) {
  std::vector<std::pair<std::size_t, const Filling*>> at;
  std::size_t size = script.size();
  for (const auto& value : values) {
    const auto position = script.find(value.first);
    // The scripts are the program's own: one without its marker is a fault of its build.
    if (position == std::string_view::npos)
      panic("a page script lacks " + std::string(value.first));
    at.emplace_back(position, &value);
    size += value.second.size();
  }
  std::sort(at.begin(), at.end());
  std::string out;
  out.reserve(size);
  std::size_t done = 0;
  for (const auto& [position, filling] : at) {
    out.append(script, done, position - done);
    out += filling->second;
    done = position + filling->first.size();
  }
  out.append(script, done);
  return out;
}

}  // namespace

std::string bridge_relay_script(const std::string& app_origin, std::size_t max_bytes) {
  return fill(page_script("bridge-relay.js"),
              {{"__ORIGIN__", Json(app_origin).dump()}, {"__MAX__", std::to_string(max_bytes)}});
}

std::string bridge_token_handoff(const std::string& relay_name, const std::string& token) {
  static const std::string handoff = page_script("bridge-token-handoff.js");
  return fill(handoff, {{"__NAME__", Json(relay_name).dump()}, {"__TOKEN__", Json(token).dump()}});
}

std::string bridge_script(const std::string& app_origin) {
  return fill(page_script("bridge-primitive.js"), {{"__ORIGIN__", Json(app_origin).dump()}});
}

std::string bridge_event_script(const std::string& app_origin, std::string_view event,
                                const Json& payload) {
  static const std::string delivery = page_script("bridge-event.js");
  return fill(delivery, {{"__ORIGIN__", Json(app_origin).dump()},
                         {"__EVENT__", Json(event).dump()},
                         {"__PAYLOAD__", payload.dump()}});
}

}  // namespace tarn::gtk
