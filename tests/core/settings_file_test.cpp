// load_settings and save_settings against a temporary folder and the
// in-memory credential store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/settings.h"
#include "platform/secret_store_fake.h"
#include "../support/temp_dir.h"

namespace selvane {
namespace {

using platform::FakeSecretStore;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class SettingsFile : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return tmp_.path() / "data" / "com.orlenfield.selvane"; }
  std::filesystem::path file() const { return dir() / "settings.json"; }
  void put(const std::string& text) {
    std::filesystem::create_directories(dir());
    write_file(file(), text);
  }
  std::vector<std::string> dir_entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir())) names.push_back(e.path().filename());
    return names;
  }

  TempDir tmp_;
  FakeSecretStore store_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  const Settings s = load_settings(dir(), store_);
  EXPECT_EQ(s, Settings::defaults());
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "data"));
  EXPECT_EQ(store_.stores(), 0);
}

TEST_F(SettingsFile, KeyComesFromTheStore) {
  store_.set_secret("gsk_from_store");
  const Settings s = load_settings(dir(), store_);
  EXPECT_EQ(s.groq_api_key, "gsk_from_store");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, UnreadableStoreGivesEmptyKey) {
  store_.set_secret("gsk_x");
  store_.set_fail_load(true);
  EXPECT_EQ(load_settings(dir(), store_).groq_api_key, "");
  store_.set_fail_load(false);
  store_.set_available(false);
  EXPECT_EQ(load_settings(dir(), store_).groq_api_key, "");
}

TEST_F(SettingsFile, BrokenFilesGiveDefaultsSilentlyAndStay) {
  const std::string texts[] = {"", "not json", "\xef\xbb\xbf{}", "{\"hotkey\":\"\xfe\"}",
                               R"({"hotkey":"A","hotkey":"B"})", R"({"hotkey":"A"} trailing)",
                               R"({"bar_x":12.5})", R"({"auto_stop_silence_secs":null})",
                               R"({"dictionary":[["a"]]})", "{\"hotkey\": \"torn"};
  for (const auto& text : texts) {
    put(text);
    store_.set_secret("gsk_k");
    const Settings s = load_settings(dir(), store_);
    Settings expected = Settings::defaults();
    expected.groq_api_key = "gsk_k";
    EXPECT_EQ(s, expected) << text;
    EXPECT_EQ(read_file(file()), text);
  }
}

TEST_F(SettingsFile, UnreadableFileGivesDefaults) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(load_settings(dir(), store_), Settings::defaults());
}

TEST_F(SettingsFile, OnlyHotkey) {
  put(R"({"hotkey":"Ctrl+KeyK"})");
  Settings expected = Settings::defaults();
  expected.hotkey = "Ctrl+KeyK";
  EXPECT_EQ(load_settings(dir(), store_), expected);
  EXPECT_EQ(read_file(file()), R"({"hotkey":"Ctrl+KeyK"})");  // start-up writes nothing
}

TEST_F(SettingsFile, KeyInTheFileMovesToTheStore) {
  put(R"({"hotkey":"Ctrl+KeyK","groq_api_key":"gsk_in_file","Unknown":1})");
  store_.set_secret("gsk_older");
  const Settings s = load_settings(dir(), store_);
  EXPECT_EQ(s.groq_api_key, "gsk_in_file");
  EXPECT_EQ(s.hotkey, "Ctrl+KeyK");
  EXPECT_EQ(store_.secret(), "gsk_in_file");
  const std::string text = read_file(file());
  EXPECT_EQ(text.find("groq_api_key"), std::string::npos);
  EXPECT_EQ(text.find("gsk_in_file"), std::string::npos);
  EXPECT_EQ(text.find("Unknown"), std::string::npos);
  EXPECT_EQ(text, serialize_settings(s));
  // The next start takes it from the store.
  EXPECT_EQ(load_settings(dir(), store_).groq_api_key, "gsk_in_file");
}

TEST_F(SettingsFile, KeyInTheFileStaysWhenTheStoreIsUnavailable) {
  const std::string original = R"({"groq_api_key":" gsk_in_file "})";
  put(original);
  store_.set_available(false);
  const Settings s = load_settings(dir(), store_);
  EXPECT_EQ(s.groq_api_key, " gsk_in_file ");  // adopted unchanged
  EXPECT_EQ(read_file(file()), original);
  // The next successful save completes the move.
  store_.set_available(true);
  ASSERT_TRUE(save_settings(s, dir(), store_));
  EXPECT_EQ(store_.secret(), " gsk_in_file ");
  EXPECT_EQ(read_file(file()).find("gsk_in_file"), std::string::npos);
}

