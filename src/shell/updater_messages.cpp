/*
 * Builds the texts that carry update data to the page. An offer becomes the handle object and a
 * download event becomes a small message. updater_event_script puts such a message into the call
 * unquoted, so the page's function receives an object and not a string.
 */
#include "shell/updater_messages.h"

#include <nlohmann/json.hpp>

namespace selvane::shell {

using nlohmann::json;

std::string update_handle_json(std::int64_t rid, const update::UpdateOffer& offer, std::string_view running_version) {
  json reply = {{std::string(kRidArg), rid},
                {"version", offer.version},
                {"currentVersion", running_version},
                {"date", offer.date ? json(*offer.date) : json(nullptr)},
                {"notes", offer.notes ? json(*offer.notes) : json(nullptr)},
                {"rawJson", json::parse(offer.raw_manifest, nullptr, false)}};
  // The parse runs with exceptions off, so a manifest that is not JSON arrives here as a discarded
  // value and is turned into null.
  if (reply["rawJson"].is_discarded()) reply["rawJson"] = nullptr;
  // Bytes that are not UTF-8 are written as U+FFFD; the default error handler would throw.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string download_event_json(const update::DownloadEvent& e) {
  json message;
  switch (e.kind) {
    case update::DownloadEvent::Kind::Started:
      message = {{"event", "Started"},
                 {"data", {{"contentLength", e.content_length ? json(*e.content_length) : json(nullptr)}}}};
      break;
    case update::DownloadEvent::Kind::Progress:
      message = {{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
      break;
    case update::DownloadEvent::Kind::Finished:
      message = {{"event", "Finished"}};
      break;
  }
  return message.dump();
}

std::string updater_event_script(std::int64_t channel, std::string_view message_json) {
  // The && chain makes the script do nothing on a page where __updaterEvent is not defined.
  return "window.selvane&&window.selvane.__updaterEvent&&window.selvane.__updaterEvent(" +
         std::to_string(channel) + "," + std::string(message_json) + ");";
}

}  // namespace selvane::shell
