/*
 * Turns a LaunchMessage into one length-prefixed frame and back. The encoder measures and checks
 * everything first, then writes; the decoder compares the header with the real length, then walks
 * the payload with a Reader that shrinks its view as it goes. A stream reader calls
 * launch_frame_size on the first four bytes to learn how much to collect before decoding.
 */
#include "services/single_instance/launch_message.hpp"

namespace tarn {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xff));
  out.push_back(static_cast<char>((value >> 16) & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

// Needs at least four bytes. The unsigned cast stops a byte of 0x80 or more from sign-extending
// over the higher bits.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Consumes the front of a payload; every read fails once the bytes run out.
struct Reader {
  std::string_view rest;

  std::optional<std::uint32_t> u32() {
    if (rest.size() < 4) return std::nullopt;
    const auto value = get_u32(rest);
    rest.remove_prefix(4);
    return value;
  }
  // A failure can come after the size was consumed, so the caller must give up at the first empty
  // result.
  std::optional<std::string> text() {
    const auto size = u32();
    if (!size || rest.size() < *size) return std::nullopt;
    std::string value(rest.substr(0, *size));
    if (value.find('\0') != std::string::npos) return std::nullopt;
    rest.remove_prefix(*size);
    return value;
  }
};

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

}  // namespace

std::optional<std::size_t> launch_frame_size(std::string_view header) {
  // The header counts the payload only: an announced 10 means a frame of 14 bytes.
  const std::size_t size = kLaunchFrameHeaderSize + get_u32(header);
  if (size > kMaxLaunchFrameSize) return std::nullopt;
  return size;
}

std::optional<std::string> encode_launch_message(const LaunchMessage& message) {
  // Sizes are checked before anything is appended, so a huge argument list costs no memory.
  std::size_t size = kLaunchFrameHeaderSize + 1 + 4 + 4 + message.working_directory.size();
  for (const auto& argument : message.arguments) {
    size += 4 + argument.size();
    if (size > kMaxLaunchFrameSize) return std::nullopt;
  }
  // With no arguments the loop above never runs, so an overlong working directory is caught here.
  if (size > kMaxLaunchFrameSize) return std::nullopt;
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(message.working_directory)) return std::nullopt;
  for (const auto& argument : message.arguments) {
    if (has_nul(argument)) return std::nullopt;
  }

  std::string frame;
  frame.reserve(size);
  // For the single argument "a" and directory "/", size is 19 and the header says 15: version 1,
  // count 4, and two texts of 5 each.
  put_u32(frame, static_cast<std::uint32_t>(size - kLaunchFrameHeaderSize));
  frame.push_back(static_cast<char>(kLaunchMessageVersion));
  put_u32(frame, static_cast<std::uint32_t>(message.arguments.size()));
  for (const auto& argument : message.arguments) put_text(frame, argument);
  put_text(frame, message.working_directory);
  return frame;
}

std::optional<LaunchMessage> decode_launch_message(std::string_view frame) {
  if (frame.size() < kLaunchFrameHeaderSize || frame.size() > kMaxLaunchFrameSize) {
    return std::nullopt;
  }
  if (get_u32(frame) != frame.size() - kLaunchFrameHeaderSize) return std::nullopt;
  Reader reader{frame.substr(kLaunchFrameHeaderSize)};
  // The empty test must come first, since a header announcing 0 leaves no version byte to read.
  if (reader.rest.empty() || static_cast<std::uint8_t>(reader.rest[0]) != kLaunchMessageVersion) {
    return std::nullopt;
  }
  reader.rest.remove_prefix(1);

  const auto count = reader.u32();
  // Each argument takes at least its four-byte size: a count beyond that is a lie, refused
  // before any memory is reserved for it.
  if (!count || *count > reader.rest.size() / 4) return std::nullopt;
  LaunchMessage message;
  message.arguments.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto argument = reader.text();
    if (!argument) return std::nullopt;
    message.arguments.push_back(std::move(*argument));
  }
  auto directory = reader.text();
  // An empty directory still passes, as a size of zero with no bytes after it.
  if (!directory || !reader.rest.empty()) return std::nullopt;
  message.working_directory = std::move(*directory);
  return message;
}

}  // namespace tarn
