#include "core/settings.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/secret_store.h"
#include "core/settings_file.h"
#include "core/trim.h"

namespace selvane {

namespace {

// Writes the eighteen keys (groq_api_key left out) in table order, either in
// the pretty file form (two-space indent, no final newline) or compact.
class SettingsWriter {
 public:
  explicit SettingsWriter(bool pretty) : pretty_(pretty) {}

  std::string write(const Settings& s) {
    out_.reserve(estimated_size(s));
    out_ += '{';
    key("hotkey"), str(s.hotkey);
    key("mute_hotkey"), str(s.mute_hotkey);
    key("autostart"), boolean(s.autostart);
    key("dictation_mode"), str(s.dictation_mode);
    key("input_device"), s.input_device ? str(*s.input_device) : null();
    key("language"), str(s.language);
    key("engine"), str(s.engine);
    key("cleanup"), boolean(s.cleanup);
    key("bar_x"), s.bar_x ? integer(*s.bar_x) : null();
    key("bar_y"), s.bar_y ? integer(*s.bar_y) : null();
    key("dictionary"), pairs(s.dictionary);
    key("snippets"), pairs(s.snippets);
    key("auto_stop_silence_secs"), out_ += format_f32(s.auto_stop_silence_secs);
    key("whisper_fast"), boolean(s.whisper_fast);
    key("ai_format"), boolean(s.ai_format);
    key("ai_provider"), str(s.ai_provider);
    key("ollama_model"), str(s.ollama_model);
    key("app_styles"), pairs(s.app_styles);
    newline(0);
    out_ += '}';
    return std::move(out_);
  }

 private:
  // A little more than the text's size, so that a large record (up to the
  // file's cap of megabytes) is written into one buffer, never grown and
  // copied again and again.
  std::size_t estimated_size(const Settings& s) const {
    std::size_t n = 1024;
    for (const std::string* v : {&s.hotkey, &s.mute_hotkey, &s.dictation_mode, &s.language, &s.engine,
                                 &s.ai_provider, &s.ollama_model})
      n += json_quoted_size(*v);
    if (s.input_device) n += json_quoted_size(*s.input_device);
    for (const PairList* list : {&s.dictionary, &s.snippets, &s.app_styles})
      for (const auto& [first, second] : *list)
        n += json_quoted_size(first) + json_quoted_size(second) + (pretty_ ? 32 : 8);
    return n;
  }

  void newline(int level) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(level) * 2, ' ');
  }
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    newline(1);
    append_json_quoted(out_, name);
    out_ += pretty_ ? ": " : ":";
  }
  void str(std::string_view v) { append_json_quoted(out_, v); }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void null() { out_ += "null"; }
  void integer(std::int32_t v) { out_ += std::to_string(v); }
  void pairs(const PairList& list) {
    if (list.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ',';
      newline(2);
      out_ += '[';
      newline(3);
      str(list[i].first);
      out_ += ',';
      newline(3);
      str(list[i].second);
      newline(2);
      out_ += ']';
    }
    newline(1);
    out_ += ']';
  }

  bool pretty_;
  bool first_ = true;
  std::string out_;
};

bool is_dir(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: tries the folder itself first and makes the parents only when
// they are missing; the error is that of the first step that failed.
Result<> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty() || is_dir(dir)) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return fail(os_error_text(err));
    if (auto r = create_dir_all(parent); !r) return r;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    err = errno;
  }
  if (is_dir(dir)) return {};  // made by someone else meanwhile
  return fail(os_error_text(err));
}

// The reader takes no file larger than kSettingsFileCap: a save never
// writes one, or the next start would lose every setting.
std::string too_large_text(std::size_t bytes) {
  return fmt::format("settings not saved: settings.json would take {} bytes, more than the {} MiB it may hold", bytes,
                     kSettingsFileCap / (1024 * 1024));
}

}  // namespace

std::string serialize_settings(const Settings& settings) { return SettingsWriter(true).write(settings); }

std::string serialize_settings_compact(const Settings& settings) { return SettingsWriter(false).write(settings); }

bool cloud_key_is_set(std::string_view key) { return !trim_white_space(key).empty(); }

std::string load_cloud_key(SecretStore& secrets) {
  auto r = secrets.load();
  if (!r || !r->has_value()) return "";
  return std::move(**r);
}

Result<> store_cloud_key(SecretStore& secrets, std::string_view key) {
  if (key.empty()) {
    auto r = secrets.erase();
    // No credential store at all: there is nothing stored to delete.
    if (!r && !r.error().unavailable) return fail(r.error().message);
    return {};
  }
  auto r = secrets.store(key);
  if (!r) return fail(r.error().message);
  return {};
}

std::string settings_text_to_save(const Settings& settings) {
  std::string text = serialize_settings(settings);
  // A file the reader took may have been written without the indentation;
  // it must stay changeable, so it keeps the form that fits.
  if (text.size() > kSettingsFileCap) text = serialize_settings_compact(settings);
  return text;
}

bool settings_fit_file(const Settings& settings) { return settings_text_to_save(settings).size() <= kSettingsFileCap; }

Result<> save_settings(const Settings& settings, const std::filesystem::path& data_dir,
                       SecretStore& secrets) {
  const std::string text = settings_text_to_save(settings);
  if (text.size() > kSettingsFileCap) return fail(too_large_text(text.size()));
  if (auto r = create_dir_all(data_dir); !r) return r;
  if (auto r = store_cloud_key(secrets, settings.groq_api_key); !r) return r;

  // A file the reader would not take is the user's work all the same: before
  // it is replaced, its bytes are kept beside it.
  const auto target = settings_save_target(data_dir / kSettingsFileName);
  const SettingsFileText old = read_settings_file(target);
  std::string why;
  if (old.kind == SettingsFileText::Kind::unreadable) {
    why = old.reason;
  } else if (old.kind == SettingsFileText::Kind::text) {
    if (auto r = deserialize_settings(old.text); !r) why = r.error();
  }
  auto kept = replace_settings_file(target, text, !why.empty());
  if (!kept) return fail(kept.error());
  if (!kept->empty()) {
    logf("settings file {} could not be read as settings ({}); its old content is kept as {}", target.string(),
         why, kept->string());
  }
  return {};
}

Result<> change_settings(Settings& live, const std::function<void(Settings&)>& change, const SettingsSaver& save,
                         const std::function<void()>& undone) {
  Settings before = live;
  change(live);
  Result<> saved = save(live);
  // Only the failure path looks at the size again: a record too large for
  // the file is what save_settings refuses before anything else.
  if (!saved && !settings_fit_file(live)) {
    live = std::move(before);
    if (undone) undone();
  }
  return saved;
}

Settings load_settings(const std::filesystem::path& data_dir, SecretStore& secrets) {
  Settings settings = Settings::defaults();
  // A missing file or one the reader rejects gives the defaults silently;
  // anything that is not a regular file of sane size is not read at all.
  const auto file = data_dir / kSettingsFileName;
  const SettingsFileText found = read_settings_file(file);
  if (found.kind == SettingsFileText::Kind::unreadable) {
    logf("settings file {} is not readable ({}); using the default settings", file.string(), found.reason);
  } else if (found.kind == SettingsFileText::Kind::text) {
    if (auto r = deserialize_settings(found.text)) settings = std::move(*r);
  }
  if (cloud_key_is_set(settings.groq_api_key)) {
    // A key still in the file: move it into the credential store. A failed
    // save leaves the file as it is; the next successful save completes it.
    (void)save_settings(settings, data_dir, secrets);
  } else {
    settings.groq_api_key = load_cloud_key(secrets);
  }
  return settings;
}

}  // namespace selvane
