/*
 * Removes what killed runs left in the data, models and updates folders, and puts a set-aside
 * model back. Each folder is first listed by name and type, then its entries must pass that
 * folder's own test: a writer that is gone, the models lock, or a claim plus age. File-system
 * errors land in error codes, so an entry that cannot be judged is skipped, and a failed removal
 * is logged while the rest goes on.
 */
#include "app/leftover_sweep.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <limits>
#include <string>

#include "app/leftover_names.h"
#include "core/log.h"
#include "core/shown_value.h"
#include "download/model_replacement.h"
#include "download/models_folder_lock.h"
#include "engine/engine_choice.h"
#include "update/package_part.h"

namespace selvane::app {
namespace {

namespace fs = std::filesystem;

struct Found {
  fs::path path;
  Leftover what;
  LeftoverFolder where;
};

const char* folder_word(LeftoverFolder where) {
  switch (where) {
    case LeftoverFolder::Data: return "data";
    case LeftoverFolder::Models: return "models";
    case LeftoverFolder::Updates: return "updates";
  }
  return "";
}

// The leftovers directly in `dir` whose type is the one the program makes.
std::vector<Found> leftovers_in(const fs::path& dir, LeftoverFolder where) {
  std::vector<Found> out;
  std::error_code ec;
  // A missing or unreadable folder gives an empty list; an error part way ends the loop with what
  // was found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto what = leftover_named(where, it->path().filename().string());
    if (!what) continue;
    std::error_code type_ec;
    // Looks at the entry itself, not at a link's target, so a link is neither directory nor
    // regular file and drops out below.
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type == (what->folder ? fs::file_type::directory : fs::file_type::regular))
      out.push_back({it->path(), *what, where});
  }
  return out;
}

// A time that cannot be read counts as not quiet, and so does one in the future, whose age is
// negative. With a limit of 10 minutes, a file written 12 minutes ago passes and one written 9
// minutes ago stays.
bool quiet_for(const fs::path& path, std::chrono::minutes quiet) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  return !ec && fs::file_time_type::clock::now() - written >= quiet;
}

void remove_entry(const Found& found, std::vector<fs::path>& removed) {
  std::error_code ec;
  // Neither follows a link: remove_all takes links inside the folder as they are.
  if (found.what.folder) fs::remove_all(found.path, ec);
  else fs::remove(found.path, ec);
  const std::string name = shown_value(found.path.filename().string());
  const char* folder = folder_word(found.where);
  if (ec) {
    logf("could not remove {} from the {} folder, left by an earlier run: {}", name, folder, ec.message());
    return;
  }
  logf("removed {} from the {} folder, left by an earlier run", name, folder);
  removed.push_back(found.path);
}

}  // namespace

bool process_running(std::int64_t pid) {
  // kill takes 0 and negative ids to mean groups of processes, and a too large id could be cut by
  // the cast to that of another process.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 sends nothing and only tests for the process; EPERM means that it exists but may not
  // be signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void restore_set_aside_model(const fs::path& data_dir) {
  const fs::path models = data_dir / engine::kModelsDir;
  std::error_code ec;
  // Asked before the lock is tried, so a start with nothing set aside goes on without it.
  if (!fs::exists(fs::symlink_status(download::set_aside_model(models), ec))) return;
  const auto lock = download::ModelsFolderLock::try_take(models);
  if (!lock) return;
  download::finish_model_replacement(models, std::string(engine::kParakeetDir), false);
}

std::vector<fs::path> remove_leftovers(const LeftoverPlaces& places, const ProcessRunning& running) {
  std::vector<fs::path> removed;
  for (const auto& found : leftovers_in(places.data_dir, LeftoverFolder::Data)) {
    if (!running(found.what.writer)) remove_entry(found, removed);
  }

  const fs::path models = places.data_dir / engine::kModelsDir;
  std::error_code ec;
  if (fs::is_directory(models, ec)) {
    // Held to the end of this block, so no download that takes this lock can fill the staging
    // folder while it is being deleted.
    if (const auto lock = download::ModelsFolderLock::try_take(models)) {
      download::finish_model_replacement(models, std::string(engine::kParakeetDir), false);
      // A model set aside is removed only once another one stands in its place.
      const bool model_in_place = fs::exists(fs::symlink_status(models / engine::kParakeetDir, ec));
      for (const auto& found : leftovers_in(models, LeftoverFolder::Models)) {
        if (found.what.kind != Leftover::Kind::ReplacedModel || model_in_place) remove_entry(found, removed);
      }
    }
  }

  for (const auto& found : leftovers_in(places.updates_dir, LeftoverFolder::Updates)) {
    // Removed while claimed, so that no download takes the file meanwhile.
    const update::PartClaim claim(found.path);
    if (claim.writer() != update::PartWriter::Running && quiet_for(found.path, kUpdatePartQuiet))
      remove_entry(found, removed);
  }
  return removed;
}

}  // namespace selvane::app
