/*
 * Checks the fake key store by itself: a load, store and erase round trip with its call counters,
 * then its two switchable failures.
 */
#include "platform/secret_store_fake.h"

#include <gtest/gtest.h>

namespace selvane::platform {
namespace {

TEST(FakeSecretStore, StoreLoadErase) {
  FakeSecretStore store;
  auto r = store.load();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  ASSERT_TRUE(store.store("abc"));
  EXPECT_EQ(*store.load(), std::optional<std::string>("abc"));
  ASSERT_TRUE(store.store("def"));
  EXPECT_EQ(store.secret(), "def");
  ASSERT_TRUE(store.erase());
  ASSERT_TRUE(store.erase());  // nothing to delete is no error
  EXPECT_FALSE(store.secret().has_value());
  EXPECT_EQ(store.stores(), 2);
  // The second erase found nothing to delete and still counts as a call.
  EXPECT_EQ(store.erases(), 2);
}

TEST(FakeSecretStore, Failures) {
  FakeSecretStore store(std::string("k"));
  store.set_available(false);
  auto l = store.load();
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().unavailable);
  EXPECT_TRUE(store.erase().error().unavailable);
  store.set_available(true);
  store.set_fail_store(true);
  auto s = store.store("x");
  ASSERT_FALSE(s);
  // A failed store with the service available is an ordinary error, and the earlier "k" must
  // survive it.
  EXPECT_FALSE(s.error().unavailable);
  EXPECT_EQ(store.secret(), "k");
}

}  // namespace
}  // namespace selvane::platform
