/*
 * Parses minisign keys and signatures and checks them with libsodium. The overload of
 * verify_minisign that takes texts parses the key, then the signature, and passes both to the
 * other overload, which checks the key id, the signature over the data and last the trusted
 * comment. The first failure ends the work and is returned as the error. Parsing establishes only
 * the form, so nothing in a parsed signature may be relied on until a verify function has
 * succeeded.
 */
#include "services/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tarn {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure. The static runs it once, even with several threads calling, and a failure is
  // remembered for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Strict base64 (padded, no other characters) of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::size_t length = 0;
  // A text that decodes to more than size bytes overflows the buffer and fails in libsodium; one
  // that decodes to fewer is caught by the length test. The null end pointer makes trailing
  // characters an error.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != size) {
    return std::nullopt;
  }
  return out;
}

// Strict base64 of any length up to the signature text limit.
std::optional<std::string> decode_base64_text(std::string_view text) {
  // Four characters decode to three bytes, and the extra three cover the rounding down. Eight
  // characters get a buffer of 9 for at most 6 bytes, and the resize below cuts off the rest.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a signature file: LF or CRLF ends, the last end optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\nb\n" gives two lines,
  // because nothing is left after the last line end, while a further blank line counts as a third.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string key_id_text(const MinisignKeyId& id) {
  // As minisign prints it: the id is little-endian.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xf];
  }
  return out;
}

Result<void> check_key_id(const MinisignSignature& signature, const MinisignPublicKey& key) {
  if (!sodium_ready()) return Error{"the signature library failed to initialise"};
  // The id only tells keys apart and proves nothing by itself; the signature checks do that.
  // Comparing it first lets a wrong key be reported with both ids instead of as a mismatch of the
  // package.
  if (signature.key_id != key.key_id) {
    return Error{"the package was signed with another key (" + key_id_text(signature.key_id) +
                 ", expected " + key_id_text(key.key_id) + ")"};
  }
  return {};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return Error{"the signature library failed to initialise"};
  text = trim_ascii_space(text);
  if (text.empty()) return Error{"no update key is configured"};
  // The 42 bytes are the algorithm at 0, the key id at 2 and the key at 10, which makes 56 base64
  // characters. A whole key file with its comment line is therefore refused.
  const auto bytes = decode_base64(text, 2 + 8 + 32);
  if (!bytes) return Error{"the update key is not a minisign public key"};
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return Error{"the update key is not an Ed25519 minisign public key"};
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return Error{"the signature library failed to initialise"};
  if (text.size() > kMaxSignatureText) return Error{"the signature is too long"};
  // Declared outside the block below because text, and later lines, may point into it until the
  // function returns.
  std::string decoded;
  // The prefix contains spaces and a colon, which base64 does not use, so the two accepted forms
  // cannot be confused. Surrounding space is trimmed only from the encoded form.
  if (!text.starts_with(kUntrustedPrefix)) {
    auto plain = decode_base64_text(trim_ascii_space(text));
    if (!plain || !std::string_view(*plain).starts_with(kUntrustedPrefix)) {
      return Error{"the signature is not a minisign signature"};
    }
    decoded = std::move(*plain);
    text = decoded;
  }
  const auto lines = lines_of(text);
  if (lines.size() != 4) {
    return Error{"the signature has " + std::to_string(lines.size()) +
                 " lines where a minisign signature has 4"};
  }
  const auto signature = decode_base64(lines[1], 2 + 8 + 64);
  if (!signature) return Error{"the signature line is not a minisign signature"};
  MinisignSignature parsed;
  const char kind[2] = {static_cast<char>((*signature)[0]), static_cast<char>((*signature)[1])};
  if (kind[0] == 'E' && kind[1] == 'D') {
    parsed.prehashed = true;
  } else if (kind[0] == 'E' && kind[1] == 'd') {
    parsed.prehashed = false;
  } else {
    return Error{"the signature uses an unknown algorithm"};
  }
  std::copy_n(signature->begin() + 2, 8, parsed.key_id.begin());
  std::copy_n(signature->begin() + 10, 64, parsed.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return Error{"the signature has no trusted comment"};
  }
  // The global signature covers the comment without its prefix, so keeping the prefix here would
  // make verify_trusted_comment fail.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = decode_base64(lines[3], 64);
  if (!global) return Error{"the signature's global signature is malformed"};
  std::copy(global->begin(), global->end(), parsed.global_signature.begin());
  return parsed;
}

Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                             const MinisignPublicKey& key) {
  if (auto same_key = check_key_id(signature, key); !same_key) return same_key;
  int checked;
  if (signature.prehashed) {
    // The size is part of the result: BLAKE2b-512 needs all 64 bytes, and a shorter output would
    // be a different hash, not a prefix of this one. The null key makes it unkeyed.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                          key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                          key.key.data());
  }
  if (checked != 0) return Error{"the package does not match its signature"};
  return verify_trusted_comment(signature, key);
}

Result<void> verify_trusted_comment(const MinisignSignature& signature,
                                    const MinisignPublicKey& key) {
  // Repeated after verify_minisign's own check because this function is also called alone, and it
  // makes sure libsodium is initialised.
  if (auto same_key = check_key_id(signature, key); !same_key) return same_key;
  // Signing the signature bytes together with the comment ties the comment to this one signature,
  // so a comment taken from another signature fails. A comment of 10 bytes gives a message of 74.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return Error{"the signature's trusted comment does not match its global signature"};
  }
  return {};
}

Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                             std::string_view public_key_text) {
  // The key comes first, so a missing update key is reported even when the signature is malformed
  // too.
  auto key = parse_minisign_public_key(public_key_text);
  if (!key) return key.error();
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return signature.error();
  return verify_minisign(data, signature.value(), key.value());
}

}  // namespace tarn
