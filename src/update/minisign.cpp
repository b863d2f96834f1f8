/*
 * Turns minisign keys and signatures from text into fixed-size arrays and checks them with
 * libsodium. Both parsers unwrap the text, split it into lines and decode the base64 ones.
 * Verification then takes two Ed25519 checks with the same key: one over the data's digest, one
 * over the first signature joined with the trusted comment. Data held whole is hashed here and
 * takes the same path as a digest built elsewhere.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace selvane::update {
namespace {

bool sodium_ready() {
  // sodium_init answers 1 when the library was already initialised, so only a negative result is a
  // failure. The static keeps the first outcome for later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line, but
// blank lines in between are kept, so the parsers' fixed line indexes hold: "a\n\nb\n" gives
// three.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Accepts the text form or its base64 wrapping.
Result<std::string> unwrap(std::string_view text) {
  if (text.starts_with("untrusted comment:")) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded || !decoded->starts_with("untrusted comment:"))
    return fail("not a minisign text");
  return decoded;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return std::string();
  // Room for three bytes per four characters, plus slack for the rounding: 56 characters get 45
  // bytes, of which a 42-byte key uses 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  // No characters are set to be ignored, and with no end pointer passed the call fails unless it
  // consumes the whole text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("invalid base64");
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // The encoded length counts the terminating NUL, which the resize below drops: 3 bytes need 5
  // here and leave 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto plain = unwrap(text);
  if (!plain) return fail("invalid public key: " + plain.error());
  auto lines = lines_of(*plain);
  if (lines.size() < 2) return fail("invalid public key: expected two lines");
  auto raw = base64_decode(lines[1]);
  // 42 bytes are the 2-byte algorithm mark, the 8-byte key id and the 32-byte key, hence the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return fail("invalid public key: expected an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto plain = unwrap(text);
  if (!plain) return fail("invalid signature: " + plain.error());
  auto lines = lines_of(*plain);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted))
    return fail("invalid signature: expected four lines with a trusted comment");
  auto raw = base64_decode(lines[1]);
  // 2 bytes of mark, 8 of key id and 64 of signature make 74.
  if (!raw || raw->size() != 74) return fail("invalid signature: wrong length");
  if (raw->substr(0, 2) != "ED")
    return fail("invalid signature: only prehashed Ed25519 signatures are accepted");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("invalid signature: wrong trusted comment signature");
  Signature sig;
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Copied, since the line views die with `plain`. The prefix is left out because the second
  // signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

// A constructor has no result to fail with, so a failed initialisation is reported later, by
// verify_digest.
DigestBuilder::DigestBuilder() {
  (void)sodium_ready();
  crypto_generichash_init(&state_, nullptr, 0, std::tuple_size_v<Digest>);
}

void DigestBuilder::add(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Call it once, after the last add: finalising ends the hash state.
Digest DigestBuilder::finish() {
  Digest digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  DigestBuilder digest;
  digest.add(data);
  return verify_digest(key, sig, digest.finish());
}

Result<void> verify_digest(const PublicKey& key, const Signature& sig, const Digest& digest) {
  static_assert(std::tuple_size_v<Digest> == crypto_generichash_BYTES_MAX);
  if (!sodium_ready()) return fail("signature check unavailable");
  // Compared first so that a wrong key gets its own message rather than a content mismatch.
  if (key.key_id != sig.key_id)
    return fail("the update was signed by a different key than the one this program trusts");
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return fail("the update's signature does not match its content");
  // Rebuilds the signed message, the 64 raw signature bytes followed by the comment, so a comment
  // taken from another signature does not pass.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), 64);
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return fail("the update's trusted comment signature is invalid");
  return {};
}

}  // namespace selvane::update
