// load_settings and save_settings against a temporary folder and the
// in-memory credential store.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "core/settings.h"
#include "core/settings_file.h"
#include "platform/bounded_secret_store.h"
#include "platform/secret_store_fake.h"
#include "../support/ends_in_time.h"
#include "../support/full_settings.h"
#include "../support/log_capture.h"
#include "../support/temp_dir.h"

namespace selvane {
namespace {

using namespace std::chrono_literals;
using platform::FakeSecretStore;
using test_support::ends_in_time;
using test_support::LogCapture;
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

  // Opens the named pipe for writing, which lets a reader stuck in opening
  // it go on.
  void unblock_pipe() const {
    const int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  mode_t mode_of(const std::filesystem::path& p) const {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  bool has_line_containing(LogCapture& log, const std::string& part) {
    for (const auto& line : log.all())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  TempDir tmp_;
  FakeSecretStore store_;
};

// What can stand at the settings path besides a settings file.
struct UnreadableCase {
  const char* name;
  std::function<void(const std::filesystem::path& file)> make;
  const char* why;  // in the log line
};

const UnreadableCase kUnreadable[] = {
    {"named pipe", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "(a named pipe)"},
    {"link to /dev/zero", [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); },
     "(a character device)"},
    {"folder", [](const auto& f) { std::filesystem::create_directories(f / "inner"); }, "(a folder)"},
    {"larger than the cap",
     [](const auto& f) {
       write_file(f, "{}");
       std::filesystem::resize_file(f, kSettingsFileCap + 1);  // sparse: costs no disk
     },
     "(larger than 16 MiB)"},
};

TEST_F(SettingsFile, UnreadablePathsGiveDefaultsInBoundedTimeWithOneLine) {
  for (const auto& c : kUnreadable) {
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    c.make(file());
    store_.set_secret("gsk_store");
    LogCapture log;
    Settings loaded;
    const bool ended = ends_in_time([&] { loaded = load_settings(dir(), store_); }, [&] { unblock_pipe(); });
    ASSERT_TRUE(ended) << c.name << ": start-up waits on the settings path";
    Settings expected = Settings::defaults();
    expected.groq_api_key = "gsk_store";
    EXPECT_EQ(loaded, expected) << c.name;
    const auto lines = log.all();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0], "[selvane] settings file " + file().string() + " is not readable " + c.why +
                            "; using the default settings\n")
        << c.name;
  }
}

TEST_F(SettingsFile, ALargeFileUnderTheCapIsRead) {
  put("{\"hotkey\":\"Alt+KeyX\"}" + std::string(1024 * 1024, ' '));
  EXPECT_EQ(load_settings(dir(), store_).hotkey, "Alt+KeyX");
}

// A file the reader rejects, or one that is not a readable settings file,
// is the user's work: the first save keeps it beside before replacing it.
TEST_F(SettingsFile, RejectedFileIsKeptBesideAtTheFirstSave) {
  const std::string texts[] = {R"({"hotkey":"A","hotkey":"B","dictionary":[["x","y"]]})",
                               R"({"snippets":[["brb","be right back"]],})", R"({"bar_x":12.5})",
                               "\xef\xbb\xbf{}"};
  const auto kept = dir() / "settings.json.rejected";
  for (const auto& text : texts) {
    std::filesystem::remove_all(dir());
    put(text);
    if (&text != &texts[0]) write_file(kept, "an older copy");
    Settings s = load_settings(dir(), store_);
    ASSERT_EQ(s, Settings::defaults()) << text;
    s.cleanup = false;
    LogCapture log;
    ASSERT_TRUE(save_settings(s, dir(), store_)) << text;
    EXPECT_EQ(read_file(kept), text);
    EXPECT_EQ(read_file(file()), serialize_settings(s));
    ASSERT_EQ(log.all().size(), 1u) << text;
    EXPECT_TRUE(has_line_containing(log, "its old content is kept as " + kept.string())) << log.all()[0];
    // The file is now the program's own: later saves leave the copy alone.
    s.cleanup = true;
    ASSERT_TRUE(save_settings(s, dir(), store_));
    EXPECT_EQ(read_file(kept), text);
    auto entries = dir_entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"settings.json", "settings.json.rejected"}));
  }
}

