#pragma once
// The SHA-1 of some bytes in lowercase hex, the form the model lists give.
// Worked out with OpenSSL, apart from the code under test.
//
// Header-only; the test target links OpenSSL::Crypto:
//   #include "../support/sha1.h"
#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace selvane::testing {

inline std::string sha1_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("sha1_hex: EVP_Digest failed");
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned i = 0; i < len; ++i) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 0x0f];
  }
  return out;
}

}  // namespace selvane::testing
