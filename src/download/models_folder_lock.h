#pragma once
// One writer of the models folder at a time: a model download, or the
// start-up pass that clears what a killed download left. Held across the
// program's running instances (an advisory lock on the folder itself) as
// well as within this process.
//
// Threads: any thread but the GTK main thread may wait in take(); try_take()
// never waits. The lock is released when the object goes.
#include <filesystem>
#include <mutex>
#include <optional>

namespace selvane::download {

class ModelsFolderLock {
 public:
  // Waits while this process's start-up pass holds the folder, then takes
  // it unless another process holds it. `models_dir` must exist.
  static std::optional<ModelsFolderLock> take(const std::filesystem::path& models_dir);
  // Takes the folder only when nobody, in this process or another, holds it.
  static std::optional<ModelsFolderLock> try_take(const std::filesystem::path& models_dir);

  ModelsFolderLock(ModelsFolderLock&& other) noexcept;
  ModelsFolderLock& operator=(ModelsFolderLock&&) = delete;
  ModelsFolderLock(const ModelsFolderLock&) = delete;
  ModelsFolderLock& operator=(const ModelsFolderLock&) = delete;
  ~ModelsFolderLock();

 private:
  ModelsFolderLock(std::unique_lock<std::mutex> held, int fd) : held_(std::move(held)), fd_(fd) {}
  static std::optional<ModelsFolderLock> lock_folder(std::unique_lock<std::mutex> held,
                                                     const std::filesystem::path& models_dir);

  std::unique_lock<std::mutex> held_;
  int fd_ = -1;
};

}  // namespace selvane::download
