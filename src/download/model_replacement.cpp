#include "download/model_replacement.h"

#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/shown_value.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSetAsideName = ".download-replaced";

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::string os_text(const std::error_code& ec) {
  return fmt::format("extract: {} (os error {})", ec.message(), ec.value());
}

}  // namespace

fs::path set_aside_model(const fs::path& models_dir) { return models_dir / kSetAsideName; }

bool is_set_aside_model(std::string_view name) { return name == kSetAsideName; }

Result<void> replace_model(const fs::path& fresh, const fs::path& final_dir, const fs::path& models_dir,
                           const SyncPath& sync_models) {
  const fs::path aside = set_aside_model(models_dir);
  std::error_code ec;
  const bool had_old = fs::exists(fs::symlink_status(final_dir, ec));
  if (had_old) {
    fs::rename(final_dir, aside, ec);
    if (ec) return fail(os_text(ec));
  }
  fs::rename(fresh, final_dir, ec);
  if (ec) {
    std::error_code ignored;
    if (had_old) fs::rename(aside, final_dir, ignored);
    return fail(os_text(ec));
  }
  // The old model goes only once a power cut can no longer take the new one
  // from its place.
  if (auto synced = sync_models(models_dir); !synced) {
    std::error_code undo;
    fs::rename(final_dir, fresh, undo);
    // Should the new folder not move back, both stay: the old one aside,
    // which the next download or start-up clears away.
    if (!undo && had_old) fs::rename(aside, final_dir, undo);
    (void)sync_models(models_dir);
    return fail("extract: " + synced.error());
  }
  remove_quietly(aside);
  return {};
}

void finish_model_replacement(const fs::path& models_dir, const std::string& model_folder_name,
                              bool remove_old) {
  const fs::path aside = set_aside_model(models_dir);
  std::error_code ec;
  // A link when the model folder was one: it is put back or removed as such.
  if (!fs::exists(fs::symlink_status(aside, ec))) return;
  const fs::path final_dir = models_dir / model_folder_name;
  if (!fs::exists(fs::symlink_status(final_dir, ec))) {
    fs::rename(aside, final_dir, ec);
    if (!ec) {
      (void)sync_folder(models_dir);
      logf("model folder {} put back after an interrupted download", shown_value(model_folder_name));
    }
    return;
  }
  if (remove_old) remove_quietly(aside);
}

}  // namespace selvane::download
