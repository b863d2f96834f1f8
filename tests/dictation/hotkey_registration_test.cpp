#include "dictation/hotkey_registration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dictation_rig.h"
#include "../support/full_settings.h"

namespace selvane::dictation {
namespace {

using namespace testing;

// The parsed forms the texts are expected to give: a bare M becomes the key name KeyM, and
// modifiers become bits, so their order in the text does not count.
const Shortcut kCtrlShiftM{modifier::kCtrl | modifier::kShift, "KeyM"};
const Shortcut kCtrlM{modifier::kCtrl, "KeyM"};
const Shortcut kCtrlK{modifier::kCtrl, "KeyK"};

class RegistrationTest : public ::testing::Test {
 protected:
  // register_hotkey fills a slot and the facility but leaves the settings and the file alone, so a
  // test starts with default settings and no settings.json. The show key goes first, which is the
  // order the lists of registered() are compared in.
  void SetUp() override {
    std::filesystem::remove_all(Rig::data_dir());
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+Shift+M", false));
    ASSERT_TRUE(register_hotkey(rig.app, "Ctrl+M", true));
  }
  void TearDown() override { std::filesystem::remove_all(Rig::data_dir()); }

  // Copies the slot under its own mutex, as the two slots do not share one. nullopt means that no
  // key is in use there.
  std::optional<Shortcut> slot(bool is_mute) {
    auto& st = rig.state;
    std::lock_guard lock(is_mute ? st.mute_shortcut_lock : st.main_shortcut_lock);
    return is_mute ? st.mute_shortcut : st.main_shortcut;
  }
  // A missing file reads as an empty string, so tests for its absence ask the file system instead.
  std::string settings_file() {
    std::ifstream in(Rig::data_dir() / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Rig rig;
};

TEST_F(RegistrationTest, RegistersBothSlotsAndLogsThem) {
  EXPECT_EQ(slot(false), kCtrlShiftM);
  EXPECT_EQ(slot(true), kCtrlM);
  EXPECT_EQ(rig.shortcuts.registered(), (std::vector<Shortcut>{kCtrlShiftM, kCtrlM}));
  EXPECT_TRUE(rig.logs.has("Show hotkey Ctrl+Shift+M registered OK"));
  EXPECT_TRUE(rig.logs.has("Mute hotkey Ctrl+M registered OK"));
}

TEST_F(RegistrationTest, RefusedTextsLeaveSlotsAndSettingsAlone) {
  struct Case {
    const char* text;
    bool is_mute;
    // The whole message for a clash, but only the beginning for a text that does not parse, since
    // the parser's reason follows it.
    std::string error_start;
  } cases[] = {
      {"Ctrl+", false, "unrecognized hotkey \"Ctrl+\": "},
      {"M+Ctrl", true, "unrecognized hotkey \"M+Ctrl\": "},
      {"Ctrl+NoSuchKey", true, "unrecognized hotkey \"Ctrl+NoSuchKey\": "},
      {"Ctrl+M", false, "\"Ctrl+M\" is already used by the other Selvane hotkey"},
      {"control+m", false, "\"control+m\" is already used by the other Selvane hotkey"},
      {"Shift+Ctrl+M", true, "\"Shift+Ctrl+M\" is already used by the other Selvane hotkey"},
      // The page's captured form of the same keys.
      {"Ctrl+KeyM", false, "\"Ctrl+KeyM\" is already used by the other Selvane hotkey"},
  };
  // An unchanged number of calls shows that these texts are turned away before the facility is
  // touched. The registered list alone would not reveal a key that was dropped and taken again.
  const auto calls_before = rig.shortcuts.calls().size();
  for (const auto& c : cases) {
    auto result = c.is_mute ? set_mute_hotkey(rig.app, c.text) : set_hotkey(rig.app, c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().substr(0, c.error_start.size()), c.error_start) << result.error();
  }
  // The loop compares beginnings only; this one is compared to its end, so nothing may follow the
  // clash message.
  const auto again = set_hotkey(rig.app, "Ctrl+M");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "\"Ctrl+M\" is already used by the other Selvane hotkey");
  EXPECT_EQ(rig.shortcuts.calls().size(), calls_before);
  EXPECT_EQ(slot(false), kCtrlShiftM);
  EXPECT_EQ(slot(true), kCtrlM);
  EXPECT_EQ(rig.state.settings_copy(), Settings{});
  EXPECT_FALSE(std::filesystem::exists(Rig::data_dir() / "settings.json"));
}

TEST_F(RegistrationTest, AHugeHotkeyIsShownCutInItsErrorAndItsLogLine) {
  // One unknown key of 10 MB: both places that quote it show 100 bytes.
  const std::string huge(10'000'000, 'Q');
  const std::string shown = std::string(100, 'Q') + "…(10000000 bytes)";
  auto refused = set_hotkey(rig.app, huge);
  ASSERT_FALSE(refused);
  // Without a plus sign the whole text is one key, so the error quotes it twice, and each quote is
  // cut.
  EXPECT_EQ(refused.error(), "unrecognized hotkey \"" + shown + "\": unknown key \"" + shown + "\"");

  // A valid one that long: Ctrl written over and over.
  std::string repeated;
  // Each "Ctrl+" is 5 bytes, so 200,000 of them and the K make the 1,000,001 bytes named in the
  // log line. A repeated modifier is accepted.
  for (int i = 0; i < 200'000; ++i) repeated += "Ctrl+";
  repeated += "K";
  ASSERT_TRUE(set_hotkey(rig.app, repeated));
  EXPECT_TRUE(rig.logs.has("Show hotkey " + repeated.substr(0, 100) + "…(1000001 bytes) registered OK"));
}

// A refusal by the facility differs from one by the parser or the clash check: the old key is
// already given up by then, so the slot ends empty. The setting still says Ctrl+M, and that is
// what resume brings back.
TEST_F(RegistrationTest, AKeyOwnedElsewhereEmptiesTheSlot) {
  rig.shortcuts.refuse(kCtrlK, "BadAccess (attempt to access private resource denied)");
  auto result = set_mute_hotkey(rig.app, "Ctrl+K");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "hotkey \"Ctrl+K\" unavailable (BadAccess (attempt to access private resource denied)) — another app "
            "may own it");
  EXPECT_EQ(slot(true), std::nullopt);
  EXPECT_EQ(rig.shortcuts.registered(), (std::vector<Shortcut>{kCtrlShiftM}));  // old key gone too
  EXPECT_EQ(rig.state.settings_copy().mute_hotkey, "Ctrl+M");

  resume_shortcuts(rig.app);  // back from the stored settings
  EXPECT_EQ(slot(true), kCtrlM);
  EXPECT_TRUE(rig.shortcuts.is_registered(kCtrlM));
}

// Small letters and blanks around the plus signs parse, yet the setting keeps the text as typed
// while the slot holds the parsed shortcut.
TEST_F(RegistrationTest, ANewKeyIsStoredAsReceivedAndSaved) {
  ASSERT_TRUE(set_hotkey(rig.app, "ctrl + shift + k"));
  EXPECT_EQ(slot(false), (Shortcut{modifier::kCtrl | modifier::kShift, "KeyK"}));
  EXPECT_FALSE(rig.shortcuts.is_registered(kCtrlShiftM));
  EXPECT_EQ(rig.state.settings_copy().hotkey, "ctrl + shift + k");
  EXPECT_NE(settings_file().find("\"hotkey\": \"ctrl + shift + k\""), std::string::npos);
}

TEST_F(RegistrationTest, AFailedSaveIsTheReplyAndTheKeyStaysInUse) {
  std::filesystem::create_directories(Rig::data_dir().parent_path());
  // A plain file takes the directory's path, so settings.json cannot be created below it and the
  // save fails. The new key is not rolled back, neither in the slot nor in the settings in memory.
  std::ofstream(Rig::data_dir()) << "a file where the folder should be";
  auto result = set_mute_hotkey(rig.app, "Ctrl+K");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
  EXPECT_EQ(slot(true), kCtrlK);
  EXPECT_EQ(rig.state.settings_copy().mute_hotkey, "Ctrl+K");
  std::filesystem::remove(Rig::data_dir());
}

// With settings.json as large as its reader takes, a longer key would make
// a file the next start cannot read: refused, and the key in use, the
// setting and the file stay as they were.
TEST_F(RegistrationTest, AKeyThatWouldOutgrowTheSettingsFileIsRefusedAndTheOldOneStays) {
  {
    std::lock_guard lock(rig.state.settings_lock);
    // "Ctrl+M" has 6 bytes and "Ctrl+Alt+K" has 10, so the new key needs 4 more where only 2 are
    // left.
    rig.state.settings = selvane::testing::settings_with_room(2);
    ASSERT_TRUE(save_settings(rig.state.settings, Rig::data_dir(), rig.secrets));
  }
  const std::string file = settings_file();
  auto result = set_mute_hotkey(rig.app, "Ctrl+Alt+K");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("16 MiB"), std::string::npos) << result.error();
  EXPECT_EQ(rig.state.settings_copy().mute_hotkey, "Ctrl+M");
  EXPECT_EQ(slot(true), kCtrlM);
  EXPECT_TRUE(rig.shortcuts.is_registered(kCtrlM));
  EXPECT_FALSE(rig.shortcuts.is_registered(Shortcut{modifier::kCtrl | modifier::kAlt, "KeyK"}));
  EXPECT_EQ(settings_file(), file);
}

// Suspending takes the keys from the facility but not from the slots. Resuming goes by the texts
// in the settings, not by the slots, which the changed setting below brings out: Ctrl+K replaces
// Ctrl+Shift+M.
TEST_F(RegistrationTest, SuspendKeepsTheSlotsAndResumeRegistersTheStoredKeys) {
  suspend_shortcuts(rig.app);
  EXPECT_TRUE(rig.shortcuts.registered().empty());
  EXPECT_EQ(slot(false), kCtrlShiftM);
  EXPECT_FALSE(rig.shortcuts.press(kCtrlM));

  {
    std::lock_guard lock(rig.state.settings_lock);
    rig.state.settings.hotkey = "Ctrl+K";
  }
  const auto lines_before = rig.logs.all().size();
  resume_shortcuts(rig.app);
  EXPECT_EQ(rig.shortcuts.registered(), (std::vector<Shortcut>{kCtrlK, kCtrlM}));
  EXPECT_EQ(slot(false), kCtrlK);
  EXPECT_EQ(rig.logs.all().size(), lines_before + 2);  // the two "registered OK" lines

  {
    std::lock_guard lock(rig.state.settings_lock);
    rig.state.settings.hotkey = "Ctrl+";
  }
  resume_shortcuts(rig.app);  // errors are dropped without a line or a state
  EXPECT_EQ(rig.events.size(), 0u);
}

}  // namespace
}  // namespace selvane::dictation
