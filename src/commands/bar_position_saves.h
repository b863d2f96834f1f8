#pragma once
// save_bar_pos arrives once for every move report of a bar drag, and each
// save writes settings.json (two flushes to disk) and asks the key store. So
// positions are saved from a thread of their own, one save at a time: a
// position that arrives while a save runs waits, and a newer one replaces
// it. Each drag's last position is always saved; every call is answered with
// the outcome of the save that wrote its position or a newer one.
//
// Threads: `request` may be called from any thread and never waits for a
// save. The save function runs on the saving thread (it takes the settings
// lock itself).
#include <cstdint>
#include <functional>
#include <memory>

#include "commands/request.h"
#include "core/result.h"

namespace selvane::commands {

class BarPositionSaves {
 public:
  using Save = std::function<Result<>(std::int32_t x, std::int32_t y)>;

  BarPositionSaves();
  void request(std::int32_t x, std::int32_t y, Responder responder, Save save);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace selvane::commands
