/*
 * A TestKey draws a random key id and a key pair from libsodium, then writes its public key and
 * its signatures as minisign text. Both texts carry the key id, which is how a signature names its
 * key; a test may overwrite that field before signing to claim another key's id.
 */
#pragma once
// Makes minisign keys and prehashed signatures for tests, the way the release
// process signs packages.
#include <sodium.h>

#include <cstdlib>

#include <string>

#include "update/minisign.h"

namespace selvane::update::testing {

struct TestKey {
  unsigned char key_id[8];
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];

  TestKey() {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure and each new key may call it again.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(key_id, sizeof key_id);
    crypto_sign_keypair(pk, sk);
  }

  std::string public_key_text() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id), 8);
    raw.append(reinterpret_cast<const char*>(pk), 32);
    static const char* hex = "0123456789ABCDEF";
    std::string id;
    // Bytes run from last to first, high digit first: 01 02 03 04 05 06 07 08 prints as
    // 0807060504030201.
    for (int i = 7; i >= 0; --i) {
      id += hex[key_id[i] >> 4];
      id += hex[key_id[i] & 15];
    }
    return "untrusted comment: minisign public key " + id + "\n" + base64_encode(raw) + "\n";
  }

  std::string sign(const std::string& data, const std::string& trusted = "timestamp:1\tfile:pkg.tar.gz") const {
    // The signature covers this 64-byte digest instead of the data, which is what the mark "ED"
    // states.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    std::string raw = "ED";
    raw.append(reinterpret_cast<const char*>(key_id), 8);
    raw.append(reinterpret_cast<const char*>(sig), 64);
    // The second signature covers the first one followed by the trusted comment, binding the two
    // together.
    std::string global_msg(reinterpret_cast<const char*>(sig), 64);
    global_msg += trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk);
    return "untrusted comment: signature\n" + base64_encode(raw) + "\ntrusted comment: " + trusted +
           "\n" + base64_encode(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
  }
};

}  // namespace selvane::update::testing
