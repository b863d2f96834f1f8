#pragma once
// Verification of update packages signed in the minisign format with
// prehashed Ed25519 (BLAKE2b-512 of the file, signed with Ed25519), including
// the signature over the trusted comment. Pure: no files, no network.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/result.h"

namespace selvane::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; nothing else is accepted.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The two-line text form ("untrusted comment: ...\n<base64>\n"), or that text
// itself base64-encoded as the updater configuration holds it.
Result<PublicKey> parse_public_key(std::string_view text);
// The four-line signature text, or that text base64-encoded.
Result<Signature> parse_signature(std::string_view text);

// The BLAKE2b-512 digest that a prehashed signature signs, fed in pieces
// (a package is checked while it streams in, never held whole).
using Digest = std::array<std::uint8_t, 64>;
class DigestBuilder {
 public:
  DigestBuilder();
  void add(std::string_view bytes);
  Digest finish();

 private:
  crypto_generichash_state state_;
};

// Succeeds when `data` carries a valid signature by `key` and the trusted
// comment is signed too.
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data);
// The same for data known by its digest only.
Result<void> verify_digest(const PublicKey& key, const Signature& sig, const Digest& digest);

}  // namespace selvane::update
