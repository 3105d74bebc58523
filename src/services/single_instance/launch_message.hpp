#pragma once
// The message a second launch sends to the primary instance, and its wire form.
//
//   frame    := u32 payload-size, payload            (big-endian; whole frame <= 64 KiB)
//   payload  := u8 version (1), u32 argument-count, argument-count x text, text (working dir)
//   text     := u32 byte-count, bytes                (no NUL byte)
//
// The form is canonical: a frame decodes only when every byte is accounted for, so a value has
// exactly one encoding. Pure functions, no I/O; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct LaunchMessage {
  std::vector<std::string> arguments;  // program path first
  std::string working_directory;       // "" when the launch could not name it
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

inline constexpr std::uint8_t kLaunchMessageVersion = 1;
inline constexpr std::size_t kLaunchFrameHeaderSize = 4;
inline constexpr std::size_t kMaxLaunchFrameSize = 64 * 1024;

// The whole frame's size announced by its first four bytes, or nothing when that exceeds
// kMaxLaunchFrameSize. `header` holds at least kLaunchFrameHeaderSize bytes.
std::optional<std::size_t> launch_frame_size(std::string_view header);

// The frame for `message`, or nothing when it would exceed kMaxLaunchFrameSize or a text holds a
// NUL byte (no real argument or path can).
std::optional<std::string> encode_launch_message(const LaunchMessage& message);

// The message in `frame` (header included), or nothing for anything but one exact frame of the
// current version: truncated, oversize, counts that do not match the bytes, trailing bytes, NUL
// bytes inside a text.
std::optional<LaunchMessage> decode_launch_message(std::string_view frame);

}  // namespace tarn
