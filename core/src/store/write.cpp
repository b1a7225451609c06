/*
 * Applies file and folder writes and deletions to the dirs and objects rows, carrying the
 * difference in totals up to the root. The public entry points each open one write_transaction and
 * call the building blocks inside it. Ids added or removed are gathered in the transaction's
 * NameChanges, which flush_search_changes passes on after the commit. Whatever changes totals
 * through add_totals_delta also raises totals_stamp, which a running rebuild compares to find out
 * that its sums are stale.
 */
#include "store/write.h"

#include "store/paths.h"

namespace orvo::store {

// Adds the delta to the folder and each folder above it: for "a/b/" the rows "a/b/", "a/" and ""
// change. The stamp goes up once per call, however deep the folder is, and not at all for a zero
// delta.
Result<void> add_totals_delta(Connection& c, std::int64_t ns, std::string_view folder, const TotalsDelta& delta) {
  if (delta.zero()) return {};
  std::optional<std::string> path(std::in_place, folder);
  while (path) {
    ORVO_TRY(st, c.prepare("UPDATE dirs SET bytes = bytes + ?1, files = files + ?2, folders = folders + ?3\n"
                           "WHERE ns = ?4 AND path = ?5"));
    ORVO_CHECK(st.bind_all(delta.bytes, delta.files, delta.folders, ns, *path).run());
    if (path->empty()) break;
    path = parent_path(*path);
  }
  ORVO_TRY(stamp, c.prepare("UPDATE namespaces SET totals_stamp = totals_stamp + 1 WHERE id = ?1"));
  ORVO_CHECK(stamp.bind(1, ns).run());
  return {};
}

// Makes sure each folder on the way down has a dirs row and an entry in its parent. For "a/b/"
// that means rows "", "a/" and "a/b/", with entry "a" in "" and "b" in "a/".
Result<void> ensure_folder_chain(Connection& c, DirCache& cache, std::int64_t ns, std::string_view folder,
                                 std::int64_t now, std::int64_t gen, search::NameChanges& changes) {
  ORVO_CHECK(upsert_dir(c, cache, ns, "", now, gen));
  std::string acc;
  for (const auto& seg : folder_segments(folder)) {
    // Copied before `acc` grows, as the entry and the totals belong to the folder above.
    const std::string parent = acc;
    acc.append(seg).push_back('/');
    ORVO_TRY(parent_id, upsert_dir(c, cache, ns, parent, now, gen));
    ORVO_CHECK(upsert_dir(c, cache, ns, acc, now, gen));
    ORVO_TRY(up, upsert_object(c, parent_id, seg, true, 0, std::nullopt, gen));
    if (up.inserted_id) changes.added.push_back({seg, *up.inserted_id, parent_id});
    ORVO_CHECK(add_totals_delta(c, ns, parent, up.delta));
  }
  return {};
}

Result<void> delete_subtree(Connection& c, std::int64_t ns, std::string_view folder,
                            std::vector<std::int64_t>& removed) {
  // The ids are collected first because the query finds objects through their dirs rows, which are
  // deleted next.
  if (folder.empty()) {
    ORVO_TRY(ids, c.prepare("SELECT o.id FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1"));
    ids.bind(1, ns);
    for (;;) {
      ORVO_TRY(row, ids.step());
      if (!row) break;
      removed.push_back(ids.int64(0));
    }
    ORVO_TRY(del, c.prepare("DELETE FROM dirs WHERE ns = ?1"));
    ORVO_CHECK(del.bind(1, ns).run());
    return {};
  }
  // Read while the row still exists. A folder holding 30 bytes, 2 files and 1 folder takes {-30,
  // -2, -1} from its ancestors, and its own entry makes that -2 folders.
  ORVO_TRY(totals, dir_totals(c, ns, folder));
  TotalsDelta delta;
  if (totals) delta = {-totals->bytes, -totals->files, -totals->folders};
  const auto split = split_path(folder);
  std::optional<std::int64_t> entry_id;
  if (split) {
    ORVO_TRY(parent, dir_id(c, ns, split->parent));
    if (parent) {
      ORVO_TRY(entry, object_by_name(c, *parent, split->name, true));
      if (entry) {
        delta.folders -= 1;
        entry_id = entry->id;
      }
    }
  }
  if (!delta.zero()) {
    // A folder path always has a parent (the root at least).
    ORVO_CHECK(add_totals_delta(c, ns, split ? split->parent : std::string(), delta));
  }
  // The half-open range covers the folder's own row as well as the paths below it.
  const std::string end = prefix_end(folder);
  ORVO_TRY(ids, c.prepare("SELECT o.id FROM objects o JOIN dirs d ON d.id = o.dir\n"
                          "WHERE d.ns = ?1 AND d.path >= ?2 AND d.path < ?3"));
  ids.bind_all(ns, folder, end);
  for (;;) {
    ORVO_TRY(row, ids.step());
    if (!row) break;
    removed.push_back(ids.int64(0));
  }
  // The folder's own entry sits in the parent, outside that range, so it is reported and deleted
  // separately.
  if (entry_id) removed.push_back(*entry_id);
  ORVO_TRY(del, c.prepare("DELETE FROM dirs WHERE ns = ?1 AND path >= ?2 AND path < ?3"));
  ORVO_CHECK(del.bind_all(ns, folder, end).run());
  if (entry_id) {
    ORVO_TRY(del_entry, c.prepare("DELETE FROM objects WHERE id = ?1"));
    ORVO_CHECK(del_entry.bind(1, *entry_id).run());
  }
  return {};
}

void flush_search_changes(std::int64_t ns, search::NameChanges changes) {
  if (changes.empty()) return;
  search::apply_changes(ns, std::move(changes));
}

Result<void> upsert_entry(Connection& c, std::int64_t ns, const std::vector<WrittenFile>& files, std::int64_t now) {
  return write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    ORVO_TRY(gen, namespace_gen(c, ns));
    // Lives no longer than the transaction body, so ids cached for rows that get rolled back are
    // not reused.
    DirCache cache;
    for (const auto& f : files) {
      // Names no file: such paths are skipped without an error.
      if (f.path.empty() || f.path.back() == '/') continue;
      const Split s = split_file(f.path);
      ORVO_CHECK(ensure_folder_chain(c, cache, ns, s.parent, now, gen, changes));
      // The chain above already made this row; the call is here for its id.
      ORVO_TRY(dir, upsert_dir(c, cache, ns, s.parent, now, gen));
      ORVO_TRY(up, upsert_object(c, dir, s.name, false, stored_size(f.size), f.modified, gen));
      if (up.inserted_id) changes.added.push_back({s.name, *up.inserted_id, dir});
      ORVO_CHECK(add_totals_delta(c, ns, s.parent, up.delta));
    }
    return {};
  });
}

