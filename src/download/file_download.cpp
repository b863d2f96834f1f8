#include "download/file_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/os_error.h"
#include "download/download_progress.h"
#include "net/http_client.h"

namespace selvane::download {
namespace {

std::string errno_text(int err) { return os_error_text(err); }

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
    p += w;
    n -= static_cast<size_t>(w);
  }
  return std::nullopt;
}

}  // namespace

Result<void> download_file(const EmitProgress& emit, const std::string& url,
                           const std::filesystem::path& destination,
                           const std::string& expected_sha1, const ModelSources& limits) {
  std::filesystem::path partial = destination;
  partial.replace_extension("part");

  net::HttpRequest request;
  request.url = url;
  request.follow_redirects = true;
  request.connect_timeout = limits.connect_timeout;
  request.stall_timeout = limits.stall_timeout;

  int fd = -1;
  std::optional<ProgressReader> progress;
  std::optional<std::string> local_error;  // file errors met inside the transfer
  std::optional<std::string> status_error;
  Sha1 sha1;

  net::HttpStreamHandlers handlers;
  handlers.on_headers = [&](long status, long long length) {
    if (status >= 400 && status <= 599) {
      status_error = fmt::format("http status: {}", status);
      return false;
    }
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    progress.emplace(total, emit);
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      local_error = errno_text(errno);
      return false;
    }
    return true;
  };
  handlers.on_data = [&](const char* data, size_t n) {
    if (auto err = write_all(fd, data, n)) {
      local_error = *err;
      return false;
    }
    sha1.update(data, n);
    progress->on_read(n);
    return true;
  };

  auto result = net::http_stream(request, handlers);
  auto close_fd = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  if (status_error) return fail(*status_error);  // no file touched yet
  if (local_error) {
    close_fd();
    return fail(*local_error);
  }
  if (!result) {
    close_fd();
    return fail(result.error());
  }
  if (!progress) {  // a reply without a body
    progress.emplace(std::nullopt, emit);
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_text(errno));
  }
  progress->on_read(0);  // end of body
  progress->emit_now();  // the final event
  if (::fsync(fd) != 0) {
    int err = errno;
    close_fd();
    return fail(errno_text(err));
  }
  close_fd();

  const std::string got = sha1.hex();
  if (got != expected_sha1) {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    return fail(fmt::format("downloaded file {} is damaged (SHA-1 {} instead of {})",
                            destination.filename().string(), got,
                            expected_sha1.empty() ? "a known digest" : expected_sha1));
  }
  std::error_code ec;
  std::filesystem::rename(partial, destination, ec);
  if (ec) return fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
  return {};
}

}  // namespace selvane::download
