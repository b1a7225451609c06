#include "migrate/copy.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "migrate/checksum.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/metadata.h"
#include "migrate/read.h"
#include "objects/namespace.h"
#include "objects/uploads.h"
#include "pipe/reader.h"
#include "storage/objects.h"

namespace orvo::migrate {

namespace {

using namespace std::chrono_literals;

constexpr auto kBackoffSlice = 50ms;

// What one successful attempt gives the row.
struct AttemptResult {
  std::optional<std::int64_t> mtime;
  std::optional<std::string> checksum;  // none after a server-side copy and for a folder
  std::optional<std::string> etag;      // the source's, as its stat gave it
  std::uint64_t size = 0;               // of the version copied
  std::uint64_t counted = 0;            // added to the copied-bytes counter
  std::optional<std::string> target_etag;  // the target's after a server-side copy
};

bool is_folder_key(std::string_view key) { return !key.empty() && key.back() == '/'; }

// Any error of the chain of kind `kind`: at a link with that kind of its
// own, kind() answers it.
bool chain_has(const CoreError& error, ErrorKind kind) {
  for (const CoreError* e = &error; e != nullptr; e = e->source()) {
    if (e->kind() == kind) return true;
  }
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A pinned read that met another version, or more or fewer bytes than the
// stat gave: worth another attempt, which stats again.
bool source_changed(const CoreError& error) { return chain_has(error, ErrorKind::PreconditionFailed); }

CoreError changed_under_copy(const std::string& key, std::string detail) {
  return CoreError(fmt::format("the object {} changed during the copy", key),
                   CoreError(std::move(detail), ErrorKind::PreconditionFailed));
}

// What a streamed copy holds at once: the reader's pieces and the writer's
// parts (those in flight and the one being filled).
std::uint64_t stream_buffer_bytes(const CopyContext& ctx, std::uint64_t size, std::uint64_t part) {
  const auto parts = static_cast<std::uint64_t>(std::max(1, ctx.stores.target.config().policy.parts_in_flight) + 1);
  return read_buffer_bytes(size) + std::min(size, part * parts);
}

// Sleeps the backoff of attempt `n` in slices, looking at the cancel flag
// before each; a raised flag ends the wait at once.
boost::asio::awaitable<void> sleep_backoff(const CopyContext& ctx, std::int64_t n) {
  const auto& clock = ctx.tuning.clock;
  const platform::MonoTime deadline = clock.now() + std::chrono::nanoseconds(backoff_delay(n));
  for (;;) {
    if (ctx.control.cancelled()) co_return;
    const platform::MonoTime now = clock.now();
    if (now >= deadline) co_return;
    const auto step = std::min<std::chrono::nanoseconds>(deadline - now, kBackoffSlice);
    auto sleeping = clock.sleep(step);
    if (!co_await std::move(sleeping)) co_return;
  }
}

// A copy onto a target that was absent: what its writes must not replace.
struct NewTarget {
  bool guarded = false;  // no write may replace another writer's object
  bool raced = false;    // one was found at the target
};

constexpr std::string_view kRaced = "another object reached the target first";

// Whether the service refuses each write of a copy of `size` bytes made
// with PutObject, or with a multipart upload above one part.
bool write_refused(const CopyContext& ctx, std::uint64_t size, std::uint64_t part) {
  if (!ctx.create_only) return false;
  return ctx.create_only->put && (size < part || ctx.create_only->complete);
}

bool copy_refused(const CopyContext& ctx, std::uint64_t size) {
  if (!ctx.create_only || !ctx.stores.copier) return false;
  return size > ctx.stores.copier->limits.single_copy_max ? ctx.create_only->complete : ctx.create_only->copy;
}

// Just before a write of a guarded copy: true to send it create-only, which
// the service refuses once the key exists. Where it would not refuse it,
// the target is stat-ed instead: an object there that is not the job's own
// ends the copy as raced.
boost::asio::awaitable<Result<bool>> before_write(const CopyContext& ctx, NewTarget& new_target,
                                                  const std::string& target_key, bool refused) {
  if (!new_target.guarded) co_return false;
  if (refused) co_return true;
  auto stating = ctx.stores.target.head(target_key);
  auto head = co_await std::move(stating);
  if (!head) {
    if (is_not_found(head.error())) co_return false;
    co_return std::unexpected(std::move(head.error()));
  }
  // An earlier attempt of this copy wrote it.
  if (carries_mark(head->user_metadata, *ctx.job)) {
    new_target.guarded = false;
    co_return false;
  }
  new_target.raced = true;
  co_return fail(std::string(kRaced), ErrorKind::AlreadyExists);
}

// After a create-only write failed on a precondition: an object at the
// target tells a writer (or this copy's own write, whose answer was lost)
// from a source that changed under the copy.
boost::asio::awaitable<void> after_refusal(const CopyContext& ctx, NewTarget& new_target, const std::string& target_key,
                                           const CoreError& error) {
  if (!new_target.guarded || !chain_has(error, ErrorKind::PreconditionFailed)) co_return;
  auto stating = ctx.stores.target.head(target_key);
  auto head = co_await std::move(stating);
  if (!head) co_return;
  if (carries_mark(head->user_metadata, *ctx.job)) {
    new_target.guarded = false;
  } else {
    new_target.raced = true;
  }
}

// The content headers and user metadata a write of `meta` carries, as far
// as the target takes them.
storage::WriteOptions write_options(const CopyContext& ctx, const CopyMetadata& meta) {
  const storage::Capabilities caps = ctx.stores.target.capabilities();
  storage::WriteOptions opts;
  if (caps.write_content_type) opts.content_type = meta.content_type;
  if (caps.write_cache_control) opts.cache_control = meta.cache_control;
  if (caps.write_content_disposition) opts.content_disposition = meta.content_disposition;
  if (caps.write_content_encoding) opts.content_encoding = meta.content_encoding;
  if (caps.write_user_metadata) opts.user_metadata = meta.user_metadata;
  return opts;
}

boost::asio::awaitable<Result<AttemptResult>> copy_folder(const CopyContext& ctx, NewTarget& new_target,
                                                          const CopyMetadata& meta, const std::string& key,
                                                          const std::string& target_key) {
  AttemptResult done{meta.modified, std::nullopt, meta.etag, 0, 0};
  if (ctx.stores.copier) {
    auto guarding = before_write(ctx, new_target, target_key, copy_refused(ctx, 0));
    auto create_only = co_await std::move(guarding);
    if (!create_only) co_return std::unexpected(std::move(create_only.error()));
    auto copying = s3::server_side_copy(*ctx.stores.copier, key, target_key, meta, 0, *create_only);
    auto copied = co_await std::move(copying);
    // A failed server-side copy is not the attempt's failure: the marker
    // is made directly instead.
    if (copied) co_return done;
    if (*create_only) {
      auto looking = after_refusal(ctx, new_target, target_key, copied.error());
      co_await std::move(looking);
      if (new_target.raced) co_return std::unexpected(std::move(copied.error()));
    }
  }
  // Straight on the storage: the key stays as it is ("a//" included), and
  // the index entry is the record job's to write. The marker carries the
  // metadata and the job's mark as a copied object does.
  auto guarding = before_write(ctx, new_target, target_key, write_refused(ctx, 0, 1));
  auto create_only = co_await std::move(guarding);
  if (!create_only) co_return std::unexpected(std::move(create_only.error()));
  storage::WriteOptions opts = write_options(ctx, meta);
  opts.if_none_match = *create_only;
  auto creating = ctx.stores.target.put(target_key, storage::http::Body{}, std::move(opts));
  auto created = co_await std::move(creating);
  if (!created) {
    if (*create_only) {
      auto looking = after_refusal(ctx, new_target, target_key, created.error());
      co_await std::move(looking);
    }
    co_return std::unexpected(CoreError(fmt::format("creating folder {}", target_key), created.error()));
  }
  co_return done;
}

// `opened` is a read already answered (its headers gave `meta`), with the
// buffer `held` for it.
boost::asio::awaitable<Result<AttemptResult>> copy_streamed(const CopyContext& ctx, NewTarget& new_target,
                                                            const CopyMetadata& meta, const std::string& key,
                                                            const std::string& target_key,
                                                            std::optional<pipe::ChunkReader> opened = std::nullopt,
                                                            std::optional<BufferHold> held = std::nullopt) {
  storage::WriteOptions opts = write_options(ctx, meta);
  const std::uint64_t part = pipe::part_size_for(meta.size, ctx.tuning.max_parts);
  auto guarding = before_write(ctx, new_target, target_key, write_refused(ctx, meta.size, part));
  auto create_only = co_await std::move(guarding);
  if (!create_only) co_return std::unexpected(std::move(create_only.error()));
  opts.if_none_match = *create_only;
  BufferHold hold;
  if (held) {
    hold = std::move(*held);
  } else {
    auto holding = hold_buffer(stream_buffer_bytes(ctx, meta.size, part));
    hold = co_await std::move(holding);
  }

  auto opening = pipe::open_writer(ctx.stores.target, target_key, meta.size, std::move(opts), ctx.tuning.max_parts);
  auto writer = co_await std::move(opening);
  if (!writer) co_return std::unexpected(std::move(writer.error()));
  Result<pipe::ChunkReader> reader = opened ? Result<pipe::ChunkReader>(std::move(*opened))
                                            : std::unexpected(CoreError("not read yet"));
  if (!opened) {
    std::optional<std::string> pin;
    if (meta.etag) pin = "\"" + *meta.etag + "\"";
    auto reading = pipe::read_chunk(ctx.stores.source, key, meta.size, std::move(pin));
    reader = co_await std::move(reading);
  }
  // The writer goes unwritten: nothing was uploaded yet.
  if (!reader) co_return std::unexpected(std::move(reader.error()));

  const auto& copied_bytes = ctx.control.progress.copied_bytes;
  Pacer pacer = ctx.pacer;  // shares the run's bucket
  RunningChecksum sum(ctx.job->options.checksum);
  std::uint64_t moved = 0;
  std::optional<CoreError> failure;
  for (;;) {
    auto next = reader->next();
    auto piece = co_await std::move(next);
    if (!piece) {
      failure = std::move(piece.error());
      break;
    }
    if (!*piece) break;
    if (ctx.control.cancelled()) {
      failure = cancelled_error();
      break;
    }
    const std::string& bytes = **piece;
    if (bytes.size() > meta.size - moved) {
      failure = changed_under_copy(key, fmt::format("more than the {} bytes of its stat", meta.size));
      break;
    }
    auto paying = pacer.acquire(bytes.size(), ctx.control);
    if (auto paid = co_await std::move(paying); !paid) {
      failure = std::move(paid.error());
      break;
    }
    if (ctx.tuning.checksum) sum.update(bytes);
    auto writing = writer->write(bytes);
    if (auto written = co_await std::move(writing); !written) {
      failure = std::move(written.error());
      break;
    }
    moved += bytes.size();
    copied_bytes->fetch_add(bytes.size());
  }
  if (!failure && moved != meta.size) {
    failure = changed_under_copy(key, fmt::format("{} bytes read, {} expected", moved, meta.size));
  }
  if (!failure) {
    auto closing = writer->close();
    if (auto closed = co_await std::move(closing); !closed) failure = std::move(closed.error());
  }
  if (failure) {
    copied_bytes->fetch_sub(moved);
    // Waits until a started upload is aborted; its own failure changes
    // nothing for the attempt.
    auto aborting = writer->abort();
    co_await std::move(aborting);
    if (*create_only) {
      auto looking = after_refusal(ctx, new_target, target_key, *failure);
      co_await std::move(looking);
    }
    co_return std::unexpected(std::move(*failure));
  }
  std::optional<std::string> checksum;
  if (ctx.tuning.checksum) checksum = checksum_finish_base64(std::move(sum));
  co_return AttemptResult{meta.modified, std::move(checksum), meta.etag, meta.size, moved};
}

// S3 takes at most 2 KiB of user metadata, names and values together.
constexpr std::size_t kUserMetadataLimit = 2048;

std::size_t user_metadata_bytes(const CopyMetadata& meta) {
  std::size_t n = 0;
  for (const auto& [key, value] : meta.user_metadata) n += key.size() + value.size();
  return n;
}

// The job's mark replaces whatever mark the source carries (another job's).
// Every copy carries it, so a run after a crash knows a copy it made but had
// not recorded under any policy; a source whose metadata leaves no room for
// it is copied unmarked rather than refused.
void mark_copy(const CopyContext& ctx, CopyMetadata& meta) {
  std::erase_if(meta.user_metadata, [](const auto& kv) { return kv.first.starts_with("orvo-migration"); });
  if (!ctx.stores.target.capabilities().write_user_metadata) return;
  CopyMetadata marked = meta;
  marked.user_metadata.emplace_back(std::string(kJobMarkKey), job_mark(*ctx.job));
  if (meta.etag) marked.user_metadata.emplace_back(std::string(kJobMarkSourceKey), *meta.etag);
  if (user_metadata_bytes(marked) > kUserMetadataLimit) return;
  std::sort(marked.user_metadata.begin(), marked.user_metadata.end());
  meta.user_metadata = std::move(marked.user_metadata);
}

// A small object streamed without a stat: its one read's headers give the
// metadata and version, so the source answers one request, as a peer's
// plain copy costs. None when the read found another size than the row's
// (the object changed since its listing): the caller stats it instead.
boost::asio::awaitable<std::optional<Result<AttemptResult>>> copy_small_streamed(const CopyContext& ctx,
                                                                                NewTarget& new_target,
                                                                                const MigrationObject& row,
                                                                                const std::string& target_key) {
  const std::uint64_t part = pipe::part_size_for(row.size, ctx.tuning.max_parts);
  auto holding = hold_buffer(stream_buffer_bytes(ctx, row.size, part));
  BufferHold hold = co_await std::move(holding);
  auto reading = pipe::read_chunk(ctx.stores.source, row.key, row.size);
  auto reader = co_await std::move(reading);
  if (!reader) co_return Result<AttemptResult>(std::unexpected(std::move(reader.error())));
  const storage::ObjectHead* head = reader->head();
  if (head == nullptr || head->size != row.size) co_return std::nullopt;
  CopyMetadata meta = copy_metadata_of(*head, ctx.stores.source.capabilities(), row.source_mtime);
  mark_copy(ctx, meta);
  auto streaming = copy_streamed(ctx, new_target, meta, row.key, target_key, std::move(*reader), std::move(hold));
  co_return co_await std::move(streaming);
}

// The stat read ahead when there is one and it was not dropped, else a
// stat now.
boost::asio::awaitable<Result<CopyMetadata>> source_metadata(
    const CopyContext& ctx, const MigrationObject& row, std::shared_ptr<runtime::Task<Result<CopyMetadata>>> ahead) {
  if (ahead) {
    auto waiting = ahead->result();
    std::optional<Result<CopyMetadata>> read = co_await std::move(waiting);
    if (read) co_return std::move(*read);
  }
  auto reading = read_copy_metadata(row.source_mtime, ctx.stores.source, row.key);
  co_return co_await std::move(reading);
}

boost::asio::awaitable<Result<AttemptResult>> attempt_copy(const CopyContext& ctx, NewTarget& new_target,
                                                           const MigrationObject& row, const std::string& target_key,
                                                           std::shared_ptr<runtime::Task<Result<CopyMetadata>>> ahead) {
  if (!stats_source_first(ctx, row)) {
    auto small = copy_small_streamed(ctx, new_target, row, target_key);
    auto done = co_await std::move(small);
    if (done) co_return std::move(*done);
  }
  auto reading = source_metadata(ctx, row, std::move(ahead));
  auto meta = co_await std::move(reading);
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  mark_copy(ctx, *meta);
  // A key ending in "/" that holds bytes is an object under that name.
  if (is_folder_key(row.key) && meta->size == 0) {
    auto folder = copy_folder(ctx, new_target, *meta, row.key, target_key);
    co_return co_await std::move(folder);
  }
  if (ctx.stores.copier) {
    auto guarding = before_write(ctx, new_target, target_key, copy_refused(ctx, meta->size));
    auto create_only = co_await std::move(guarding);
    if (!create_only) co_return std::unexpected(std::move(create_only.error()));
    auto copying = s3::server_side_copy(*ctx.stores.copier, row.key, target_key, *meta, meta->size, *create_only);
    auto copied = co_await std::move(copying);
    if (copied) {
      ctx.control.progress.copied_bytes->fetch_add(meta->size);
      AttemptResult done{meta->modified, std::nullopt, meta->etag, meta->size, meta->size, std::nullopt};
      // What the job wrote, so that a later pass knows the target for its
      // own copy without a checksum: as the copy's answer names it, else
      // from a stat (a failed one records none).
      if (*copied) {
        done.target_etag = storage::strip_etag_quotes(**copied);
        co_return done;
      }
      auto stating = ctx.stores.target.head(target_key);
      if (auto head = co_await std::move(stating); head && head->etag) {
        done.target_etag = storage::strip_etag_quotes(*head->etag);
      }
      co_return done;
    }
    if (*create_only) {
      auto looking = after_refusal(ctx, new_target, target_key, copied.error());
      co_await std::move(looking);
      if (new_target.raced) co_return std::unexpected(std::move(copied.error()));
    }
    // Its error is dropped: the same attempt streams the object instead.
  }
  auto streaming = copy_streamed(ctx, new_target, *meta, row.key, target_key);
  co_return co_await std::move(streaming);
}

boost::asio::awaitable<CopyOutcome> record_failure(const CopyContext& ctx, std::int64_t id, std::int64_t attempts,
                                                   std::string error) {
  auto reply = db_jobs::migration_mark_copy_failed(ctx.db, id, attempts, std::move(error));
  auto answer = reply.result();
  auto marked = co_await std::move(answer);
  // A row that could not be marked stays pending: no counter moves for it.
  if (marked) ctx.control.progress.failed_objects->fetch_add(1);
  co_return CopyOutcome::Failed;
}

boost::asio::awaitable<CopyOutcome> record_copy(const CopyContext& ctx, const MigrationObject& row,
                                                const std::string& target_key, std::int64_t attempts,
                                                AttemptResult done) {
  if (ctx.tuning.before_record) ctx.tuning.before_record(target_key);
  db_jobs::CopiedObject copied;
  copied.object_id = row.id;
  copied.attempts = attempts;
  copied.checksum = done.checksum;
  copied.size = done.size;
  copied.source_etag = done.etag;
  copied.source_mtime = done.mtime;
  copied.target_identity = ctx.job->target_namespace;
  copied.target_key = target_key;
  copied.modified = done.mtime;
  copied.target_etag = std::move(done.target_etag);
  auto reply = db_jobs::migration_record_copied(ctx.db, std::move(copied));
  auto answer = reply.result();
  auto recorded = co_await std::move(answer);
  if (recorded) {
    ctx.control.progress.copied_objects->fetch_add(1);
    co_return CopyOutcome::Copied;
  }
  // Not copied as far as the job knows: its bytes go back off the counter.
  ctx.control.progress.copied_bytes->fetch_sub(done.counted);
  auto failing = record_failure(ctx, row.id, attempts, recorded.error().full());
  co_return co_await std::move(failing);
}

}  // namespace

CopyContext copy_context(RunStores stores, Job job, RunControl control, Pacer pacer, db::Database db,
                         CopyTuning tuning) {
  objects::Namespace ns{stores.target, job.target_namespace, {}, std::nullopt};
  if (db) ns.db = db;
  stores.target = objects::recording_uploads(ns);
  if (stores.copier) {
    ns.client = stores.copier->target;
    stores.copier->target = objects::recording_uploads(ns);
  }
  return CopyContext{std::move(stores), std::make_shared<const Job>(std::move(job)), std::move(control),
                     std::move(pacer), std::move(db), std::move(tuning)};
}

std::chrono::milliseconds backoff_delay(std::int64_t n) {
  const std::int64_t shift = std::clamp<std::int64_t>(n, 0, 8);
  const std::int64_t base = std::min<std::int64_t>(std::int64_t{200} << shift, 30'000);
  const std::int64_t extra = n < 0 ? 0 : (n % 100) * 37 % 100;
  return std::chrono::milliseconds(base + extra);
}

bool is_retryable_error(const CoreError& error) {
  static constexpr std::array<std::string_view, 6> kWords = {
      "slowdown", "throttl", "toomanyrequests", "rate limit", "service unavailable", "internal error"};
  for (const CoreError* e = &error; e != nullptr; e = e->source()) {
    if (e->kind() == ErrorKind::Throttled) return true;
    const std::string text = ascii_lower(e->text());
    for (std::string_view word : kWords) {
      if (text.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

bool is_not_found(const CoreError& error) { return chain_has(error, ErrorKind::NotFound); }

bool is_cancellation(const CoreError& error) { return chain_has(error, ErrorKind::Cancelled); }

bool stats_source_first(const CopyContext& ctx, const MigrationObject& row) {
  return !(ctx.read_for_stat && !ctx.stores.copier && !is_folder_key(row.key) && row.size <= pipe::kReadPiece);
}

namespace {

// Two create-only writes met at once (S3's 409): worth another attempt.
bool conditional_conflict(const CoreError& error) {
  for (const CoreError* e = &error; e != nullptr; e = e->source()) {
    if (e->text().find("ConditionalRequestConflict") != std::string::npos) return true;
  }
  return false;
}

boost::asio::awaitable<std::optional<CopyOutcome>> copy_attempts(CopyContext ctx, MigrationObject row,
                                                                 std::string target_key, NewTarget new_target) {
  // Only the first attempt may use the stat read ahead: a later one follows
  // a failure, perhaps a change of the source.
  auto ahead = std::exchange(ctx.source_metadata, nullptr);
  std::int64_t n = row.attempts;
  std::string last_error;
  while (n < kMaxAttempts) {
    if (ctx.control.cancelled()) co_return CopyOutcome::Cancelled;
    ++n;
    auto attempting = attempt_copy(ctx, new_target, row, target_key, std::exchange(ahead, nullptr));
    auto done = co_await std::move(attempting);
    if (done) {
      auto recording = record_copy(ctx, row, target_key, n, std::move(*done));
      co_return co_await std::move(recording);
    }
    if (ctx.control.cancelled() || is_cancellation(done.error())) co_return CopyOutcome::Cancelled;
    if (new_target.raced) co_return std::nullopt;
    last_error = done.error().full();
    if (n >= kMaxAttempts) break;
    if (n >= 3 && !is_retryable_error(done.error()) && !source_changed(done.error()) &&
        !(new_target.guarded && conditional_conflict(done.error()))) {
      break;
    }
    auto waiting = sleep_backoff(ctx, n);
    co_await std::move(waiting);
  }
  auto failing = record_failure(ctx, row.id, n, std::move(last_error));
  co_return co_await std::move(failing);
}

}  // namespace

boost::asio::awaitable<CopyOutcome> copy_object(CopyContext ctx, MigrationObject row, std::string target_key) {
  auto copying = copy_attempts(std::move(ctx), std::move(row), std::move(target_key), NewTarget{});
  std::optional<CopyOutcome> done = co_await std::move(copying);
  co_return done.value_or(CopyOutcome::Failed);
}

boost::asio::awaitable<std::optional<CopyOutcome>> copy_new_object(CopyContext ctx, MigrationObject row,
                                                                   std::string target_key) {
  NewTarget guarded;
  guarded.guarded = ctx.create_only.has_value();
  auto copying = copy_attempts(std::move(ctx), std::move(row), std::move(target_key), guarded);
  co_return co_await std::move(copying);
}

}  // namespace orvo::migrate
