#include "download/file_download.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/disk_sync.h"
#include "core/log.h"
#include "download/archive_paths.h"
#include "download/body_stream.h"
#include "download/byte_pipe.h"
#include "download/model_replacement.h"

namespace selvane::download {
namespace {

namespace fs = std::filesystem;

// The folder of the models folder that an archive is unpacked into.
constexpr std::string_view kStagingName = ".download-staging";

fs::path download_staging(const fs::path& models_dir) { return models_dir / kStagingName; }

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

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// libarchive's text for the last failure of `a`, with the system's reason
// when there is one ("Write failed" says little about a full disk).
std::string extract_error(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string out = fmt::format("extract: {}", text ? text : "unknown error");
  if (const int err = archive_errno(a); err > 0) out += fmt::format(" ({})", std::generic_category().message(err));
  return out;
}

// Unpacks the model folder's entries below `staging`, counting the entries
// outside it in `skipped`. Succeeds only when the whole archive was read and
// every write went through.
Result<void> unpack(struct archive* in, const fs::path& staging, const std::string& folder,
                    std::uint64_t max_entry, std::size_t& skipped) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                                     archive_write_free);
  // Entry names are checked here and re-rooted under our own staging folder
  // (an absolute path of ours); the writer still refuses ".." and links.
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  struct archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(extract_error(in));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    const EntryPlace place = place_of_entry(name, folder);
    if (place.kind == EntryPlace::Kind::Refused)
      return fail(fmt::format("extract: archive entry {} lies outside the models folder", name));
    const auto type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      return fail(fmt::format("extract: archive entry {} is not a plain file or folder", name));
    if (place.kind == EntryPlace::Kind::Root) continue;
    if (place.kind == EntryPlace::Kind::Outside) {
      ++skipped;
      continue;
    }
    auto too_large = [&] {
      return fail(fmt::format("extract: archive entry {} is larger than {} bytes", name, max_entry));
    };
    if (type == AE_IFREG && static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) > max_entry)
      return too_large();
    const std::string target = (staging / place.relative).string();
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(extract_error(out.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail(extract_error(in));
        if (offset < 0 || static_cast<std::uint64_t>(offset) + size > max_entry) return too_large();
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return fail(extract_error(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(extract_error(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(extract_error(out.get()));
  return {};
}

}  // namespace

bool is_download_staging(std::string_view name) { return name == kStagingName; }

Result<void> download_and_extract(const EmitProgress& emit, const std::string& url,
                                  const fs::path& models_dir, const std::string& model_folder_name,
                                  const ModelSources& limits) {
  // The unpacker refuses to write through any link on an entry's path, the
  // folders above the models folder included: a data folder on another disk
  // reached through a link is fine, so unpack below the folder's real path.
  std::error_code ec;
  const fs::path real_models = fs::canonical(models_dir, ec);
  if (ec) return fail(fmt::format("extract: {} (os error {})", ec.message(), ec.value()));
  const fs::path staging = download_staging(real_models);
  const fs::path final_dir = real_models / model_folder_name;
  // Only what this download made goes on failure; the model that was there
  // stays until a complete one replaces it.
  auto failed = [&](std::string text) -> Result<void> {
    remove_quietly(staging);
    return fail(std::move(text));
  };
  finish_model_replacement(real_models, model_folder_name, true);
  remove_quietly(staging);
  fs::create_directories(staging, ec);
  if (ec) return failed(fmt::format("extract: {} (os error {})", ec.message(), ec.value()));

  BytePipe pipe(kPipeCapacity);
  StreamOutcome got;
  bool reader_gone = false;  // the receiver's own; read after the join
  std::thread receiver([&] {
    BodySink sink;
    sink.write = [&](const char* data, size_t n) -> Result<void> {
      if (pipe.write(data, n)) return {};
      reader_gone = true;
      return fail("the unpacking ended");
    };
    got = stream_body(url, limits, emit, std::nullopt, sink);
    pipe.close_writer(got.result ? std::nullopt : std::optional<std::string>(got.result.error()));
  });

  ReadContext ctx{&pipe};
  std::unique_ptr<struct archive, decltype(&archive_read_free)> in(archive_read_new(),
                                                                   archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  Result<void> unpacked;
  std::size_t skipped = 0;
  if (archive_read_open(in.get(), &ctx, nullptr, read_from_pipe, nullptr) != ARCHIVE_OK) {
    unpacked = fail(extract_error(in.get()));
  } else {
    unpacked = unpack(in.get(), staging, model_folder_name, limits.max_entry_bytes, skipped);
  }
  in.reset();
  pipe.close_reader();
  receiver.join();
  if (skipped > 0)
    logf("model archive: skipped {} {} outside {}", skipped, skipped == 1 ? "entry" : "entries", model_folder_name);

  // A failed transfer is the reason the unpacking failed too (the gzip reader
  // only sees its input end), unless the unpacking ended it.
  if (!got.result && !reader_gone)
    return failed(got.started ? "extract: " + got.result.error() : got.result.error());
  if (!unpacked) return failed(unpacked.error());

  // An archive without the model folder replaces nothing: the loader then
  // says what is missing.
  const fs::path fresh = staging / model_folder_name;
  if (fs::is_directory(fs::symlink_status(fresh, ec))) {
    // The folder is about to replace a model that works: flush it first.
    if (auto synced = sync_tree(fresh); !synced) return failed("extract: " + synced.error());
    if (auto replaced = replace_model(fresh, final_dir, real_models); !replaced) return failed(replaced.error());
  }
  remove_quietly(staging);
  return {};
}

}  // namespace selvane::download