TEST_F(SettingsFile, BlankKeyInTheFileIsNotAKey) {
  const std::string original = R"({"groq_api_key":"  \t"})";
  put(original);
  store_.set_secret("gsk_store");
  EXPECT_EQ(load_settings(dir(), store_).groq_api_key, "gsk_store");
  EXPECT_EQ(read_file(file()), original);
  EXPECT_EQ(store_.stores(), 0);
}

TEST_F(SettingsFile, SaveOfTheDefaultsWritesTheGoldenText) {
  ASSERT_TRUE(save_settings(Settings::defaults(), dir(), store_));  // creates every parent
  EXPECT_EQ(read_file(file()), serialize_settings(Settings::defaults()));
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(load_settings(dir(), store_), Settings::defaults());
}

TEST_F(SettingsFile, SaveRoundTrip) {
  Settings s = Settings::defaults();
  s.hotkey = "Alt+Space";
  s.input_device = "";
  s.bar_x = -40;
  s.bar_y = 900;
  s.auto_stop_silence_secs = 0.0f;
  s.dictionary.clear();
  s.groq_api_key = "gsk_saved";
  ASSERT_TRUE(save_settings(s, dir(), store_));
  EXPECT_EQ(store_.secret(), "gsk_saved");
  EXPECT_EQ(read_file(file()).find("gsk_saved"), std::string::npos);
  EXPECT_EQ(load_settings(dir(), store_), s);
}

TEST_F(SettingsFile, SaveReplacesTheWholeFileAtomically) {
  put(std::string(10000, ' ') + "{}");  // a longer old file
  struct stat before;
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  ASSERT_TRUE(save_settings(Settings::defaults(), dir(), store_));
  struct stat after;
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the old one's place
  EXPECT_EQ(read_file(file()), serialize_settings(Settings::defaults()));
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"settings.json"});  // no temporary left
}

TEST_F(SettingsFile, EmptyKeyErasesTheCredential) {
  store_.set_secret("gsk_old");
  ASSERT_TRUE(save_settings(Settings::defaults(), dir(), store_));
  EXPECT_FALSE(store_.secret().has_value());
}

TEST_F(SettingsFile, EmptyKeyWithoutAStoreStillSaves) {
  store_.set_available(false);
  Settings s = Settings::defaults();
  s.hotkey = "X";
  ASSERT_TRUE(save_settings(s, dir(), store_));
  EXPECT_EQ(read_file(file()), serialize_settings(s));
}

TEST_F(SettingsFile, KeyThatCannotBeStoredIsAnErrorAndNeverReachesTheFile) {
  Settings s = Settings::defaults();
  s.groq_api_key = "gsk_unstorable";
  for (int mode = 0; mode < 2; ++mode) {
    FakeSecretStore store;
    if (mode == 0) store.set_available(false);
    else store.set_fail_store(true);
    auto r = save_settings(s, dir(), store);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.error().find("gsk_unstorable"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
}

TEST_F(SettingsFile, EraseFailureOfARunningStoreIsAnError) {
  store_.set_fail_erase(true);
  auto r = save_settings(Settings::defaults(), dir(), store_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsFile, FileWriteFailureAfterTheKeyWasStored) {
  std::filesystem::create_directories(file() / "inner");  // settings.json is a non-empty folder
  Settings s = Settings::defaults();
  s.groq_api_key = "gsk_new";
  auto r = save_settings(s, dir(), store_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::MatchesRegex(".+ \\(os error [0-9]+\\)"));
  EXPECT_EQ(store_.secret(), "gsk_new");
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"settings.json"});  // temporary removed
}

TEST_F(SettingsFile, DirectoryFailureStoresNothing) {
  std::filesystem::create_directories(tmp_.path());
  write_file(tmp_.path() / "data", "a file, not a folder");
  Settings s = Settings::defaults();
  s.groq_api_key = "gsk_new";
  auto r = save_settings(s, dir(), store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_EQ(store_.stores(), 0);
  write_file(tmp_.path() / "plain", "x");
  r = save_settings(s, tmp_.path() / "plain", store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
}

TEST_F(SettingsFile, CloudKeyHelpers) {
  EXPECT_EQ(load_cloud_key(store_), "");
  ASSERT_TRUE(store_cloud_key(store_, "k1"));
  EXPECT_EQ(load_cloud_key(store_), "k1");
  ASSERT_TRUE(store_cloud_key(store_, "k2"));
  EXPECT_EQ(load_cloud_key(store_), "k2");
  ASSERT_TRUE(store_cloud_key(store_, ""));
  EXPECT_EQ(load_cloud_key(store_), "");
  ASSERT_TRUE(store_cloud_key(store_, ""));  // nothing to delete is no error
  ASSERT_TRUE(store_cloud_key(store_, "  "));  // not empty: stored as it is
  EXPECT_EQ(load_cloud_key(store_), "  ");
}

}  // namespace
}  // namespace selvane
