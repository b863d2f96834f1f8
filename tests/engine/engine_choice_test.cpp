/*
 * Checks how settings, installed model files and the machine together decide which engine runs and
 * which Whisper file it uses, and how AVX-512 VNNI support is detected. Models are represented by
 * touched files under "models" in a temporary folder, because the choice depends on whether they
 * are there. The machine is scripted through a probe shared by the whole process, so a test calls
 * use() before it asks for a choice, and the fixture clears the probe afterwards. The CPU
 * detection tests need no such state and work on a table of register values.
 */
#include "engine/engine_choice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/cpu_features.h"
#include "../support/temp_dir.h"

namespace selvane::engine {
namespace {

using ::selvane::testing::TempDir;

struct Machine {
  unsigned processors;
  bool vnni;
};
// Four processors without VNNI is the largest machine that still counts as weak; the strong one
// differs in the processor count alone.
constexpr Machine kWeak{4, false};
constexpr Machine kStrong{8, false};

class EngineChoiceTest : public ::testing::Test {
 protected:
  // The probe outlives the fixture object, so without this reset a later test would see the
  // machine of this one.
  void TearDown() override { set_machine_probe(std::nullopt); }
  // The lambdas copy m, since they are called after this function has returned.
  void use(Machine m) { set_machine_probe(MachineProbe{[m] { return m.processors; }, [m] { return m.vnni; }}); }
  void install(std::string_view file) { dir.touch(std::filesystem::path("models") / file); }
  void install_parakeet() { dir.touch(std::filesystem::path("models") / kParakeetDir / kParakeetMarker); }
  TempDir dir;
};

// Weak means one to four processors and no VNNI. A count of 0 is not weak, and VNNI alone lifts a
// machine of four processors out of the group.
TEST_F(EngineChoiceTest, WeakMachineNeedsFewProcessorsAndNoVnni) {
  struct Case {
    Machine m;
    bool weak;
  };
  const Case cases[] = {{{1, false}, true}, {{4, false}, true}, {{5, false}, false},
                        {{4, true}, false}, {{0, false}, false}, {{64, false}, false}};
  for (const auto& c : cases) {
    use(c.m);
    EXPECT_EQ(is_weak_machine(), c.weak) << c.m.processors << " " << c.m.vnni;
  }
}

// Each row sets up a data folder, a machine and settings, and names the engine that must come out.
// For "auto" with "en" on the weak machine, base.en plus Parakeet gives "parakeet": the weak
// machine looks for tiny.en, does not find it, and the installed Parakeet is next. For "ja" with a
// key, "groq" wins even though the Whisper base file is installed.
TEST_F(EngineChoiceTest, EffectiveEngineTable) {
  // What is installed, as a bit set.
  enum : unsigned { kNone = 0, kTinyEn = 1, kBaseEn = 2, kBase = 4, kParakeet = 8 };
  struct Case {
    const char* engine;
    const char* language;
    const char* key;
    bool fast;
    Machine machine;
    unsigned installed;
    const char* expected;
  };
  const Case cases[] = {
      // "auto", English, weak machine: tiny English Whisper first.
      {"auto", "en", "", false, kWeak, kTinyEn | kParakeet, "whisper"},
      {"auto", "en", "", false, kStrong, kTinyEn | kParakeet, "parakeet"},
      {"auto", "en", "", false, kWeak, kBaseEn | kParakeet, "parakeet"},  // base.en is not the fast file
      {"auto", "en", "", false, kWeak, kNone, "whisper"},
      {"auto", "en", "k", false, kWeak, kNone, "groq"},
      {"auto", "en", "", false, kStrong, kBaseEn, "whisper"},
      {"auto", "en", "", true, kStrong, kBaseEn, "parakeet"},  // fast looks for tiny.en: nothing present
      // "auto", another Parakeet language.
      {"auto", "de", "", false, kStrong, kNone, "parakeet"},
      {"auto", "de", "  key  ", false, kStrong, kNone, "groq"},
      {"auto", "de", "", false, kStrong, kBase, "whisper"},
      {"auto", "de", "k", false, kStrong, kBase | kParakeet, "parakeet"},
      {"auto", "de", " \t ", false, kStrong, kNone, "parakeet"},  // blank key is no key
      // "auto" outside the Parakeet languages never picks Parakeet.
      {"auto", "ja", "", false, kStrong, kParakeet, "whisper"},
      {"auto", "ja", "k", false, kStrong, kBase, "groq"},
      {"auto", "auto", "", false, kStrong, kParakeet, "whisper"},
      {"auto", "auto", "k", false, kWeak, kParakeet, "groq"},
      {"auto", "EN", "", false, kStrong, kParakeet, "whisper"},
      {"auto", "en-US", "", false, kStrong, kParakeet, "whisper"},
      // "parakeet".
      {"parakeet", "auto", "", false, kStrong, kNone, "parakeet"},
      {"parakeet", "fr", "k", false, kStrong, kNone, "parakeet"},
      {"parakeet", "ja", "k", false, kStrong, kParakeet, "groq"},
      {"parakeet", "ja", "", false, kStrong, kParakeet, "whisper"},
      // Everything else passes through.
      {"whisper", "de", "", false, kStrong, kParakeet, "whisper"},
      {"groq", "en", "", false, kStrong, kNone, "groq"},
      {"Parakeet", "en", "", false, kStrong, kNone, "Parakeet"},
      {"", "en", "", false, kStrong, kNone, ""},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so files put there for one row cannot count as installed in the
    // next.
    TempDir data;
    auto put = [&](std::filesystem::path p) { data.touch(std::filesystem::path("models") / p); };
    if (c.installed & kTinyEn) put(kWhisperTinyEn);
    if (c.installed & kBaseEn) put(kWhisperBaseEn);
    if (c.installed & kBase) put(kWhisperBase);
    if (c.installed & kParakeet) put(std::filesystem::path(kParakeetDir) / kParakeetMarker);
    use(c.machine);
    Settings s = Settings::defaults();
    s.engine = c.engine;
    s.language = c.language;
    s.groq_api_key = c.key;
    s.whisper_fast = c.fast;
    // Compared as plain text, because names outside the known set, such as "Parakeet" or an empty
    // one, must come back unchanged.
    EXPECT_EQ(effective_engine(s, data.path()), c.expected)
        << c.engine << " / " << c.language << " / key '" << c.key << "' / installed " << c.installed
        << " / cpus " << c.machine.processors;
  }
}

// The folder exists but lacks the marker file, so it must not count as a model. If it did, "auto"
// with "de" would choose Parakeet; instead the Whisper file added below wins.
TEST_F(EngineChoiceTest, ParakeetFolderWithoutConfigIsNotInstalled) {
  use(kStrong);
  dir.touch(std::filesystem::path("models") / kParakeetDir / "vocab.txt");
  EXPECT_FALSE(model_present(dir.path(), "parakeet", "de", false));
  Settings s = Settings::defaults();
  s.engine = "auto";
  s.language = "de";
  dir.touch(std::filesystem::path("models") / kWhisperBase);
  EXPECT_EQ(effective_engine(s, dir.path()), "whisper");
}

// The fast flag matters for "en" alone: "de" with fast still gets the multilingual file. The
// comparison is case-sensitive, so "EN" is treated like any other language.
TEST_F(EngineChoiceTest, WhisperModelPathByLanguageAndFastFlag) {
  struct Case {
    const char* language;
    bool fast;
    std::string_view file;
  };
  const Case cases[] = {{"en", true, kWhisperTinyEn}, {"en", false, kWhisperBaseEn}, {"de", true, kWhisperBase},
                        {"auto", false, kWhisperBase}, {"EN", true, kWhisperBase}};
  for (const auto& c : cases)
    EXPECT_EQ(whisper_model_path("/data", c.language, c.fast), std::filesystem::path("/data/models") / c.file)
        << c.language << " " << c.fast;
}

// Either the setting or a weak machine turns the fast file on, but the machine counts only while
// the engine is "auto". An explicit "whisper" on the weak machine therefore keeps the larger file.
TEST_F(EngineChoiceTest, FastWhisperRule) {
  Settings s = Settings::defaults();
  s.engine = "auto";
  s.language = "en";
  s.whisper_fast = false;
  use(kWeak);
  EXPECT_TRUE(use_fast_whisper(s));
  use(kStrong);
  EXPECT_FALSE(use_fast_whisper(s));
  s.whisper_fast = true;
  EXPECT_TRUE(use_fast_whisper(s));
  s.whisper_fast = false;
  s.engine = "whisper";
  use(kWeak);
  EXPECT_FALSE(use_fast_whisper(s));
}

// Presence is judged by the target of a link: the same name is first linked to nothing, then to an
// existing file.
TEST_F(EngineChoiceTest, BrokenLinkCountsAsAbsent) {
  std::filesystem::create_directories(dir.path() / "models");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "models" / kWhisperBase);
  EXPECT_FALSE(model_present(dir.path(), "whisper", "de", false));
  dir.touch("target");
  // Removes the link itself, which must go before a new one can be created under its name.
  std::filesystem::remove(dir.path() / "models" / kWhisperBase);
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "models" / kWhisperBase);
  EXPECT_TRUE(model_present(dir.path(), "whisper", "de", false));
}

