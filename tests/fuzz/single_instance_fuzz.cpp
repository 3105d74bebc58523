// Fuzzes the primary's decoding of second-launch messages: any bytes a local process can send.
// Whatever decodes must re-encode to exactly the same bytes (the form is canonical) and decode
// again to the same value; anything else must be refused without a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/single_instance/launch_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  const auto message = tarn::decode_launch_message(frame);
  if (!message) return 0;

  if (size > tarn::kMaxLaunchFrameSize) std::abort();
  if (tarn::launch_frame_size(frame.substr(0, tarn::kLaunchFrameHeaderSize)) != size) std::abort();
  const auto encoded = tarn::encode_launch_message(*message);
  if (!encoded || *encoded != frame) std::abort();
  const auto again = tarn::decode_launch_message(*encoded);
  if (!again || *again != *message) std::abort();
  return 0;
}
