/*
 * Moves the index rows of a file or a folder to a new key within one namespace, the source's last
 * character choosing between the two. Each kind does its work in one write transaction: it refuses
 * a taken destination, shifts totals from the old parent to the new one, and repoints the moved
 * entry's row. Rows touched get the namespace's current generation, and the renamed entry is
 * reported through `changes`.
 */
#include "store/move.h"

#include <algorithm>

#include "store/paths.h"
#include "store/rows.h"
#include "store/write.h"

namespace orvo::store {

namespace {

Result<void> move_file(Connection& c, std::int64_t ns, std::string_view source, std::string_view dest,
                       std::int64_t now) {
  if (dest.back() == '/') return fail("cannot move a file onto a folder");
  const Split from = split_file(source);
  const Split to = split_file(dest);
  return write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    ORVO_TRY(gen, namespace_gen(c, ns));
    ORVO_TRY(from_dir, require_dir_id(c, ns, from.parent));
    ORVO_TRY(row, object_by_name(c, from_dir, from.name, false));
    if (!row) return fail("source file is not in the index");
    DirCache cache;
    ORVO_CHECK(ensure_folder_chain(c, cache, ns, to.parent, now, gen, changes));
    ORVO_TRY(to_dir, upsert_dir(c, cache, ns, to.parent, now, gen));
    // A file and a folder of the same name are separate rows, so both kinds are looked up.
    for (bool is_dir : {false, true}) {
      ORVO_TRY(taken, object_by_name(c, to_dir, to.name, is_dir));
      if (taken) return fail("destination already exists");
    }
    // Moving a 500-byte file adds {-500, -1, 0} to the old parent and {500, 1, 0} to the new one;
    // within one folder the two cancel out.
    ORVO_CHECK(add_totals_delta(c, ns, from.parent, {-row->size, -1, 0}));
    ORVO_CHECK(add_totals_delta(c, ns, to.parent, {row->size, 1, 0}));
    ORVO_TRY(st, c.prepare("UPDATE objects SET dir = ?1, name = ?2, seen_gen = ?3 WHERE id = ?4"));
    ORVO_CHECK(st.bind_all(to_dir, to.name, gen, row->id).run());
    // The row keeps its id, so the same id is removed under the old name and added under the new
    // one.
    changes.removed.push_back(row->id);
    changes.added.push_back({to.name, row->id, to_dir});
    return {};
  });
}

Result<void> move_folder(Connection& c, std::int64_t ns, std::string_view source, std::string_view dest,
                         std::int64_t now) {
  // Both paths end in "/" here, so the prefix test matches whole segments: "a/" may not go to
  // "a/b/", but may go to "ab/".
  if (dest.back() != '/' || dest.starts_with(source)) return fail("cannot move a folder into itself");
  const auto from = split_path(source);
  if (!from) return fail("cannot move the root");
  const auto to = split_path(dest);
  if (!to) return fail("cannot move onto the root");
  return write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    ORVO_TRY(gen, namespace_gen(c, ns));
    // A folder can show up as its own row in dirs or as an entry in its parent, so the destination
    // is checked in both places.
    ORVO_TRY(existing, dir_id(c, ns, dest));
    if (existing) return fail("destination already exists");
    DirCache cache;
    ORVO_CHECK(ensure_folder_chain(c, cache, ns, to->parent, now, gen, changes));
    ORVO_TRY(to_parent, upsert_dir(c, cache, ns, to->parent, now, gen));
    for (bool is_dir : {true, false}) {
      ORVO_TRY(taken, object_by_name(c, to_parent, to->name, is_dir));
      if (taken) return fail("destination already exists");
    }
    // The rows are collected before any update, because the updates change the very paths this
    // query ranges over.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
      ORVO_TRY(st, c.prepare("SELECT id, path FROM dirs WHERE ns = ?1 AND path >= ?2 AND path < ?3"));
      st.bind_all(ns, source, prefix_end(source));
      for (;;) {
        ORVO_TRY(more, st.step());
        if (!more) break;
        rows.emplace_back(st.int64(0), std::string(st.text(1)));
      }
    }
    if (rows.empty()) return fail("source folder is not in the index");
    // Totals are looked up by path, so this has to come before the paths are rewritten.
    ORVO_TRY(totals, dir_totals(c, ns, source));
    // The folder itself counts as one: totals of 900 bytes, 4 files and 2 folders move as {900, 4,
    // 3}. Without stored totals only the folder is counted.
    TotalsDelta moved{0, 0, 1};
    if (totals) moved = {totals->bytes, totals->files, totals->folders + 1};
    ORVO_CHECK(add_totals_delta(c, ns, from->parent, {-moved.bytes, -moved.files, -moved.folders}));
    // Deepest first, so a rewritten path never meets one not yet moved.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      // Length stands in for depth, since a folder's path is longer than that of any folder above
      // it.
      if (a.second.size() != b.second.size()) return a.second.size() > b.second.size();
      return a.second > b.second;
    });
    for (const auto& [id, path] : rows) {
      ORVO_TRY(up, c.prepare("UPDATE dirs SET path = ?1, last_used = ?2, seen_gen = ?3 WHERE id = ?4"));
      // With source "a/" and dest "x/y/", "a/b/" becomes "x/y/b/", and the source row itself
      // becomes exactly dest.
      ORVO_CHECK(up.bind_all(std::string(dest) + path.substr(source.size()), now, gen, id).run());
    }
    // Objects point to their folder by id, so they need only the new generation. Their folders
    // already carry the new paths, hence the range over dest.
    ORVO_TRY(stamp, c.prepare("UPDATE objects SET seen_gen = ?1 WHERE dir IN "
                              "(SELECT id FROM dirs WHERE ns = ?2 AND path >= ?3 AND path < ?4)"));
    ORVO_CHECK(stamp.bind_all(gen, ns, dest, prefix_end(dest)).run());
    ORVO_TRY(from_parent, require_dir_id(c, ns, from->parent));
    ORVO_TRY(entry, object_by_name(c, from_parent, from->name, true));
    if (!entry) return fail("source folder has no parent entry");
    ORVO_TRY(rename, c.prepare("UPDATE objects SET dir = ?1, name = ?2, seen_gen = ?3 WHERE id = ?4"));
    ORVO_CHECK(rename.bind_all(to_parent, to->name, gen, entry->id).run());
    changes.removed.push_back(entry->id);
    changes.added.push_back({to->name, entry->id, to_parent});
    return add_totals_delta(c, ns, to->parent, moved);
  });
}

}  // namespace

Result<void> move_entries(db::Connection& c, std::int64_t ns, std::string_view source, std::string_view dest,
                          std::int64_t now) {
  // Ruling out empty strings here is what lets the code below call back() on both paths.
  if (source.empty() || dest.empty() || source == dest) return fail("source and destination must differ");
  if (source.back() == '/') return move_folder(c, ns, source, dest, now);
  return move_file(c, ns, source, dest, now);
}

}  // namespace orvo::store