// CPUID as a table of leaves, with a trap on XGETBV.
struct FakeCpu {
  // Leaf 7 is answered from its field even when max_leaf is 6, so a detector that skips the check
  // of the highest leaf is caught.
  std::uint32_t max_leaf = 7;
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf7_ecx = 0;
  std::uint64_t xcr0 = 0;
  // Counted through the const access(), hence mutable.
  mutable int xcr0_reads = 0;
  // Both functions capture this, so the FakeCpu must outlive the CpuAccess it hands out.
  CpuAccess access() const {
    return CpuAccess{[this](std::uint32_t leaf, std::uint32_t) {
                       CpuidRegs r;
                       if (leaf == 0) r.eax = max_leaf;
                       if (leaf == 1) r.ecx = leaf1_ecx;
                       if (leaf == 7) r.ecx = leaf7_ecx;
                       return r;
                     },
                     [this] {
                       ++xcr0_reads;
                       return xcr0;
                     }};
  }
};

// All conditions are needed together, and the rows take them away one at a time. XGETBV is an
// invalid instruction unless the OS has enabled XSAVE, so those rows also demand that the register
// is never read.
TEST(CpuFeatures, Avx512VnniNeedsCpuAndOsSupport) {
  constexpr std::uint32_t kVnni = 1u << 11, kXsave = 1u << 26, kOsxsave = 1u << 27, kFma = 1u << 12,
                          kF16c = 1u << 29;
  constexpr std::uint32_t kAllLeaf1 = kXsave | kOsxsave | kFma | kF16c;
  // All five bits are required and others are ignored: 0xFF passes, while 0xE6 without 0x80 is
  // 0x66, lacks bit 7 and fails.
  constexpr std::uint64_t kZmmState = 0xE6;  // bits 1, 2, 5, 6, 7
  struct Case {
    std::uint32_t max_leaf, leaf1, leaf7;
    std::uint64_t xcr0;
    bool expected;
    // True only permits the read; the count is checked when this is false.
    bool may_read_xcr0;
  };
  const Case cases[] = {
      {7, kAllLeaf1, kVnni, kZmmState, true, true},
      {7, kAllLeaf1, kVnni, 0xFF, true, true},
      {7, kAllLeaf1, 0, kZmmState, false, true},
      {6, kAllLeaf1, kVnni, kZmmState, false, false},               // leaf 7 not reported
      {7, kAllLeaf1 & ~kOsxsave, kVnni, kZmmState, false, false},   // OS did not enable XSAVE
      {7, kAllLeaf1 & ~kXsave, kVnni, kZmmState, false, false},
      {7, kAllLeaf1, kVnni, 0x06, false, true},                     // no AVX-512 state
      {7, kAllLeaf1, kVnni, kZmmState & ~0x80ull, false, true},
      {7, kAllLeaf1 & ~kFma, kVnni, kZmmState, false, true},
      {7, kAllLeaf1 & ~kF16c, kVnni, kZmmState, false, true},
  };
  for (const auto& c : cases) {
    FakeCpu cpu{c.max_leaf, c.leaf1, c.leaf7, c.xcr0};
    EXPECT_EQ(detect_avx512_vnni(cpu.access()), c.expected) << std::hex << c.leaf1 << " " << c.xcr0;
    if (!c.may_read_xcr0) {
      EXPECT_EQ(cpu.xcr0_reads, 0) << std::hex << c.leaf1;
    }
  }
}


}  // namespace
}  // namespace selvane::engine
