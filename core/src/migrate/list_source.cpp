/*
 * Lists the source of a stored job again and upserts what it finds into the job's object rows.
 * list_source loads the job and takes its roots one after another: an object root is looked up
 * directly, a folder root is walked and written in batches. Each batch goes through record to one
 * write job and is awaited before more entries are taken. The job's counters are recounted once,
 * after the last root.
 */
#include "migrate/list_source.h"

#include <algorithm>
#include <optional>

#include "listing/live.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/load.h"
#include "migrate/read.h"
#include "platform/clock.h"
#include "storage/objects.h"

namespace orvo::db_jobs {

db::Reply<std::uint64_t> migration_upsert_objects(const db::Database& db, std::int64_t id,
                                                  std::vector<migrate::ListedObject> objects) {
  // The objects are moved into the job because it runs later on the writer thread. One transaction
  // covers the whole batch, so its rows share a single commit.
  return db.submit_write([id, objects = std::move(objects)](db::Connection& c) -> Result<std::uint64_t> {
    ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Immediate));
    std::uint64_t marked = 0;
    for (const auto& o : objects) {
      auto r = migrate::store::upsert_listed_object(c, id, o);
      if (!r) {
        // The objects before the failing one stay, as one job each would
        // have left them.
        (void)tx.commit();
        // The caller gets the error without a count, although earlier rows of the batch may have
        // been stored.
        return fail(std::move(r.error()));
      }
      if (*r) ++marked;
    }
    ORVO_CHECK(tx.commit());
    return marked;
  });
}

}  // namespace orvo::db_jobs

namespace orvo::migrate {

namespace {

bool is_object_root(std::string_view root) { return !root.empty() && root.back() != '/'; }

// The coroutine keeps only a reference to `db`, so the caller's handle must live until the result
// is awaited; list_source passes its own parameter.
boost::asio::awaitable<Result<std::uint64_t>> record(const db::Database& db, std::int64_t id,
                                                     std::vector<ListedObject> objects) {
  auto writing = db_jobs::migration_upsert_objects(db, id, std::move(objects));
  co_return co_await writing.result();
}

}  // namespace

std::optional<ListedObject> listed_from_entry(std::string_view root, const Entry& entry) {
  std::optional<std::string> key = entry_object_key(root, entry);
  if (!key) return std::nullopt;
  ListedObject o;
  // A key ending in "/" is listed with its bytes, as any object.
  o.size = entry.size;
  o.key = std::move(*key);
  // An entry without an ETag leaves source_etag unset.
  if (entry.etag) o.source_etag = storage::strip_etag_quotes(*entry.etag);
  o.source_mtime = entry.modified;
  return o;
}

boost::asio::awaitable<Result<std::uint64_t>> list_source(db::Database db, std::int64_t id,
                                                          storage::StorageClient source) {
  auto loading = load_job(db, id);
  Result<Job> job = co_await std::move(loading);
  if (!job) co_return std::unexpected(std::move(job.error()));

  std::uint64_t marked = 0;
  for (const std::string& root : source_roots(*job)) {
    if (is_object_root(root)) {
      auto stating = stat_listed_object(source, root);
      auto listed = co_await std::move(stating);
      if (!listed) co_return std::unexpected(std::move(listed.error()));
      // An object item with nothing to list is passed over, and the next root goes on.
      if (!*listed) continue;
      std::vector<ListedObject> one;
      one.push_back(std::move(**listed));
      auto writing = record(db, id, std::move(one));
      auto n = co_await std::move(writing);
      if (!n) co_return std::unexpected(std::move(n.error()));
      marked += *n;
      continue;
    }

    const std::optional<std::string> own = own_copies_prefix(*job, root);
    listing::ListingReceiver walk = listing::spawn_sized_walk(source, listing_root(root));
    std::vector<ListedObject> batch;
    for (;;) {
      auto receiving = walk.next();
      std::optional<listing::Batch> entries = co_await std::move(receiving);
      if (!entries) break;
      // An error ends the listing at once: batches already written stay, but the recount below is
      // not reached.
      if (!*entries) co_return std::unexpected(std::move(entries->error()));
      for (const Entry& e : **entries) {
        std::optional<ListedObject> o = listed_from_entry(root, e);
        if (!o) continue;
        // The job's own copies under a target inside this root.
        if (own && o->key.starts_with(*own)) continue;
        batch.push_back(std::move(*o));
        // exchange hands over the full batch and leaves an empty one to fill.
        if (batch.size() == kListedBatch) {
          auto writing = record(db, id, std::exchange(batch, {}));
          auto n = co_await std::move(writing);
          if (!n) co_return std::unexpected(std::move(n.error()));
          marked += *n;
        }
      }
      // The remainder is written before the next receive, so the batch is empty whenever the walk
      // ends and nothing is left to flush after the loop. Twice kListedBatch plus 3 kept entries
      // make two full writes and one of 3.
      if (!batch.empty()) {
        auto writing = record(db, id, std::exchange(batch, {}));
        auto n = co_await std::move(writing);
        if (!n) co_return std::unexpected(std::move(n.error()));
        marked += *n;
      }
    }
  }

  auto recounting = db_jobs::migration_counters(db, id, platform::unix_seconds());
  if (auto r = co_await recounting.result(); !r) co_return std::unexpected(std::move(r.error()));
  // This is the number of rows inserted or put back to "pending", not of all objects listed.
  co_return marked;
}

}  // namespace orvo::migrate
