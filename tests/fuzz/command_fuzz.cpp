// Fuzzes what the bridge does with a page call's text before any handler runs: the JSON of the
// arguments and the decoding of set_menu_state's payload.
// Input: the command name, a NUL byte, then the arguments as JSON text.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/menu_state_payload.hpp"
#include "framework/json.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view name = input.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? "{}" : input.substr(nul + 1);

  auto args = tarn::Json::parse(text);
  if (!args) return 0;
  // Whatever parses survives a round trip through its own text.
  auto again = tarn::Json::parse(args.value().dump());
  check(again && again.value() == args.value());

  if (name != "set_menu_state") return 0;
  auto decoded = tarn::decode_set_menu_state_args(args.value());
  if (!decoded) {
    check(decoded.error().message.starts_with(
        "invalid args `payload` for command `set_menu_state`: "));
    return 0;
  }
  // An accepted payload decodes to itself from its object form.
  auto payload =
      tarn::Json::object({{"payload", tarn::encode_menu_state_payload(decoded.value())}});
  auto redecoded = tarn::decode_set_menu_state_args(payload);
  check(redecoded && redecoded.value().logged_in == decoded.value().logged_in &&
        redecoded.value().permissions == decoded.value().permissions);
  return 0;
}
