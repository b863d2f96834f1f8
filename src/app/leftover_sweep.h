#pragma once
// Clears what runs of the program that were killed left in its own folders
// (leftover_names.h says which names). Only entries of the kind the program
// makes there are removed: a link of such a name is kept, and no link is
// followed out of these folders.
//
// Threads: both calls block on the file system and take the models folder's
// lock (models_folder_lock.h), and each update partial file's lock
// (package_part.h), without waiting for them: while a download in this or
// another running instance holds one, what it guards is left for a later
// start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace selvane::app {

struct LeftoverPlaces {
  std::filesystem::path data_dir;     // settings temporaries; its models folder
  std::filesystem::path updates_dir;  // update packages streaming in
};

// A running update download holds a lock on its partial file
// (package_part.h): such a file is never removed, however long it has stood
// untouched (a download may wait long for its first byte). A file nobody
// holds is removed once it has been left untouched this long as well, which
// spares a file so new that its writer may not hold it yet, and where the
// lock cannot be told (a file system without such locks) leaves the file to
// its age alone.
inline constexpr std::chrono::minutes kUpdatePartQuiet{10};

// Whether the process with this id still runs.
using ProcessRunning = std::function<bool(std::int64_t pid)>;
bool process_running(std::int64_t pid);

// For start-up, before the engine loads: puts back the model that a download
// killed between its two renames had set aside (one rename at most).
void restore_set_aside_model(const std::filesystem::path& data_dir);

// Removes, and logs, the leftovers: settings temporaries whose writer no
// longer runs (a save of a running instance, this one included, is never
// touched); the models folder's staging folder, a model set aside (put back
// first when its place is empty) and Whisper partial files; update partial
// files that no running download holds, untouched for kUpdatePartQuiet.
// Answers what it removed. For a thread of its own at start-up: a large
// staging folder takes a while.
std::vector<std::filesystem::path> remove_leftovers(const LeftoverPlaces& places,
                                                    const ProcessRunning& running = process_running);

}  // namespace selvane::app