TEST_F(SettingsFile, ValidOrMissingFilesAreReplacedWithoutACopy) {
  ASSERT_TRUE(save_settings(Settings::defaults(), dir(), store_));
  put(R"({"hotkey":"A","Unknown":1})");
  LogCapture log;
  ASSERT_TRUE(save_settings(Settings::defaults(), dir(), store_));
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"settings.json"});
  EXPECT_TRUE(log.all().empty());
}

TEST_F(SettingsFile, UnreadableNodesAreKeptBesideAtTheFirstSave) {
  for (const auto& c : kUnreadable) {
    if (std::string(c.name) == "folder") continue;  // a folder is never moved; the save fails (below)
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    c.make(file());
    struct stat before;
    ASSERT_EQ(::lstat(file().c_str(), &before), 0);
    bool saved = false;
    const bool ended = ends_in_time([&] { saved = save_settings(Settings::defaults(), dir(), store_).has_value(); },
                                    [&] { unblock_pipe(); });
    ASSERT_TRUE(ended) << c.name;
    ASSERT_TRUE(saved) << c.name;
    EXPECT_EQ(read_file(file()), serialize_settings(Settings::defaults())) << c.name;
    struct stat kept;
    ASSERT_EQ(::lstat((dir() / "settings.json.rejected").c_str(), &kept), 0) << c.name;
    EXPECT_EQ(kept.st_ino, before.st_ino) << c.name;  // the very node, bytes and all
  }
  // A folder stays where it is, and the save says why it could not write.
  std::filesystem::remove_all(dir());
  std::filesystem::create_directories(file() / "inner");
  auto r = save_settings(Settings::defaults(), dir(), store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(file() / "inner"));
}

// Where a save writes: through links to a regular file or to a file still
// to be made; a link to anything else is replaced itself (and kept beside).
struct LinkCase {
  const char* name;
  std::string link_to;           // relative to the data folder, or absolute
  std::optional<mode_t> target;  // the target's mode when it exists as a file
  std::string written;           // where the new text lands, relative to tmp
};

TEST_F(SettingsFile, SaveThroughALinkWritesItsTarget) {
  const LinkCase cases[] = {
      {"relative link to a private file", "../../dotfiles/selvane.json", 0600, "dotfiles/selvane.json"},
      {"absolute link", "@/dotfiles/selvane.json", 0640, "dotfiles/selvane.json"},
      {"chain of links", "@/dotfiles/link-to-file", 0604, "dotfiles/selvane.json"},
      {"dangling link", "../../dotfiles/not-yet.json", std::nullopt, "dotfiles/not-yet.json"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tmp_.path() / "data");
    std::filesystem::remove_all(tmp_.path() / "dotfiles");
    std::filesystem::create_directories(dir());
    std::filesystem::create_directories(tmp_.path() / "dotfiles");
    const auto target = tmp_.path() / "dotfiles/selvane.json";
    if (c.target) {
      write_file(target, R"({"hotkey":"Alt+KeyQ"})");
      ASSERT_EQ(::chmod(target.c_str(), *c.target), 0);
    }
    std::filesystem::create_symlink("selvane.json", tmp_.path() / "dotfiles/link-to-file");
    std::string to = c.link_to;
    if (to.starts_with("@")) to = tmp_.path().string() + to.substr(1);
    std::filesystem::create_symlink(to, file());

    Settings s = load_settings(dir(), store_);
    if (c.target) {
      EXPECT_EQ(s.hotkey, "Alt+KeyQ") << c.name;
    }
    s.hotkey = "Ctrl+KeyJ";
    ASSERT_TRUE(save_settings(s, dir(), store_)) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(file())) << c.name;
    EXPECT_EQ(std::filesystem::read_symlink(file()), to) << c.name;
    const auto written = tmp_.path() / c.written;
    EXPECT_EQ(read_file(written), serialize_settings(s)) << c.name;
    if (c.target) {
      EXPECT_EQ(mode_of(written), *c.target) << c.name;
    }
    EXPECT_EQ(load_settings(dir(), store_).hotkey, "Ctrl+KeyJ") << c.name;
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"settings.json"}) << c.name;  // no temporary left
  }
}

