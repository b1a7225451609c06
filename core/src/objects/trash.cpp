#include "objects/trash.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "objects/copy.h"
#include "objects/error.h"
#include "objects/upkeep.h"
#include "objects/uploads.h"
#include "pipe/pipe.h"
#include "storage/objects.h"

namespace orvo::objects {

namespace {

// The last stamp handed out in this process; every keep (writes and delete
// jobs alike) draws from it.
std::atomic<std::uint64_t> last_stamp{0};

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool valid_stamp(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return false;
  // Below 2^128: at most 39 digits, compared as text at 39.
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  constexpr std::string_view kTwoTo128 = "340282366920938463463374607431768211456";
  if (s.size() != kTwoTo128.size()) return s.size() < kTwoTo128.size();
  return s < kTwoTo128;
}

// The path after the stamp by the workspace path rules: no empty, "." or
// ".." segment (a folder's one trailing "/" aside), no control character.
bool clean_relative(std::string_view rel) {
  if (rel.ends_with('/')) rel.remove_suffix(1);
  if (rel.empty()) return false;
  for (auto seg : split(rel)) {
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (unsigned char c : seg) {
      if (c < 0x20 || c == 0x7F) return false;
    }
  }
  return true;
}

}  // namespace

bool has_trash_segment(std::string_view key) {
  for (std::size_t start = 0;;) {
    const std::size_t end = key.find('/', start);
    if (key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == kTrashSegment) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::string trash_folder(std::string_view prefix) {
  std::string out(prefix);
  out += kTrashSegment;
  out += '/';
  return out;
}

std::uint64_t advance_trash_stamp(std::uint64_t now_ms) {
  std::uint64_t last = last_stamp.load();
  for (;;) {
    // A clock that stands still or steps back must not repeat a stamp.
    const std::uint64_t next = now_ms > last ? now_ms : last + 1;
    if (last_stamp.compare_exchange_weak(last, next)) return next;
  }
}

Result<std::uint64_t> next_trash_stamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return orvo::fail("the system clock is before 1970");
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs);
  return advance_trash_stamp(static_cast<std::uint64_t>(secs.count()) * 1000 +
                             static_cast<std::uint64_t>(millis.count()));
}

Result<std::string> trash_key(std::string_view prefix, std::string_view key, std::uint64_t stamp) {
  if (!key.starts_with(prefix)) return orvo::fail("outside prefix");
  std::string out = trash_folder(prefix);
  out += std::to_string(stamp);
  out += '/';
  out += key.substr(prefix.size());
  return out;
}

boost::asio::awaitable<Result<std::string>> keep_in_trash(const Namespace& ns, std::string key) {
  // Checked before a stamp is drawn: a refused key uses none up.
  if (!key.starts_with(ns.prefix)) co_return orvo::fail("outside prefix");
  auto stamp = next_trash_stamp();
  if (!stamp) co_return std::unexpected(stamp.error());
  auto dest = trash_key(ns.prefix, key, *stamp);
  if (!dest) co_return std::unexpected(dest.error());
  if (key.ends_with('/')) {
    auto made = co_await ns.client.create_dir(*dest);
    if (!made) co_return std::unexpected(made.error());
  } else {
    const auto client = recording_uploads(ns);
    auto op = copy_object(key, *dest, client, client, true);
    auto copied = co_await std::move(op);
    if (!copied) co_return std::unexpected(copied.error());
  }
  co_return std::move(*dest);
}

Result<std::string> parse_trash_key(std::string_view key) {
  const auto segs = split(key);
  std::size_t i = 0;
  while (i < segs.size() && segs[i] != kTrashSegment) ++i;
  if (i + 1 >= segs.size()) return std::unexpected(not_in_trash_error());
  if (!valid_stamp(segs[i + 1])) return std::unexpected(not_in_trash_error());
  std::string out;
  for (std::size_t k = i + 2; k < segs.size(); ++k) {
    if (segs[k].empty()) continue;
    if (!out.empty()) out += '/';
    out += segs[k];
  }
  if (out.empty()) return std::unexpected(not_in_trash_error());
  if (key.ends_with('/')) out += '/';
  return out;
}

std::string restored_name(std::string_view path) {
  const bool folder = path.ends_with('/');
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string out(parent);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && dot + 1 != name.size()) {
    out += name.substr(0, dot);
    out += " (restored).";
    out += name.substr(dot + 1);
  } else {
    out += name;
    out += " (restored)";
  }
  if (folder) out += '/';
  return out;
}

Result<std::string> trash_item_path(const Namespace& ns, std::string_view key) {
  // The item must lie in this handle's own trash, at its top.
  const std::string root = trash_folder(ns.prefix);
  if (!key.starts_with(root)) return std::unexpected(not_in_trash_error());
  const std::string_view after_root = key.substr(root.size());
  const auto slash = after_root.find('/');
  if (slash == std::string_view::npos || !clean_relative(after_root.substr(slash + 1))) {
    return std::unexpected(not_in_trash_error());
  }
  return parse_trash_key(key);
}

