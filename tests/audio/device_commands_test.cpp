/*
 * Checks the two device operations offered to the rest of the program: listing the input names and
 * changing the chosen one. A change goes through the settings in memory, then the saver, then a
 * SetDevice command to the capture thread, and a failed save stops it before the last step. No
 * capture thread runs here; the fixture holds the receiving end of the channel and reads the
 * queued commands itself.
 */
#include <gtest/gtest.h>

#include "audio/audio_command.h"
#include "audio/device_list.h"
#include "audio/fake_audio_host.h"
#include "audio/set_input_device.h"
#include "core/app_state.h"
#include "platform/secret_store_fake.h"
#include "../support/full_settings.h"
#include "../support/temp_dir.h"

namespace selvane {
namespace {

// Names are neither sorted nor made unique, and a failing enumeration looks the same to the caller
// as having no devices.
TEST(ListAudioDevices, NamesInHostOrder) {
  struct {
    const char* what;
    std::vector<FakeDevice> devices;
    std::optional<std::string> enumeration_error;
    std::vector<std::string> want;
  } cases[] = {
      {"in order", {{"z", "Zeta"}, {"a", "Alpha"}}, std::nullopt, {"Zeta", "Alpha"}},
      {"shared names twice", {{"a", "Mic"}, {"b", "Mic"}}, std::nullopt, {"Mic", "Mic"}},
      {"unreadable skipped", {{"a", std::nullopt}, {"b", "Headset"}}, std::nullopt, {"Headset"}},
      {"failing enumeration", {{"a", "Mic"}}, "no server", {}},
      {"none", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    FakeAudioHost host;
    host.set_devices(c.devices);
    host.fail_enumeration(c.enumeration_error);
    EXPECT_EQ(list_audio_devices(host), c.want) << c.what;
  }
}

struct SetInputDeviceTest : ::testing::Test {
  AudioChannel channel = make_audio_channel();
  AppState state{channel.sender, "/nonexistent", nullptr, Settings::defaults()};
  std::vector<Settings> saved;

  // Records what it was asked to save even when the outcome is a failure, so saved lists attempts,
  // not successes.
  SettingsSaver saver(Result<> outcome) {
    return [this, outcome](const Settings& s) {
      saved.push_back(s);
      return outcome;
    };
  }
  // What reached the capture thread's queue so far.
  std::vector<std::optional<std::string>> device_commands() {
    std::vector<std::optional<std::string>> out;
    // recv() would wait on an empty queue while the sender lives; the marker ends the loop
    // instead. Reading also drains the queue, so a second call reports only newer commands.
    channel.sender->send(AudioCommand::Start{});  // end marker
    while (auto c = channel.receiver.recv()) {
      if (std::holds_alternative<AudioCommand::Start>(c->body)) break;
      out.push_back(std::get<AudioCommand::SetDevice>(c->body).name);
    }
    return out;
  }
};

TEST_F(SetInputDeviceTest, StoresSavesAndTellsTheCaptureThread) {
  for (std::optional<std::string> name : {std::optional<std::string>("Headset"), std::optional<std::string>()}) {
    EXPECT_TRUE(set_input_device(state, name, saver({})));
    EXPECT_EQ(state.settings.input_device, name);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().input_device, name);  // the saved record holds the new value
  }
  EXPECT_EQ(device_commands(), (std::vector<std::optional<std::string>>{"Headset", std::nullopt}));
}

TEST_F(SetInputDeviceTest, FailedSaveIsTheReplyAndTheThreadIsNotTold) {
  auto r = set_input_device(state, "Headset", saver(fail("Permission denied (os error 13)")));
  EXPECT_EQ(r, fail("Permission denied (os error 13)"));
  EXPECT_EQ(state.settings.input_device, "Headset");  // stays in memory
  EXPECT_TRUE(device_commands().empty());
}

// A device name that would make settings.json larger than its reader
// takes is refused: the choice in memory and the file stay as they were,
// and the capture thread is not told.
TEST_F(SetInputDeviceTest, ANameThatWouldOutgrowTheSettingsFileIsRefused) {
  testing::TempDir dir;
  platform::FakeSecretStore secrets;
  // "Mic" still fits into the remaining room, while "Headset 2", six characters longer, does not.
  AppState full(channel.sender, dir.path(), nullptr, testing::settings_with_room(4));
  full.settings.input_device = "Mic";
  const SettingsSaver save = [&](const Settings& s) { return save_settings(s, dir.path(), secrets); };
  // Must succeed first, so that there is a file to compare with after the refusal.
  ASSERT_TRUE(save(full.settings));
  const std::string file = testing::read_file(dir.path() / "settings.json");

  auto r = set_input_device(full, "Headset 2", save);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("16 MiB"), std::string::npos) << r.error();
  // Unlike the failed save above, this refusal leaves the old name in memory.
  EXPECT_EQ(full.settings.input_device, "Mic");
  EXPECT_EQ(testing::read_file(dir.path() / "settings.json"), file);
  EXPECT_TRUE(device_commands().empty());
}

TEST_F(SetInputDeviceTest, GoneCaptureThreadIsIgnored) {
  { auto gone = std::move(channel.receiver); }
  // With the receiver destroyed the command cannot be delivered, yet the stored and saved choice
  // counts as success.
  EXPECT_TRUE(set_input_device(state, "Headset", saver({})));
}

}  // namespace
}  // namespace selvane