TEST_F(SettingsFile, SaveKeepsThePermissionBitsOfTheFileItReplaces) {
  put(R"({"hotkey":"A"})");
  ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
  ASSERT_TRUE(save_settings(Settings::defaults(), dir(), store_));
  EXPECT_EQ(mode_of(file()), 0600u);
}

// A key store that never answers: start-up still ends, the key read from
// the file stays in it, and one line says why (never the key).
TEST_F(SettingsFile, SilentKeyStoreNeitherHoldsStartUpNorLosesTheKey) {
  const std::string original = R"({"hotkey":"Alt+KeyX","groq_api_key":"gsk_in_file"})";
  put(original);
  auto silent = std::make_shared<FakeSecretStore>();
  silent->set_silent(true);
  platform::BoundedSecretStore bounded(silent, 200ms);
  LogCapture log;
  Settings s;
  ASSERT_TRUE(ends_in_time([&] { s = load_settings(dir(), bounded); }, [&] { silent->set_silent(false); }));
  EXPECT_EQ(s.groq_api_key, "gsk_in_file");
  EXPECT_EQ(s.hotkey, "Alt+KeyX");
  EXPECT_EQ(read_file(file()), original);
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_EQ(log.all()[0],
            "[selvane] key store did not answer within 200 ms; going on without it (storing the cloud key)\n");

  // Without a key in the file the key store is asked for it: no answer, no key.
  put(R"({"hotkey":"Alt+KeyX"})");
  silent->set_silent(false);  // the earlier call ends
  ASSERT_TRUE(ends_in_time([&] { while (silent->waiting() > 0) std::this_thread::sleep_for(1ms); }));
  silent->set_secret("gsk_stored");
  silent->set_silent(true);
  ASSERT_TRUE(ends_in_time([&] { s = load_settings(dir(), bounded); }, [&] { silent->set_silent(false); }));
  EXPECT_EQ(s.groq_api_key, "");
  EXPECT_EQ(s.hotkey, "Alt+KeyX");
  silent->set_silent(false);
}

// Only "no store at all" lets an empty key pass; a delete that got no answer
// is a failed save, or the old key would come back at the next start.
TEST_F(SettingsFile, DeleteWithoutAnswerIsAFailedSave) {
  auto silent = std::make_shared<FakeSecretStore>(std::string("gsk_old"));
  silent->set_silent(true);
  platform::BoundedSecretStore bounded(silent, 200ms);
  LogCapture log;
  auto r = save_settings(Settings::defaults(), dir(), bounded);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "credential store: key store did not answer within 200 ms; going on without it (deleting the cloud key)");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // While that call still hangs, the next one fails at once the same way.
  r = save_settings(Settings::defaults(), dir(), bounded);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::HasSubstr("has not answered an earlier call"));
  EXPECT_EQ(silent->erases(), 1);
  silent->set_silent(false);
}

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