namespace {

// Below this a restore streams without asking the service what it refuses.
constexpr std::uint64_t kProbeBeforeRestoreBytes = 8ull << 20;

}  // namespace

boost::asio::awaitable<Result<std::string>> restore_from_trash(const Namespace& ns, std::string key, bool as_copy) {
  auto rel = trash_item_path(ns, key);
  if (!rel) co_return std::unexpected(rel.error());
  const auto& client = ns.client;
  const bool folder = rel->ends_with('/');
  const std::string original = ns.prefix + *rel;
  const std::string copy_name = restored_name(*rel);
  std::string dest = original;
  auto taken = co_await storage::exists(original, client, folder);
  if (!taken) co_return std::unexpected(taken.error());
  if (*taken) {
    if (!as_copy) co_return std::unexpected(occupied_error(copy_name));
    dest = ns.prefix + copy_name;
    auto copy_taken = co_await storage::exists(dest, client, folder);
    if (!copy_taken) co_return std::unexpected(copy_taken.error());
    if (*copy_taken) co_return std::unexpected(occupied_error(copy_name));
  }
  auto present = co_await storage::exists(key, client, folder);
  if (!present) co_return std::unexpected(present.error());
  if (!*present) co_return std::unexpected(not_in_trash_error());

  if (folder) {
    auto made = co_await client.create_dir(dest);
    if (!made) co_return std::unexpected(made.error());
  } else if (client.capabilities().write_if_not_exists) {
    // A plain copy inside the storage replaces whatever stands at the
    // target, so the object comes back as a create-only write: one that
    // reached the target since the look above is refused, never replaced.
    auto head_op = client.head(key);
    auto head = co_await std::move(head_op);
    if (!head) co_return std::unexpected(head.error());
    // What this process found of the service (a migration probes it). An
    // object large enough that its bytes through here cost more than the
    // probe's few small requests is worth asking about; the probe's objects
    // sit beside the restored one and go again.
    std::optional<storage::CreateOnlySupport> support = client.known_create_only_support();
    if (!support && head->size >= kProbeBeforeRestoreBytes) {
      const auto slash = dest.rfind('/');
      auto probe = client.create_only_support(slash == std::string::npos ? std::string() : dest.substr(0, slash + 1));
      auto found = co_await std::move(probe);
      if (found) support = *found;  // unanswered: streamed, as before
    }
    const bool multipart = head->size > client.config().policy.multipart_copy_threshold;
    const bool copy_refused = support && (multipart ? support->complete : support->copy);
    // Where the service refuses a create-only copy, the bytes stay inside
    // it; elsewhere they come through here, written create-only.
    const auto recording = recording_uploads(ns);
    Result<void> copied;
    if (copy_refused) {
      storage::CopyOptions opts;
      opts.size = head->size;
      opts.source_etag = head->etag;
      opts.if_none_match = true;
      auto op = recording.copy_from(recording, key, dest, std::move(opts));
      copied = co_await std::move(op);
    } else {
      storage::WriteOptions opts;
      opts.content_type = head->content_type;
      opts.cache_control = head->cache_control;
      opts.content_disposition = head->content_disposition;
      opts.content_encoding = head->content_encoding;
      opts.user_metadata.assign(head->user_metadata.begin(), head->user_metadata.end());
      opts.if_none_match = true;
      auto op = pipe::copy_streamed(recording, key, recording, dest, std::move(opts));
      auto streamed = co_await std::move(op);
      if (!streamed) copied = std::unexpected(std::move(streamed.error()));
    }
    if (!copied) {
      auto now_op = storage::exists(dest, client, false);
      auto now_taken = co_await std::move(now_op);
      if (now_taken && *now_taken) co_return std::unexpected(occupied_error(copy_name));
      co_return std::unexpected(copied.error());
    }
  } else {
    // No create-only writes here: the look above is all there is.
    const auto recording = recording_uploads(ns);
    auto op = copy_object(key, dest, recording, recording, true);
    auto copied = co_await std::move(op);
    if (!copied) co_return std::unexpected(copied.error());
  }
  auto removed = co_await client.remove(key);
  if (!removed) co_return std::unexpected(removed.error());
  std::uint64_t size = 0;
  if (!folder) {
    auto meta = co_await storage::stat(client, dest);
    if (!meta) co_return std::unexpected(meta.error());
    size = meta->size;
  }
  // The other program must learn of a restore whatever the handle journals.
  auto written = record_write(ns, dest, size, std::nullopt, Journal::Always);
  auto write_recorded = co_await std::move(written);
  if (!write_recorded) co_return std::unexpected(write_recorded.error());
  std::vector<store::DeleteItem> gone{store::DeleteItem{key, folder}};
  auto deleted = record_delete(ns, std::move(gone), Journal::Always);
  auto delete_recorded = co_await std::move(deleted);
  if (!delete_recorded) co_return std::unexpected(delete_recorded.error());
  co_return dest;
}

}  // namespace orvo::objects
