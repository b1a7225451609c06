/*
 * Merges a folder's fresh listing into the rows stored for it, and reads a stored listing back
 * with its totals. Saving is one write transaction: the folder's row and its parents are put in
 * place, the stored rows are compared with the listing, and only then are rows changed and the net
 * difference added to the totals. The folder's listed_at is set last, and reading answers nothing
 * while it is null.
 */
#include "store/listing.h"

#include <algorithm>
#include <cstdint>

#include "log/log.h"
#include "store/paths.h"
#include "store/rows.h"
#include "store/totals.h"
#include "store/write.h"

namespace orvo::store {

void trace_saved_listing(std::string_view folder, const ListingCounts& n) {
  if (!log::list_trace_on()) return;
  log::trace("orvo::store", "save_listing {}: inserted={} updated={} deleted={} unchanged={}", one_line(folder),
             n.inserted, n.updated, n.deleted, n.unchanged);
}

// The row stays from begin_index_run until finish_index_run deletes it, so an interrupted run
// waiting to be resumed counts too.
Result<bool> has_index_run(Connection& c, std::int64_t ns) {
  ORVO_TRY(st, c.prepare("SELECT EXISTS(SELECT 1 FROM index_runs WHERE ns = ?1)"));
  st.bind(1, ns);
  ORVO_TRY(row, st.step());
  return row && st.int64(0) != 0;
}

Result<ListingCounts> save_listing(Connection& c, std::int64_t ns, std::string_view folder,
                                   const std::vector<Entry>& entries, std::int64_t now) {
  ListingCounts counts;
  // Above the limit nothing is written: rows stored earlier and their listed_at stay as they were,
  // and the counts come back as zeros.
  if (entries.size() > kMaxCachedListing) {
    trace_saved_listing(folder, counts);
    return counts;
  }
  auto r = write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    ORVO_TRY(gen, namespace_gen(c, ns));
    DirCache cache;
    ORVO_CHECK(ensure_folder_chain(c, cache, ns, folder, now, gen, changes));
    // A new row starts with listed_at null. An existing one keeps its listed_at and seen_gen here;
    // both are stamped by the last statement of the save.
    ORVO_TRY(up, c.prepare("INSERT INTO dirs (ns, path, listed_at, last_used, seen_gen)\n"
                           "VALUES (?1, ?2, NULL, ?3, ?4)\n"
                           "ON CONFLICT(ns, path) DO UPDATE SET last_used = excluded.last_used"));
    ORVO_CHECK(up.bind_all(ns, folder, now, gen).run());
    ORVO_TRY(dir_row, dir_id(c, ns, folder));
    if (!dir_row) return std::unexpected(CoreError("reading the directory id", CoreError("query returned no rows")));
    const std::int64_t dir = *dir_row;

    // The stored rows come in (name, is_dir) order from the folder's unique
    // index, so the listing is walked in that order beside them: no copy of a
    // stored name or ETag is made for an entry that is still there.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Must agree with the ORDER BY of the query below, where a file (is_dir 0) comes before a
    // folder of the same name. Otherwise the walk would pass over a match, then delete the row and
    // insert it again.
    const auto before = [&](std::size_t a, std::size_t b) {
      const auto& x = entries[a];
      const auto& y = entries[b];
      const int cmp = std::string_view(x.name).compare(y.name);
      return cmp < 0 || (cmp == 0 && !x.is_dir && y.is_dir);
    };
    if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);