// settings.json never grows past what its own reader takes: a save that
// would is refused before anything is written or stored, so the file, the
// stored key and the next start keep the settings as they were.
TEST_F(SettingsFile, ASaveLargerThanTheReaderTakesIsRefusedAndChangesNothing) {
  Settings saved = Settings::defaults();
  saved.hotkey = "Alt+KeyX";
  saved.groq_api_key = "gsk_old";
  ASSERT_TRUE(save_settings(saved, dir(), store_));
  const std::string before = read_file(file());

  Settings huge = saved;
  huge.snippets.emplace_back("big", std::string(17 * 1024 * 1024, 'x'));
  huge.groq_api_key = "gsk_new";
  const auto r = save_settings(huge, dir(), store_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("16 MiB"), std::string::npos) << r.error();
  EXPECT_LT(r.error().size(), 200u) << r.error();
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(store_.secret(), "gsk_old");
  EXPECT_EQ(dir_entries(), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(load_settings(dir(), store_), saved);
}

// The limit is the reader's own: a file of exactly its size is written and
// read back whole; one byte more is refused and the file stays.
TEST_F(SettingsFile, TheLargestFileASaveWritesIsTheLargestTheReaderTakes) {
  const Settings full = testing::settings_with_room(0);
  ASSERT_EQ(settings_text_to_save(full).size(), kSettingsFileCap);
  ASSERT_TRUE(save_settings(full, dir(), store_));
  EXPECT_EQ(std::filesystem::file_size(file()), kSettingsFileCap);
  EXPECT_EQ(load_settings(dir(), store_), full);

  Settings over = full;
  over.language = "en-";
  EXPECT_FALSE(save_settings(over, dir(), store_));
  EXPECT_EQ(load_settings(dir(), store_), full);
}

// A file the reader took stays changeable: settings.json written compact
// (by hand, by another tool) may be under the cap while its pretty text is
// over it. Such a record is saved compact, and only while it fits; any
// other record keeps the pretty form.
TEST_F(SettingsFile, AFileTheReaderTookCanAlwaysBeSavedAgain) {
  const Settings between = testing::settings_only_compact_fits(64);
  ASSERT_GT(serialize_settings(between).size(), kSettingsFileCap);
  const std::string compact = serialize_settings_compact(between);
  ASSERT_LE(compact.size(), kSettingsFileCap);
  put(compact);
  ASSERT_EQ(load_settings(dir(), store_), between);

  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    bool pretty;  // the form the file is written in
  };
  const Case cases[] = {
      {"no change", [](Settings&) {}, false},
      {"a switch", [](Settings& s) { s.cleanup = !s.cleanup; }, false},
      {"a pair fewer", [](Settings& s) { s.dictionary.pop_back(); }, false},
      {"a few bytes more", [](Settings& s) { s.language = "en-GB"; }, false},
      {"small again", [](Settings& s) { s.dictionary.resize(2); }, true},
  };
  Settings saved = between;
  for (const Case& c : cases) {
    Settings next = saved;
    c.change(next);
    ASSERT_TRUE(save_settings(next, dir(), store_)) << c.name;
    const std::string text = read_file(file());
    EXPECT_EQ(text, c.pretty ? serialize_settings(next) : serialize_settings_compact(next)) << c.name;
    EXPECT_EQ(load_settings(dir(), store_), next) << c.name;
    saved = next;
  }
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

namespace selvane {
namespace {

// The temporary names of a save, as its maker writes them, and what else
// only looks like one.
TEST(SettingsTempName, OnlyWhatASaveNamesIsItsTemporaryFile) {
  struct Made {
    std::int64_t writer;
    unsigned n;
  };
  for (const Made& m : std::vector<Made>{{4242, 0}, {1, 17}, {2147483647, 4294967295u}}) {
    const std::string name = settings_temp_name(kSettingsFileName, m.writer, m.n);
    SCOPED_TRACE(name);
    EXPECT_EQ(settings_temp_writer(kSettingsFileName, name), m.writer);
    EXPECT_EQ(settings_temp_writer("other.json", name), std::nullopt);
  }

  struct Case {
    std::string name;
    std::optional<std::int64_t> writer;  // none: not a temporary file of a save
  };
  const std::vector<Case> cases = {
      {".settings.json.4242.0.tmp", 4242},
      {".settings.json.1.17.tmp", 1},
      {".settings.json.2147483647.4294967295.tmp", 2147483647},
      {".settings.json.2147483648.0.tmp", std::nullopt},  // not a process id
      {".settings.json.12.4294967296.tmp", std::nullopt},
      {".settings.json.0.1.tmp", std::nullopt},
      {".settings.json.012.1.tmp", std::nullopt},
      {".settings.json.12.01.tmp", std::nullopt},
      {".settings.json.-12.1.tmp", std::nullopt},
      {".settings.json.+12.1.tmp", std::nullopt},
      {".settings.json.12.tmp", std::nullopt},
      {".settings.json.12.1.2.tmp", std::nullopt},
      {".settings.json..1.tmp", std::nullopt},
      {".settings.json.12.1.tmp~", std::nullopt},
      {".settings.json.12.1.TMP", std::nullopt},
      {"settings.json.12.1.tmp", std::nullopt},
      {".Settings.json.12.1.tmp", std::nullopt},
      {".settings.json.12.x.tmp", std::nullopt},
      {"settings.json", std::nullopt},
      {"settings.json.rejected", std::nullopt},
      {".other.json.12.1.tmp", std::nullopt},
      {"models", std::nullopt},
      {".download-staging", std::nullopt},
      {"ggml-base.part", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_temp_writer(kSettingsFileName, c.name), c.writer);
  }
}

}  // namespace
}  // namespace selvane
