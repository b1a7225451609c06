#include "vfs/trash.h"

#include <atomic>
#include <chrono>

#include "vfs/copy.h"

namespace orvo::vfs::ops {

namespace {

// The last stamp handed out in this process; every keep (writes and delete
// jobs alike) draws from it.
std::atomic<std::uint64_t> last_stamp{0};

}  // namespace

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

Result<std::string> trash_key(const Mount& mount, std::string_view key, std::uint64_t stamp) {
  const std::string prefix = path::dir_prefix(mount.prefix);
  if (!key.starts_with(prefix)) return orvo::fail("outside prefix");
  std::string out = prefix;
  out += kTrashSegment;
  out += '/';
  out += std::to_string(stamp);
  out += '/';
  out += key.substr(prefix.size());
  return out;
}

boost::asio::awaitable<Result<std::string>> keep_in_trash(const Mount& mount, storage::StorageClient client,
                                                          std::string key) {
  // Checked before a stamp is drawn: a refused key uses none up.
  if (!key.starts_with(path::dir_prefix(mount.prefix))) co_return orvo::fail("outside prefix");
  auto stamp = next_trash_stamp();
  if (!stamp) co_return std::unexpected(stamp.error());
  auto dest = trash_key(mount, key, *stamp);
  if (!dest) co_return std::unexpected(dest.error());
  if (key.ends_with('/')) {
    auto made = co_await client.create_dir(*dest);
    if (!made) co_return std::unexpected(made.error());
  } else {
    auto op = jobs::copy_object(key, *dest, client, client, true);
    auto copied = co_await std::move(op);
    if (!copied) co_return std::unexpected(copied.error());
  }
  co_return std::move(*dest);
}

}  // namespace orvo::vfs::ops
