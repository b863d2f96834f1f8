/*
 * Fetches one file of known digest. stream_body drives the transfer through two callbacks: begin
 * opens the partial file, and write sends each piece to the file and into the SHA-1. After the
 * last byte the order is flush, close, digest check, rename, folder flush, so the destination name
 * only ever receives content that matched.
 */
#include "download/file_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/disk_sync.h"
#include "core/os_error.h"
#include "download/body_stream.h"
#include "download/download_progress.h"
#include "engine/engine_choice.h"

namespace selvane::download {
namespace {

std::string errno_text(int err) { return os_error_text(err); }

// Owns its OpenSSL context, hence no copies: two owners would free it twice. hex() finalises the
// context, so it comes once, after the last update().
class Sha1 {
 public:
  Sha1() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr); }
  ~Sha1() { EVP_MD_CTX_free(ctx_); }
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void update(const char* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    std::string out;
    // Lower case and zero padding (byte 10 gives "0a") match the form of KnownFile::sha1, because
    // the digests are compared as text.
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Writes all of `n` bytes, retrying interrupted writes.
std::optional<std::string> write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    if (w == 0) return std::string("failed to write whole buffer");
    // write() may take fewer bytes than asked; the loop goes on with the rest.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return std::nullopt;
}

// Drops its error so that a failed clean-up does not replace the failure being reported.
void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

}  // namespace

std::filesystem::path partial_download_path(const std::filesystem::path& destination) {
  std::filesystem::path partial = destination;
  partial.replace_extension("part");
  return partial;
}

bool is_partial_whisper_download(std::string_view name) {
  // The names come from the function download_file itself uses, so both agree on what a partial
  // file is called.
  for (std::string_view file : {engine::kWhisperTinyEn, engine::kWhisperBaseEn, engine::kWhisperBase}) {
    if (partial_download_path(file).native() == name) return true;
  }
  return false;
}

Result<void> download_file(const EmitProgress& emit, const std::string& url,
                           const std::filesystem::path& destination, const KnownFile& expected,
                           const ModelSources& limits) {
  const std::string name = destination.filename().string();
  // run_model_download passes an empty KnownFile for a name without an entry; it ends here, before
  // anything is opened or requested.
  if (expected.sha1.empty())
    return fail(fmt::format("{} has no known SHA-1 digest to check it against, so it is not downloaded", name));
  const std::filesystem::path partial = partial_download_path(destination);

  int fd = -1;
  Sha1 sha1;
  BodySink sink;
  sink.begin = [&]() -> Result<void> {
    // O_TRUNC discards what an earlier attempt left: the digest covers this transfer's bytes only,
    // so the file must start empty.
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_text(errno));
    return {};
  };
  sink.write = [&](const char* data, size_t n) -> Result<void> {
    if (auto err = write_all(fd, data, n)) return fail(*err);
    sha1.update(data, n);
    return {};
  };
  // A size of 0 means unknown and sets no upper bound on the body.
  const std::optional<std::uint64_t> most = expected.bytes > 0 ? std::optional(expected.bytes) : std::nullopt;
  StreamOutcome got = stream_body(url, limits, emit, most, sink);

  // Whatever fails after the partial file was made takes the file with it:
  // nothing half-written stays behind to fill the disk.
  auto failed = [&](std::string text) -> Result<void> {
    // fd is captured by reference, and -1 marks it as closed or never opened, so no path closes it
    // twice.
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (got.started) remove_quietly(partial);
    return fail(std::move(text));
  };
  if (!got.result) return failed(got.result.error());
  if (emit) emit(download_progress_json(got.done, got.total));  // the final event
  // The contents must reach the disk before the rename, or a power cut could leave the final name
  // on incomplete data.
  if (::fsync(fd) != 0) return failed(errno_text(errno));
  if (::close(fd) != 0) {
    fd = -1;
    return failed(errno_text(errno));
  }
  fd = -1;

  const std::string digest = sha1.hex();
  // A body that ended early is caught here too, since its digest differs.
  if (digest != expected.sha1)
    return failed(fmt::format("downloaded file {} is damaged (SHA-1 {} instead of {})", name, digest, expected.sha1));
  std::error_code ec;
  std::filesystem::rename(partial, destination, ec);
  if (ec) return failed(fmt::format("{} (os error {})", ec.message(), ec.value()));
  // Unflushed, a power cut could take the rename back, and the next start
  // would then clear the complete file away as a partial one.
  if (auto synced = sync_folder(destination.parent_path()); !synced) return fail(synced.error());
  return {};
}

}  // namespace selvane::download