    enum class Act : std::uint8_t { Insert, Update, Keep };
    struct Plan {
      Act act = Act::Insert;
      std::int64_t id = 0;
      std::int64_t old_size = 0;
    };
    struct Gone {
      std::int64_t id;
      std::int64_t size;
      std::string dir_name;  // set for a folder only
      bool is_dir;
    };
    // Entries the walk finds no row for stay Insert, also those after the last stored row. The
    // listing must hold each (name, is_dir) once, as a repeat would stay Insert too and hit the
    // unique index.
    std::vector<Plan> plan(entries.size());
    std::vector<Gone> gone;
    {
      ORVO_TRY(st, c.prepare("SELECT id, name, is_dir, size, modified, etag FROM objects WHERE dir = ?1\n"
                             "ORDER BY name, is_dir"));
      st.bind(1, dir);
      // Stored files a, c, d against listed files a, b, d: a matches; at row c the walk passes b,
      // which stays Insert, and stops at d, so c is gone; row d then matches d.
      std::size_t k = 0;
      for (;;) {
        ORVO_TRY(row, st.step());
        if (!row) break;
        const std::string_view name = st.text(1);
        const bool is_dir = st.int64(2) != 0;
        // Listing entries ordered before this row are new.
        int cmp = 0;
        while (k < order.size()) {
          const auto& e = entries[order[k]];
          cmp = std::string_view(e.name).compare(name);
          // The kind is part of the match: a file replaced by a folder of the same name is one row
          // gone and one inserted, not an update.
          if (cmp == 0) cmp = static_cast<int>(e.is_dir) - static_cast<int>(is_dir);
          if (cmp >= 0) break;
          ++k;
        }
        // cmp starts at 0 for each row, so once the listing is used up only the check on k keeps a
        // leftover row from passing as a match.
        if (k < order.size() && cmp == 0) {
          const auto& e = entries[order[k]];
          Plan& p = plan[order[k]];
          p.id = st.int64(0);
          p.old_size = st.int64(3);
          const bool same_etag = e.etag ? (st.is_text(5) && st.text(5) == *e.etag) : st.is_null(5);
          p.act = p.old_size == stored_size(e.size) && st.opt_int64(4) == e.modified && same_etag ? Act::Keep
                                                                                                  : Act::Update;
          ++k;
          continue;
        }
        gone.push_back(Gone{st.int64(0), st.int64(3), is_dir ? std::string(name) : std::string(), is_dir});
      }
    }

