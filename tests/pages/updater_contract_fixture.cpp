// Writes what the updater's page operations send to the settings page, made
// by the same code the shell runs, for the page test that drives the real
// injected page script and the real update row with it
// (updates_contract.test.mjs). Usage: updater_contract_fixture <out.json>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/page_api_scripts.h"
#include "shell/page_permissions.h"
#include "shell/updater_messages.h"

using nlohmann::json;
using namespace selvane;
using namespace selvane::shell;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: updater_contract_fixture <out.json>\n", stderr);
    return 2;
  }
  const std::string window = "main";
  const std::int64_t rid = 7;
  const std::int64_t channel = 1;  // a freshly loaded page's first channel
  const std::string secret = "0123456789abcdef0123456789abcdef";  // the load's

  update::UpdateOffer offer;
  offer.version = "0.2.0";
  offer.notes = "  - Faster start\n- Smaller download  ";
  offer.date = "2026-12-01T10:00:00Z";
  offer.url = "https://127.0.0.1/selvane.tar.gz";
  offer.raw_manifest = R"({"version":"0.2.0","platforms":{}})";

  json scripts = json::array();
  const auto all = global_api_scripts();
  for (std::size_t i = 0; i < all.size(); ++i)
    scripts.push_back(i == 0 ? page_api_script_for_window(all[i], window, secret) : all[i]);

  json events = json::array();
  using Kind = update::DownloadEvent::Kind;
  for (const update::DownloadEvent& e : {update::DownloadEvent{Kind::Started, 200, 0},
                                         update::DownloadEvent{Kind::Progress, std::nullopt, 90},
                                         update::DownloadEvent{Kind::Progress, std::nullopt, 60},
                                         update::DownloadEvent{Kind::Finished, std::nullopt, 0}})
    events.push_back(updater_event_script(channel, download_event_json(e)));

  json calls = json::object();
  const PagePermissions permissions = default_page_permissions();
  for (std::string_view call : {kUpdaterCheckCall, kUpdaterDownloadCall, kUpdaterInstallCall,
                                kUpdaterDownloadAndInstallCall, kResourcesCloseCall}) {
    auto refused = refuse_page_call(permissions, call, window, PageOrigin::Local);
    calls[std::string(call)] = refused ? json(*refused) : json(nullptr);
  }

  // The replies as the bridge writes them.
  std::string check_reply;
  encode_page_reply(check_reply, true, update_handle_json(rid, offer, "0.1.19"));
  std::string done_reply;
  encode_page_reply(done_reply, true, "null");

  const json fixture = {
      {"window", window},
      {"secret", secret},  // every message must carry it
      {"scripts", scripts},
      {"calls", calls},  // each call the bridge serves: null, or why this window may not make it
      {"args", {{"rid", kRidArg}, {"channel", kChannelArg}}},
      {"rid", rid},
      {"channel", channel},
      {"runningVersion", "0.1.19"},
      {"offer", {{"version", offer.version}, {"notes", *offer.notes}, {"date", *offer.date}}},
      {"checkReply", check_reply},
      {"doneReply", done_reply},
      {"downloadEvents", events},
  };
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << fixture.dump(2) << '\n';
  return out.good() ? 0 : 1;
}
