/*
 * Walks everything below a folder and hands the entries to ops::list_indexed, which forms the
 * page. scan_live asks the index first when it may, and falls through to a recursive storage
 * listing when the index gives no batch. The live way gathers the whole listing before it pages,
 * so each further page lists again. folder_keys runs the same kind of listing but returns bare
 * keys and stops as soon as it knows the limit is exceeded.
 */
#include "workspace/scan.h"

#include <map>
#include <utility>

#include "listing/walker.h"
#include "storage/client.h"
#include "store/paths.h"
#include "store/query.h"
#include "workspace/error.h"
#include "workspace/list.h"

namespace orvo::workspace::scan {

// Cursors are workspace paths but the index query continues from a storage key, so the cursor is
// translated through this mount. One that does not parse is an error, never a silent restart from
// the beginning.
Result<std::optional<std::string>> scan_root_key(const std::optional<std::string>& cursor, const Mount& mount) {
  if (!cursor) return std::optional<std::string>();
  auto parsed = path::parse(*cursor);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto key = path::storage_key(mount, *parsed);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string>(std::move(*key));
}

boost::asio::awaitable<Result<ListPage>> scan_live(const WorkspaceFs& fs, ParsedPath folder,
                                                   std::optional<std::string> cursor, std::size_t limit, bool live) {
  auto resolved = resolve_for_access(fs, folder, false, false);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  if (limit == 0) co_return orvo::fail("limit must be positive");
  const Mount& mount = *resolved->mount;
  std::string folder_key = store::folder_key(resolved->key);

  if (!live && fs.db) {
    auto after = scan_root_key(cursor, mount);
    if (!after) co_return std::unexpected(std::move(after.error()));
    auto reply = fs.db.submit_read([ns_key = storage_identity(mount), folder_key, after = std::move(*after),
                                    limit](db::Connection& c) { return store::db_list_folder(c, ns_key, folder_key, after, limit, objects::kTrashSegment); });
    auto batch = co_await reply.result();
    if (!batch) co_return std::unexpected(std::move(batch.error()));
    // No batch is not the same as an empty folder: it falls through to the live listing below,
    // while a batch without entries still goes to the page step as an index result.
    if (*batch) {
      std::optional<std::int64_t> age;
      if ((*batch)->indexed_at) age = store::age_since(*(*batch)->indexed_at, store::now_seconds());
      std::vector<Entry> entries = std::move((*batch)->entries);
      co_return co_await ops::list_indexed(fs, mount, std::move(folder_key), std::move(entries), ListSource::Index,
                                           age, std::move(cursor), limit);
    }
  }

  // Keyed by storage key, so the entries reach the page step in byte order whatever order the
  // storage lists in, and a key listed twice leaves one entry.
  std::map<std::string, Entry> found;
  storage::ListOptions opts;
  opts.path = folder_key.empty() ? std::string("/") : folder_key;
  opts.recursive = true;
  storage::Lister lister = resolved->client.list(std::move(opts));
  std::int32_t items = 0;
  for (;;) {
    std::optional<Result<storage::ListedItem>> item = co_await lister.next();
    if (!item) break;
    // Counted before the item is looked at: the 100001st ends the scan with LimitReached, even if
    // it is trash, rather than passing off a cut listing as complete.
    if (++items > kLiveScanCap) co_return fail(VfsError::Kind::LimitReached);
    if (!*item) co_return std::unexpected(std::move(item->error()));
    const std::string key = (*item)->path;
    if (objects::has_trash_segment(key) || key == folder_key) continue;
    auto wp = path::workspace_path(mount, key);
    if (!wp) {
      // A key the workspace cannot name ("a//b") is left out, counted by
      // the page step, and does not stop the scan.
      found.insert_or_assign(key, listing::entry_from_listing(std::move(**item)));
      continue;
    }
    // Whole workspace paths are compared, and `<=` drops the cursor's own entry, which the
    // previous page ended with.
    if (cursor && "/" + wp->mount + "/" + wp->rest <= *cursor) continue;
    Entry e = listing::entry_from_listing(std::move(**item));
    found.insert_or_assign(key, std::move(e));
  }
  std::vector<Entry> entries;
  entries.reserve(found.size());
  for (auto& kv : found) entries.push_back(std::move(kv.second));
  co_return co_await ops::list_indexed(fs, mount, std::move(folder_key), std::move(entries), ListSource::Live,
                                       std::nullopt, std::move(cursor), limit);
}

boost::asio::awaitable<Result<FolderKeys>> folder_keys(const WorkspaceFs& fs, ParsedPath folder, std::size_t limit) {
  auto resolved = resolve_for_access(fs, folder, false, false);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  const std::string folder_key = store::folder_key(resolved->key);
  storage::ListOptions opts;
  opts.path = folder_key.empty() ? std::string("/") : folder_key;
  opts.recursive = true;
  storage::Lister lister = resolved->client.list(std::move(opts));
  FolderKeys out;
  std::int32_t items = 0;
  for (;;) {
    std::optional<Result<storage::ListedItem>> item = co_await lister.next();
    if (!item) break;
    if (++items > kLiveScanCap) co_return fail(VfsError::Kind::LimitReached);
    if (!*item) co_return std::unexpected(std::move(item->error()));
    std::string key = std::move((*item)->path);
    if (objects::has_trash_segment(key) || key == folder_key) continue;
    // One wanted key beyond `limit` has to be seen before `more` is set. With limit 2 and keys a,
    // b, c the flag is raised on c; with only a and b the listing ends and it stays false. Trash
    // and the marker are skipped above, so they never raise it.
    if (out.keys.size() == limit) {
      out.more = true;
      break;
    }
    out.keys.push_back(std::move(key));
  }
  co_return out;
}

}  // namespace orvo::workspace::scan
