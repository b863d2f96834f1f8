/*
 * Runs minisign key and signature texts through parsing and verification, with keys generated on
 * the spot by TestKey. The helper check() chains the three steps and stops at the first failure,
 * so a test sees the error of whichever step refused. The tampering tests start from a valid
 * signature and change one input at a time, so the error text shows which check caught it.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "test_signer.h"

namespace selvane::update {
namespace {

using testing::TestKey;

Result<void> check(const std::string& key_text, const std::string& sig_text, const std::string& data) {
  auto key = parse_public_key(key_text);
  if (!key) return fail(key.error());
  auto sig = parse_signature(sig_text);
  if (!sig) return fail(sig.error());
  return verify(*key, *sig, data);
}

TEST(Minisign, AcceptsAValidSignatureInBothTextForms) {
  TestKey k;
  const std::string data = "package bytes";
  const std::string sig = k.sign(data);
  EXPECT_TRUE(check(k.public_key_text(), sig, data));
  // The configuration holds the key text base64-wrapped (152 characters).
  const std::string wrapped_key = base64_encode(k.public_key_text());
  EXPECT_EQ(wrapped_key.size(), 152u);
  EXPECT_TRUE(check(wrapped_key, base64_encode(sig), data));
}

TEST(Minisign, RefusesWhatWasNotSignedByTheKey) {
  TestKey k, other;
  const std::string data = "package bytes";
  const std::string sig = k.sign(data);

  auto altered_data = check(k.public_key_text(), sig, "package bytez");
  ASSERT_FALSE(altered_data);
  EXPECT_EQ(altered_data.error(), "the update's signature does not match its content");

  std::string altered_comment = sig;
  // The data signature does not cover the trusted comment, so it still matches; only the second
  // signature can notice this change.
  altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");
  auto comment = check(k.public_key_text(), altered_comment, data);
  ASSERT_FALSE(comment);
  EXPECT_EQ(comment.error(), "the update's trusted comment signature is invalid");

  auto foreign = check(other.public_key_text(), sig, data);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "the update was signed by a different key than the one this program trusts");

  // Same key id, different key: the signature itself fails.
  TestKey impostor;
  // With the id copied, the comparison of key ids no longer tells the two keys apart.
  std::copy(std::begin(k.key_id), std::end(k.key_id), impostor.key_id);
  auto impostor_sig = check(k.public_key_text(), impostor.sign(data), data);
  EXPECT_FALSE(impostor_sig);
}

TEST(Minisign, RefusesMalformedTexts) {
  TestKey k;
  EXPECT_FALSE(parse_public_key("garbage"));
  EXPECT_FALSE(parse_public_key("untrusted comment: x\nAAAA\n"));
  EXPECT_FALSE(parse_signature("untrusted comment: x\nAAAA\n"));
  // A legacy (not prehashed) signature is refused.
  std::string sig = k.sign("d");
  auto line_start = sig.find('\n') + 1;
  // The second line of the text is the base64 of the algorithm mark, key id and signature.
  // Changing its second byte turns "ED" into "Ed" and leaves the rest as signed.
  auto raw = base64_decode(sig.substr(line_start, sig.find('\n', line_start) - line_start));
  ASSERT_TRUE(raw);
  (*raw)[1] = 'd';
  std::string legacy = sig.substr(0, line_start) + base64_encode(*raw) + sig.substr(sig.find('\n', line_start));
  auto parsed = parse_signature(legacy);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("prehashed"), std::string::npos);
}

}  // namespace
}  // namespace selvane::update
