#pragma once
// Minisign public keys and signatures, checked with libsodium (Ed25519, BLAKE2b-512).
//
// A public key is the base64 line of a key file ("Ed", an 8-byte key id, 32 key bytes). A
// signature file has four lines: an untrusted comment, the base64 signature ("ED": over the
// BLAKE2b-512 hash of the file, or legacy "Ed": over the file itself; then the key id and 64
// signature bytes), the trusted comment, and the base64 global signature over the signature
// bytes followed by the trusted comment.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace tarn {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false: legacy "Ed"
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The largest signature text accepted, as written or base64-encoded.
inline constexpr std::size_t kMaxSignatureText = 16 * 1024;

// The base64 line of a minisign public key; surrounding ASCII space is ignored. An empty text
// is an error: there is no key to check anything against.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The text of a signature file as `minisign -S` writes it, or that text base64-encoded. Lines
// end in LF or CRLF; the last line end is optional; any other line is an error.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks `data` against the signature: key id, the signature over the data and the global
// signature over the trusted comment. Any thread.
Result<void> verify_minisign(std::span<const std::uint8_t> data, const MinisignSignature& signature,
                             const MinisignPublicKey& key);

// The key id and the global signature alone: whether the trusted comment is the signer's.
// Needs no file, so what the comment vouches for can be checked before anything is fetched.
Result<void> verify_trusted_comment(const MinisignSignature& signature,
                                    const MinisignPublicKey& key);

// Key and signature texts parsed, then verify_minisign.
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                             std::string_view public_key_text);

}  // namespace tarn
