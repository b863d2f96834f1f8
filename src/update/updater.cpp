/*
 * Carries an update from manifest to installed version in three separate calls tied together by an
 * UpdateOffer. check fetches the manifest and has it evaluated against the running version;
 * download streams the offered package to disk while digesting it; install reads the stored
 * package back and hands its bytes to the install tree. Both download and install go through
 * verify, so neither keeps nor installs bytes whose signature does not match the offer. Failures
 * come back as texts in the Result.
 */
#include "update/updater.h"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/xdg_dirs.h"
#include "net/http_client.h"
#include "update/install_tree.h"
#include "update/package_part.h"

namespace selvane::update {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kConnectTimeout{15};

// Uses MiB only when nothing is lost by it: 268435456 gives "256 MiB", while 1000 gives "1000
// bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

std::string too_large_text(std::uint64_t limit) {
  return fmt::format("the update package is larger than {}", size_text(limit));
}

// Reads a stored package whole, refusing one larger than `limit`.
Result<std::string> read_package(const fs::path& path, std::uint64_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(fmt::format("the downloaded update is missing: {}", path.string()));
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > limit) return fail(too_large_text(limit));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("the downloaded update is missing: {}", path.string()));
  std::string data(static_cast<std::size_t>(size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // A file that shrank after its size was taken yields fewer bytes than asked for and is refused
  // rather than padded with zeros.
  if (in.gcount() != static_cast<std::streamsize>(data.size()))
    return fail(fmt::format("cannot read the downloaded update: {}", path.string()));
  return data;
}

// Sets what the manifest and package requests share. Time limits beyond the connection are left to
// the caller, because a manifest has a deadline and a package may take long.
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
  // Only the first endpoint is used; further entries are not tried when it fails.
  const std::string& endpoint = settings_.endpoints.front();
  if (!endpoint.starts_with("https://")) return fail("the update endpoint must be an HTTPS address");
  net::HttpRequest request = get(endpoint, options_);
  request.total_timeout = timeout;
  // Connecting may not outlast the whole request: a timeout of 5 seconds lowers the usual 15 to 5.
  if (request.connect_timeout > timeout) request.connect_timeout = timeout;
  auto response = net::http_send(request, kMaxManifestBytes);
  if (!response) return fail(fmt::format("could not fetch the update manifest: {}", response.error()));
  if (response->status != 200)
    return fail(fmt::format("could not fetch the update manifest: HTTP status {}", response->status));
  return evaluate_manifest(response->body, running_);
}

// Parses the key on each call, so an unusable key shows up here and not when the Updater is built.
// The two messages tell a bad key from a bad signature.
Result<void> Updater::verify(const UpdateOffer& offer, const Digest& digest) const {
  auto key = parse_public_key(settings_.public_key);
  if (!key) return fail("the update key of this program is unusable: " + key.error());
  auto signature = parse_signature(offer.signature);
  if (!signature) return fail("the update's signature is unreadable: " + signature.error());
  return verify_digest(*key, *signature, digest);
}

