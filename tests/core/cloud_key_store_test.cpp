// A key read at start-up that fails or gets no answer leaves the cloud key
// unknown: later saves neither erase nor store it, until a read answers or
// the user sets one. The background recheck reads again with growing pauses.
#include "core/cloud_key_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "core/cloud_key_recheck.h"
#include "core/settings.h"
#include "platform/bounded_secret_store.h"
#include "platform/secret_store_fake.h"
#include "../support/ends_in_time.h"
#include "../support/log_capture.h"
#include "../support/temp_dir.h"

namespace selvane {
namespace {

using namespace std::chrono_literals;
using platform::FakeSecretStore;
using test_support::ends_in_time;
using test_support::LogCapture;
using testing::TempDir;

struct StartUpRead {
  const char* name;
  std::function<void(FakeSecretStore&)> spoil;
};

void PrintTo(const StartUpRead& r, std::ostream* os) { *os << r.name; }

class CloudKeyStoreTest : public ::testing::TestWithParam<StartUpRead> {
 protected:
  CloudKeyStoreTest() : fake(std::make_shared<FakeSecretStore>(std::string("gsk_stored"))), bounded(fake, 200ms) {}
  ~CloudKeyStoreTest() override { fake->set_silent(false); }

  std::filesystem::path dir() const { return tmp.path() / "data"; }

  TempDir tmp;
  std::shared_ptr<FakeSecretStore> fake;
  platform::BoundedSecretStore bounded;
  CloudKeyStore keys{bounded};
};

TEST_P(CloudKeyStoreTest, SavesWhileTheKeyIsUnknownLeaveTheStoredKey) {
  GetParam().spoil(*fake);
  LogCapture log;
  Settings s;
  ASSERT_TRUE(ends_in_time([&] { s = load_settings(dir(), keys); }, [&] { fake->set_silent(false); }));
  EXPECT_EQ(s.groq_api_key, "");  // shown as no key
  EXPECT_FALSE(keys.known());

  // The store answers again; every save still leaves the key alone.
  fake->set_silent(false);
  fake->set_fail_load(false);
  fake->set_available(true);
  s.cleanup = false;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_settings(s, dir(), keys));
  EXPECT_EQ(fake->secret(), "gsk_stored");
  EXPECT_EQ(fake->erases(), 0);
  EXPECT_EQ(fake->stores(), 0);