Result<void> upsert_entries(Connection& c, std::int64_t ns, std::string_view folder, std::int64_t now) {
  // Only a named folder ending in "/" is recorded; other input succeeds without opening a
  // transaction.
  if (folder.empty() || folder.back() != '/' || folder == "/") return {};
  return write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    ORVO_TRY(gen, namespace_gen(c, ns));
    DirCache cache;
    return ensure_folder_chain(c, cache, ns, folder, now, gen, changes);
  });
}

// Items that are not found are skipped, so deleting the same file twice succeeds. A folder may
// come without its slash: "a/b" with is_dir set is handled as "a/b/".
Result<void> delete_entries(Connection& c, std::int64_t ns, const std::vector<DeleteItem>& items) {
  return write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    for (const auto& item : items) {
      if (item.is_dir || (!item.path.empty() && item.path.back() == '/')) {
        std::string folder = item.path;
        if (folder.empty() || folder.back() != '/') folder.push_back('/');
        ORVO_CHECK(delete_subtree(c, ns, folder, changes.removed));
        continue;
      }
      if (item.path.empty()) continue;
      const Split s = split_file(item.path);
      ORVO_TRY(dir, dir_id(c, ns, s.parent));
      if (!dir) continue;
      ORVO_TRY(obj, object_by_name(c, *dir, s.name, false));
      if (!obj) continue;
      ORVO_TRY(del, c.prepare("DELETE FROM objects WHERE id = ?1"));
      ORVO_CHECK(del.bind(1, obj->id).run());
      changes.removed.push_back(obj->id);
      ORVO_CHECK(add_totals_delta(c, ns, s.parent, TotalsDelta{-obj->size, -1, 0}));
    }
    return {};
  });
}

}  // namespace orvo::store