Result<fs::path> Updater::download(const UpdateOffer& offer, const DownloadListener& listener,
                                   const std::atomic<bool>* cancel) const {
  if (!offer.url.starts_with("https://")) return fail("the update package must be fetched over HTTPS");
  const fs::path path = options_.download_dir / package_file_name(offer.version);
  // Owned by this call: each return before keep_as succeeds destroys it, which removes the partial
  // file.
  auto part = PackagePart::create(path);
  if (!part) return fail(part.error());

  net::HttpRequest request = get(offer.url, options_);
  // No total timeout is set, so a slow but steady transfer may run on; these limits end one that
  // stalls or trickles.
  request.stall_timeout = options_.stall_timeout;
  request.min_bytes_per_second = options_.min_bytes_per_second;
  request.slow_window = options_.slow_window;
  const std::uint64_t limit = options_.max_package_bytes;

  // The handlers below capture these locals by reference, so they must stay alive until
  // http_stream returns.
  DigestBuilder digest;
  std::uint64_t received = 0;
  long status = 0;
  std::optional<std::string> refusal;  // why the transfer was ended here
  net::HttpStreamHandlers handlers;
  handlers.on_headers = [&](long code, long long length) {
    status = code;
    // Ends the transfer before the body, so an error page never reaches the package file; the
    // saved status gives the message below.
    if (code != 200) return false;
    // The announced length is only shown, never trusted for anything else.
    DownloadEvent started{DownloadEvent::Kind::Started, std::nullopt, 0};
    // A negative length counts as not announced: the listener gets no total, and only the running
    // count in on_data enforces the limit.
    if (length >= 0) {
      if (static_cast<std::uint64_t>(length) > limit) {
        refusal = too_large_text(limit);
        return false;
      }
      started.content_length = static_cast<std::uint64_t>(length);
    }
    if (listener) listener(started);
    return !(cancel && cancel->load());
  };
  handlers.on_data = [&](const char* data, size_t size) {
    if (cancel && cancel->load()) return false;
    // Counted before writing, so the piece that crosses the limit is not stored. With a limit of
    // 100 and 90 received, a piece of 10 passes and one of 11 is refused.
    received += size;
    if (received > limit) {
      refusal = too_large_text(limit);
      return false;
    }
    if (auto written = part->write({data, size}); !written) {
      refusal = written.error();
      return false;
    }
    // Fed the same bytes in the same order as the file, so the package need not be read back to
    // verify it.
    digest.add({data, size});
    if (listener) listener(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, size});
    return true;
  };
  auto done = net::http_stream(request, handlers);
  // The specific causes come before `done`, because a handler that returns false ends the transfer
  // and would otherwise surface as a general download error. A status of 0 means no headers
  // arrived, which leaves the explanation to `done`. A cancel set after the last piece still fails
  // the download.
  if (cancel && cancel->load()) return fail("the update download was cancelled");
  if (status != 0 && status != 200) return fail(fmt::format("could not download the update: HTTP status {}", status));
  if (refusal) return fail(*refusal);
  if (!done) return fail(fmt::format("could not download the update: {}", done.error()));
  if (listener) listener(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});

  // Finished has already been reported, so a listener must not take it as success: the signature
  // can still fail. The final name is given only after this check.
  if (auto ok = verify(offer, digest.finish()); !ok) return fail(ok.error());
  if (auto kept = part->keep_as(path); !kept) return fail(kept.error());
  return path;
}

Result<fs::path> Updater::install(const UpdateOffer& offer, const fs::path& package) const {
  // After an install whose restart failed, `current` names the new version
  // already: the running one is still found through it.
  auto layout = find_install_layout(options_.executable, version_folder_name(offer.version));
  if (!layout) return fail(layout.error());
  auto data = read_package(package, options_.max_package_bytes);
  if (!data) return fail(data.error());
  // The file sat on disk since the download: check it again before use.
  DigestBuilder digest;
  // The digest covers the bytes in memory, and those same bytes are installed, so a change to the
  // file after the read has no effect.
  digest.add(*data);
  if (auto ok = verify(offer, digest.finish()); !ok) return fail(ok.error());
  return install_version(*layout, offer.version, *data);
}

UpdaterOptions program_updater_options() {
  UpdaterOptions options;
  std::error_code ec;
  options.executable = fs::read_symlink("/proc/self/exe", ec);
  // Without any home folder, the shared temporary folder: the package is
  // checked again against its signature before it is installed.
  const auto cache = xdg_cache_home();
  options.download_dir = (cache ? *cache : fs::temp_directory_path(ec)) / "com.orlenfield.selvane" / "updates";
#ifdef SELVANE_TEST_BUILD
  // A variable that is set but empty counts as unset.
  if (const char* ca = std::getenv("SELVANE_UPDATE_CA_FILE"); ca && *ca) options.ca_file = ca;
#endif
  return options;
}

}  // namespace selvane::update
