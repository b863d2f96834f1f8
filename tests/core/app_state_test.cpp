/*
 * Pins down the values a newly built AppState holds, the float cell it shares through input_level,
 * and how shortcuts compare and combine their modifier masks. The state keeps the very cell it was
 * given, or makes its own when given null. The cell is also tested alone, including with one
 * thread writing while another reads.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>

namespace selvane {
namespace {

TEST(AppState, InitialValues) {
  auto level = std::make_shared<LevelCell>();
  Settings settings = Settings::defaults();
  settings.hotkey = "Alt+KeyZ";
  AppState state(nullptr, "/tmp/data", level, settings);

  EXPECT_EQ(state.audio_tx, nullptr);
  EXPECT_EQ(state.data_dir, std::filesystem::path("/tmp/data"));
  EXPECT_EQ(state.input_level, level);
  EXPECT_EQ(state.input_level->load(), 0.0f);
  EXPECT_EQ(state.loaded_engine, nullptr);
  EXPECT_TRUE(state.closed_segments.empty());
  EXPECT_EQ(state.settings, settings);
  EXPECT_EQ(state.settings_copy(), settings);
  EXPECT_FALSE(state.main_shortcut.has_value());
  EXPECT_FALSE(state.mute_shortcut.has_value());
  EXPECT_FALSE(state.last_transcript.has_value());

  // These two start true, unlike the five flags below, so a state that was merely zeroed would
  // fail here.
  EXPECT_TRUE(state.main_key_released.load());
  EXPECT_TRUE(state.mute_key_released.load());
  EXPECT_FALSE(state.busy.load());
  EXPECT_FALSE(state.is_recording.load());
  EXPECT_FALSE(state.session_active.load());
  EXPECT_FALSE(state.ptt_held.load());
  EXPECT_FALSE(state.active_before_ptt.load());

  static_assert(!std::is_copy_constructible_v<AppState>);
  static_assert(!std::is_copy_assignable_v<AppState>);
  EXPECT_TRUE(state.busy.is_lock_free());
}

TEST(AppState, MissingLevelCellGetsOne) {
  AppState state(nullptr, "/tmp", nullptr, Settings::defaults());
  ASSERT_NE(state.input_level, nullptr);
  EXPECT_EQ(state.input_level->load(), 0.0f);
}

TEST(LevelCell, StoresFloatBits) {
  LevelCell cell;
  EXPECT_EQ(cell.load(), 0.0f);
  cell.store(0.75f);
  EXPECT_EQ(cell.load(), 0.75f);
  cell.store(-0.0f);
  // -0.0f == 0.0f holds, so only the sign bit shows that the stored bits came back unchanged.
  EXPECT_TRUE(std::signbit(cell.load()));
  LevelCell initial(0.5f);
  EXPECT_EQ(initial.load(), 0.5f);
}

TEST(LevelCell, WriterAndReaderThreads) {
  LevelCell cell;
  std::thread writer([&] {
    // The last step stores 10000/10000, exactly 1.0, which the check after the join relies on.
    for (int i = 0; i <= 10000; ++i) cell.store(static_cast<float>(i) / 10000.0f);
  });
  for (int i = 0; i < 10000; ++i) {
    // The two loops are not in step, so only the range is checked, not which value is seen.
    const float v = cell.load();
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
  writer.join();
  EXPECT_EQ(cell.load(), 1.0f);
}

TEST(Shortcut, Equality) {
  Shortcut a{modifier::kCtrl | modifier::kShift, "KeyM"};
  Shortcut b{modifier::kCtrl | modifier::kShift, "KeyM"};
  Shortcut c{modifier::kCtrl, "KeyM"};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(Shortcut, ModifiersCombineInOneMask) {
  unsigned seen = 0;
  for (const unsigned m : {modifier::kCtrl, modifier::kShift, modifier::kAlt, modifier::kSuper}) {
    // One bit each and no overlap means that combining modifiers with | loses nothing.
    EXPECT_EQ(std::popcount(m), 1) << m;
    EXPECT_EQ(seen & m, 0u) << m;
    seen |= m;
  }
}

}  // namespace
}  // namespace selvane
