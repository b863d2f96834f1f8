#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "download/byte_pipe.h"
#include "download/download_progress.h"
#include "download/file_download.h"
#include "net/http_client.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPipeCapacity = 1 << 20;
constexpr std::size_t kReadBuffer = 32768;

struct ReadContext {
  BytePipe* pipe;
  std::vector<char> buffer = std::vector<char>(kReadBuffer);
};

la_ssize_t read_from_pipe(struct archive* a, void* user, const void** out) {
  auto* ctx = static_cast<ReadContext*>(user);
  long n = ctx->pipe->read(ctx->buffer.data(), ctx->buffer.size());
  if (n < 0) {
    archive_set_error(a, EIO, "%s", ctx->pipe->error().c_str());
    return -1;
  }
  *out = ctx->buffer.data();
  return n;
}

// The entry's path relative to the archive root, with "./" steps dropped, or
// nothing when it is absolute, climbs with "..", or is empty.
std::optional<fs::path> safe_relative(const char* name) {
  if (!name || !*name) return std::nullopt;
  fs::path p(name);
  if (p.is_absolute()) return std::nullopt;
  fs::path out;
  for (const auto& part : p) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

Result<void> unpack(struct archive* in, const fs::path& staging, const std::string& folder) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                                     archive_write_free);
  // Entry names are checked above and re-rooted under our own staging folder
  // (an absolute path of ours); the writer still refuses ".." and links.
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  struct archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(fmt::format("extract: {}", archive_error_string(in)));
    const char* name = archive_entry_pathname(entry);
    auto rel = safe_relative(name);
    if (!rel || rel->begin()->string() != folder)
      return fail(fmt::format("extract: archive entry {} lies outside {}", name ? name : "", folder));
    const auto type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) ||
        archive_entry_symlink(entry))
      return fail(fmt::format("extract: archive entry {} is not a plain file or folder", name));
    const std::string target = (staging / *rel).string();
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return fail(fmt::format("extract: {}", archive_error_string(out.get())));
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(fmt::format("extract: {}", archive_error_string(in)));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return fail(fmt::format("extract: {}", archive_error_string(out.get())));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return fail(fmt::format("extract: {}", archive_error_string(out.get())));
  }
}

}  // namespace

Result<void> download_and_extract(const EmitProgress& emit, const std::string& url,
                                  const fs::path& models_dir, const std::string& model_folder_name,
                                  const ModelSources& limits) {
  const fs::path staging = models_dir / ".download-staging";
  const fs::path final_dir = models_dir / model_folder_name;
  auto failed = [&](std::string text) -> Result<void> {
    remove_quietly(staging);
    remove_quietly(final_dir);
    return fail(std::move(text));
  };
  remove_quietly(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return failed(fmt::format("extract: {} (os error {})", ec.message(), ec.value()));

  BytePipe pipe(kPipeCapacity);
  std::atomic<bool> body_started{false};
  std::optional<std::string> request_error;  // set before the body starts only

  std::thread receiver([&] {
    std::optional<ProgressReader> progress;
    net::HttpRequest request;
    request.url = url;
    request.follow_redirects = true;
    request.connect_timeout = limits.connect_timeout;
    request.stall_timeout = limits.stall_timeout;
    net::HttpStreamHandlers handlers;
    handlers.on_headers = [&](long status, long long length) {
      if (status >= 400 && status <= 599) {
        request_error = fmt::format("http status: {}", status);
        return false;
      }
      std::optional<std::uint64_t> total;
      if (length >= 0) total = static_cast<std::uint64_t>(length);
      progress.emplace(total, emit);
      body_started = true;
      return true;
    };
    handlers.on_data = [&](const char* data, size_t n) {
      progress->on_read(n);
      return pipe.write(data, n);
    };
    auto result = net::http_stream(request, handlers);
    if (result && !progress) {  // a reply without a body
      progress.emplace(std::nullopt, emit);
      body_started = true;
    }
    if (!result && !body_started && !request_error) request_error = result.error();
    if (result) progress->on_read(0);  // end of body
    pipe.close_writer(result ? std::nullopt : std::optional<std::string>(result.error()));
  });

  ReadContext ctx{&pipe};
  std::unique_ptr<struct archive, decltype(&archive_read_free)> in(archive_read_new(),
                                                                   archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  Result<void> unpacked;
  if (archive_read_open(in.get(), &ctx, nullptr, read_from_pipe, nullptr) != ARCHIVE_OK) {
    unpacked = fail(fmt::format("extract: {}", archive_error_string(in.get())));
  } else {
    unpacked = unpack(in.get(), staging, model_folder_name);
  }
  in.reset();
  pipe.close_reader();
  receiver.join();

  if (request_error) return failed(*request_error);
  if (!unpacked) return failed(unpacked.error());

  if (fs::exists(staging / model_folder_name, ec)) {
    remove_quietly(final_dir);
    fs::rename(staging / model_folder_name, final_dir, ec);
    if (ec) return failed(fmt::format("extract: {} (os error {})", ec.message(), ec.value()));
  }
  remove_quietly(staging);
  return {};
}

}  // namespace selvane::download
