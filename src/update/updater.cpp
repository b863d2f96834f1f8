#include "update/updater.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "net/http_client.h"
#include "update/install_tree.h"
#include "update/minisign.h"

namespace selvane::update {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kConnectTimeout{15};
// A package transfer may take long on a slow line, but not stand still.
constexpr std::chrono::seconds kStallTimeout{60};

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("the downloaded update is missing: {}", path.string()));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("cannot read the downloaded update: {}", path.string()));
  return data;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view data) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  fs::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      fs::remove(part, ec);
      return fail(fmt::format("cannot write {}", part.string()));
    }
  }
  fs::rename(part, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(fmt::format("cannot store the update: {}", ec.message()));
  }
  return {};
}

net::HttpRequest get(std::string url, const UpdaterOptions& options) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.connect_timeout = kConnectTimeout;
  request.follow_redirects = true;  // over HTTPS only
  request.ca_file = options.ca_file;
  return request;
}

}  // namespace

Updater::Updater(UpdaterSettings settings, std::string running_version, UpdaterOptions options)
    : settings_(std::move(settings)), running_(std::move(running_version)), options_(std::move(options)) {}

Result<std::optional<UpdateOffer>> Updater::check(std::chrono::milliseconds timeout) const {
  if (settings_.endpoints.empty()) return fail("no update endpoint is configured");
  const std::string& endpoint = settings_.endpoints.front();
  if (!endpoint.starts_with("https://")) return fail("the update endpoint must be an HTTPS address");
  net::HttpRequest request = get(endpoint, options_);
  request.total_timeout = timeout;
  if (request.connect_timeout > timeout) request.connect_timeout = timeout;
  auto response = net::http_send(request);
  if (!response) return fail(fmt::format("could not fetch the update manifest: {}", response.error()));
  if (response->status != 200)
    return fail(fmt::format("could not fetch the update manifest: HTTP status {}", response->status));
  return evaluate_manifest(response->body, running_);
}

Result<void> Updater::verify(const UpdateOffer& offer, std::string_view data) const {
  auto key = parse_public_key(settings_.public_key);
  if (!key) return fail("the update key of this program is unusable: " + key.error());
  auto signature = parse_signature(offer.signature);
  if (!signature) return fail("the update's signature is unreadable: " + signature.error());
  return update::verify(*key, *signature, data);
}

Result<fs::path> Updater::download(const UpdateOffer& offer, const DownloadListener& listener,
                                   const std::atomic<bool>* cancel) const {
  if (!offer.url.starts_with("https://")) return fail("the update package must be fetched over HTTPS");
  net::HttpRequest request = get(offer.url, options_);
  request.stall_timeout = kStallTimeout;

  std::string body;
  long status = 0;
  net::HttpStreamHandlers handlers;
  handlers.on_headers = [&](long code, long long length) {
    status = code;
    if (code != 200) return false;
    DownloadEvent started{DownloadEvent::Kind::Started, std::nullopt, 0};
    if (length >= 0) {
      started.content_length = static_cast<std::uint64_t>(length);
      body.reserve(static_cast<std::size_t>(length));
    }
    if (listener) listener(started);
    return !(cancel && cancel->load());
  };
  handlers.on_data = [&](const char* data, size_t size) {
    if (cancel && cancel->load()) return false;
    body.append(data, size);
    if (listener) listener(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, size});
    return true;
  };
  auto done = net::http_stream(request, handlers);
  if (cancel && cancel->load()) return fail("the update download was cancelled");
  if (status != 0 && status != 200) return fail(fmt::format("could not download the update: HTTP status {}", status));
  if (!done) return fail(fmt::format("could not download the update: {}", done.error()));
  if (listener) listener(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});

  if (auto ok = verify(offer, body); !ok) return fail(ok.error());
  fs::path path = options_.download_dir / (version_folder_name(offer.version) + ".tar.gz");
  if (auto stored = write_file_atomically(path, body); !stored) return fail(stored.error());
  return path;
}

Result<fs::path> Updater::install(const UpdateOffer& offer, const fs::path& package) const {
  auto layout = find_install_layout(options_.executable);
  if (!layout) return fail(layout.error());
  auto data = read_file(package);
  if (!data) return fail(data.error());
  // The file sat on disk since the download: check it again before use.
  if (auto ok = verify(offer, *data); !ok) return fail(ok.error());
  return install_version(*layout, offer.version, *data);
}

UpdaterOptions program_updater_options() {
  UpdaterOptions options;
  std::error_code ec;
  options.executable = fs::read_symlink("/proc/self/exe", ec);
  fs::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') cache = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) cache = fs::path(home) / ".cache";
  else cache = fs::temp_directory_path(ec);
  options.download_dir = cache / "com.orlenfield.selvane" / "updates";
#ifdef SELVANE_TEST_BUILD
  if (const char* ca = std::getenv("SELVANE_UPDATE_CA_FILE"); ca && *ca) options.ca_file = ca;
#endif
  return options;
}

}  // namespace selvane::update