  // The user's own choice is written: clearing the key erases it.
  keys.mark_known();
  ASSERT_TRUE(save_settings(s, dir(), keys));
  EXPECT_EQ(fake->secret(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, CloudKeyStoreTest,
    ::testing::Values(StartUpRead{"NoAnswer", [](FakeSecretStore& f) { f.set_silent(true); }},
                      StartUpRead{"Failed", [](FakeSecretStore& f) { f.set_fail_load(true); }},
                      StartUpRead{"NoStore", [](FakeSecretStore& f) { f.set_available(false); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudKeyStore, AReadThatAnswersMakesTheKeyKnown) {
  FakeSecretStore fake;  // holds nothing
  CloudKeyStore keys(fake);
  fake.set_fail_load(true);
  ASSERT_FALSE(keys.load());
  EXPECT_FALSE(keys.known());
  fake.set_fail_load(false);
  ASSERT_TRUE(keys.read_again());
  EXPECT_FALSE(keys.known());  // read_again only reads
  auto r = keys.load();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_TRUE(keys.known());
  ASSERT_TRUE(keys.store("gsk_x"));
  EXPECT_EQ(fake.secret(), "gsk_x");
}

// A read of the recheck that waits on a slow store holds no save up: while
// the key is unknown a save makes no store call, so it has nothing to wait
// for (saves run under the settings lock).
TEST(CloudKeyStore, ASaveWhileTheKeyIsUnknownDoesNotWaitForAReadInProgress) {
  TempDir tmp;
  FakeSecretStore fake(std::string("gsk_stored"));
  CloudKeyStore keys(fake);
  fake.set_fail_load(true);
  ASSERT_FALSE(keys.load());
  fake.set_fail_load(false);
  fake.set_silent(true);
  std::thread reread([&] { (void)keys.read_again(); });
  ASSERT_TRUE(ends_in_time([&] { while (fake.waiting() == 0) std::this_thread::sleep_for(1ms); },
                           [&] { fake.set_silent(false); }));

  Settings s;
  bool saved = false;
  EXPECT_TRUE(ends_in_time([&] { saved = save_settings(s, tmp.path() / "data", keys).has_value(); },
                           [&] { fake.set_silent(false); }, 10s));
  EXPECT_TRUE(saved);
  fake.set_silent(false);
  reread.join();
  EXPECT_EQ(fake.secret(), "gsk_stored");
  EXPECT_EQ(fake.erases(), 0);
}

// The program's pauses between reads: 1, 2, 4 ... seconds, then a minute.
TEST(CloudKeyRecheck, PausesDoubleUpToAMinute) {
  const RecheckPauses pauses;
  std::vector<long> seconds;
  for (auto pause = pauses.first; seconds.size() < 9; pause = pauses.after(pause))
    seconds.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
  EXPECT_EQ(seconds, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

// The key store as the recheck sees it, with the time of each read.
class TimedReads final : public SecretStore {
 public:
  explicit TimedReads(SecretStore& inner) : inner_(inner) {}
  SecretResult<std::optional<std::string>> load() override {
    {
      std::lock_guard lock(mutex_);
      reads_.push_back(std::chrono::steady_clock::now());
    }
    return inner_.load();
  }
  SecretResult<> store(std::string_view secret) override { return inner_.store(secret); }
  SecretResult<> erase() override { return inner_.erase(); }
  std::vector<std::chrono::steady_clock::time_point> reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  SecretStore& inner_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> reads_;
};

// The recheck reads until the store answers, with pauses that grow (each
// gap between reads is at least its pause: 20, 40, then 80 ms each), hands
// the answer on once, and stops.
TEST(CloudKeyRecheck, ReadsAgainUntilTheStoreAnswers) {
  FakeSecretStore fake(std::string("gsk_late"));
  TimedReads timed(fake);
  CloudKeyStore keys(timed);
  fake.set_fail_load(true);
  ASSERT_FALSE(keys.load());
  std::promise<std::optional<std::string>> found;
  auto answer = found.get_future();
  const auto started = std::chrono::steady_clock::now();
  {
    CloudKeyRecheck recheck(keys, [&](std::optional<std::string> key) { found.set_value(std::move(key)); },
                            RecheckPauses{20ms, 80ms});
    ASSERT_TRUE(ends_in_time([&] { while (fake.loads() < 6) std::this_thread::sleep_for(1ms); }));
    fake.set_fail_load(false);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answer.get(), "gsk_late");
    const int loads = fake.loads();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake.loads(), loads);  // no read after the answer
  }
  auto reads = timed.reads();
  ASSERT_GE(reads.size(), 6u);  // the start-up read, then the recheck's
  reads.front() = started;      // the recheck's first pause starts with it
  const std::chrono::milliseconds pauses[] = {20ms, 40ms, 80ms, 80ms, 80ms};
  for (std::size_t i = 0; i < std::size(pauses); ++i)
    EXPECT_GE(reads[i + 1] - reads[i], pauses[i]) << "read " << i + 1;
}

// A recording about to start asks for the key: the read comes at once,
// not after the pause.
TEST(CloudKeyRecheck, AWantedKeyIsReadWithoutWaitingForThePause) {
  FakeSecretStore fake(std::string("gsk_late"));
  CloudKeyStore keys(fake);
  fake.set_fail_load(true);
  ASSERT_FALSE(keys.load());
  fake.set_fail_load(false);
  std::promise<std::optional<std::string>> found;
  auto answer = found.get_future();
  CloudKeyRecheck recheck(keys, [&](std::optional<std::string> key) { found.set_value(std::move(key)); },
                          RecheckPauses{std::chrono::hours(1), std::chrono::hours(1)});
  keys.want_key();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "gsk_late");
}

// A key the user set meanwhile ends the recheck without a read.
TEST(CloudKeyRecheck, StopsWhenTheUserSetsAKey) {
  FakeSecretStore fake(std::string("gsk_old"));
  CloudKeyStore keys(fake);
  fake.set_fail_load(true);
  ASSERT_FALSE(keys.load());
  keys.mark_known();
  bool called = false;
  {
    CloudKeyRecheck recheck(keys, [&](std::optional<std::string>) { called = true; }, RecheckPauses{1ms, 1ms});
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(called);
  EXPECT_EQ(fake.loads(), 1);
}

}  // namespace
}  // namespace selvane