    TotalsDelta total;
    // Taken from the cache once for the whole folder.
    ORVO_TRY(ins, c.prepare("INSERT INTO objects (dir, name, is_dir, size, modified, etag, seen_gen)\n"
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    ORVO_TRY(upd, c.prepare("UPDATE objects SET size = ?1, modified = ?2, etag = ?3, seen_gen = ?4 WHERE id = ?5"));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      const Plan& p = plan[i];
      const std::int64_t size = stored_size(e.size);
      switch (p.act) {
        case Act::Keep:
          ++counts.unchanged;
          break;
        case Act::Update:
          upd.reset();
          ORVO_CHECK(upd.bind_all(size, e.modified, e.etag, gen, p.id).run());
          // Only the change counts: a file going from 100 to 150 bytes adds 50.
          if (!e.is_dir) total.bytes = sat_add(total.bytes, sat_add(size, -p.old_size));
          ++counts.updated;
          break;
        case Act::Insert:
          ins.reset();
          ORVO_CHECK(ins.bind_all(dir, e.name, e.is_dir, size, e.modified, e.etag, gen).run());
          // The rowid has to be read before the next insert on this connection replaces it.
          changes.added.push_back({e.name, c.last_insert_rowid(), dir});
          if (e.is_dir) {
            total.folders += 1;
          } else {
            total.bytes = sat_add(total.bytes, size);
            total.files += 1;
          }
          ++counts.inserted;
          break;
      }
    }

    counts.deleted = gone.size();
    for (const auto& old : gone) {
      if (old.is_dir) {
        // A folder takes its stored branch with it, so it is removed by path and not by the single
        // row; `total` is left alone here.
        ORVO_CHECK(delete_subtree(c, ns, child_path(folder, old.dir_name, true), changes.removed));
        continue;
      }
      total.bytes = sat_add(total.bytes, -old.size);
      total.files -= 1;
      ORVO_TRY(del, c.prepare("DELETE FROM objects WHERE id = ?1"));
      ORVO_CHECK(del.bind(1, old.id).run());
      changes.removed.push_back(old.id);
    }
    // Applied once, as a net: one new file of 30 bytes and one gone of 10 give files 0 and bytes
    // +20.
    ORVO_CHECK(add_totals_delta(c, ns, folder, total));

    // Subfolders get a row with listed_at null, so cached_listing has no answer for them until
    // they are listed themselves. One already there keeps its listed_at.
    for (const auto& e : entries) {
      if (!e.is_dir) continue;
      ORVO_TRY(child, c.prepare("INSERT INTO dirs (ns, path, listed_at, last_used, seen_gen)\n"
                                "VALUES (?1, ?2, NULL, ?3, ?4)\n"
                                "ON CONFLICT(ns, path) DO NOTHING"));
      ORVO_CHECK(child.bind_all(ns, child_path(folder, e.name, true), now, gen).run());
    }

    // finish_index_run deletes entries and folders whose seen_gen is below the run's. Kept entries
    // were not written above and may carry an older stamp, so they and the subfolder rows are
    // raised here; otherwise the sweep could remove what this listing has just confirmed.
    ORVO_TRY(running, has_index_run(c, ns));
    if (running) {
      ORVO_TRY(objs, c.prepare("UPDATE objects SET seen_gen = ?1 WHERE dir = ?2 AND seen_gen < ?1"));
      ORVO_CHECK(objs.bind_all(gen, dir).run());
      ORVO_TRY(subs, c.prepare("UPDATE dirs SET seen_gen = ?1\n"
                               "WHERE ns = ?2 AND seen_gen < ?1\n"
                               "AND path IN (SELECT ?3 || name || '/' FROM objects WHERE dir = ?4 AND is_dir = 1)"));
      ORVO_CHECK(subs.bind_all(gen, ns, folder, dir).run());
    }
    ORVO_TRY(mark, c.prepare("UPDATE dirs SET listed_at = ?1, last_used = ?1, seen_gen = ?2 WHERE id = ?3"));
    ORVO_CHECK(mark.bind_all(now, gen, dir).run());
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  trace_saved_listing(folder, counts);
  return counts;
}

Result<std::optional<CachedListing>> cached_listing(Connection& c, std::int64_t ns, std::string_view folder) {
  // One snapshot for the folder row, its entries and its totals.
  ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Deferred));
  ORVO_TRY(st, c.prepare("SELECT id, listed_at FROM dirs WHERE ns = ?1 AND path = ?2"));
  st.bind_all(ns, folder);
  ORVO_TRY(row, st.step());
  // An empty optional means the folder was not listed yet; a folder listed as empty has listed_at
  // set and gives a listing without entries.
  if (!row || st.is_null(1)) return std::optional<CachedListing>();
  CachedListing out;
  out.listed_at = st.int64(1);
  ORVO_TRY(entries, stored_entries(c, st.int64(0), folder));
  out.entries = std::move(entries);
  ORVO_TRY(totals, folder_totals(c, ns, folder, {}));
  out.totals = std::move(totals);
  ORVO_CHECK(tx.commit());
  return std::optional<CachedListing>(std::move(out));
}

Result<std::vector<Entry>> stored_entries(Connection& c, std::int64_t dir, std::string_view folder) {
  std::vector<Entry> out;
  // Updated rows keep their id, and so their place in this order.
  ORVO_TRY(objs, c.prepare("SELECT name, is_dir, size, modified, etag FROM objects WHERE dir = ?1 ORDER BY id"));
  objs.bind(1, dir);
  for (;;) {
    ORVO_TRY(more, objs.step());
    if (!more) break;
    Entry e;
    e.name = std::string(objs.text(0));
    e.is_dir = objs.int64(1) != 0;
    const std::int64_t size = objs.int64(2);
    // A negative size would turn into a huge number in the unsigned cast.
    e.size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    e.modified = objs.opt_int64(3);
    e.etag = objs.opt_text(4);
    e.path = child_path(folder, e.name, e.is_dir);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace orvo::store
