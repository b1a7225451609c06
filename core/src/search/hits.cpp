/*
 * Two database reads for search: which directories lie in a folder, and the full rows for a list
 * of hit ids. The first answers with a mask indexed by directory id, so testing a directory is one
 * array lookup. The second restores the order of the ids it was given. Either one returns an
 * error, not a partial result, when a statement fails or a checked column is not an integer.
 */
#include "search/hits.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace orvo::search {

Result<ScopeMask> dir_ids_in_scope(db::Connection& c, std::int64_t namespace_id, std::string_view folder_path) {
  Result<db::Statement> st = folder_path.empty()
                                 ? c.prepare("SELECT id FROM dirs WHERE ns = ?1")
                                 : c.prepare("SELECT id FROM dirs WHERE ns = ?1 AND path >= ?2 AND path < ?3");
  if (!st) return fail(st.error());
  st->bind(1, namespace_id);
  std::string upper;
  if (!folder_path.empty()) {
    // '0' follows '/': [path, path with its last '/' as '0') is the folder and
    // everything below it.
    upper.assign(folder_path);
    // The folder "a/b/" gives the bound "a/b0": "a/b/c/" sorts below it and is taken, "a/bc/"
    // sorts above and is not.
    if (upper.back() == '/')
      upper.back() = '0';
    else
      upper.push_back('0');
    st->bind(2, folder_path);
    st->bind(3, upper);
  }
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (!st->is_integer(0)) return fail("unexpected value in column dirs.id");
    ids.push_back(st->int64(0));
  }
  std::int64_t top = 0;
  for (std::int64_t id : ids) top = std::max(top, id);
  // The mask reaches just to the largest id found: ids 2 and 5 give six entries with 1 at 2 and 5.
  // With no ids it is a single 0. Check an id against the size before indexing.
  ScopeMask mask(static_cast<std::size_t>(top) + 1, 0);
  for (std::int64_t id : ids)
    if (id >= 0) mask[static_cast<std::size_t>(id)] = 1;
  return mask;
}

Result<std::vector<SearchRow>> load_hits(db::Connection& c, const std::vector<std::int64_t>& ids) {
  std::vector<SearchRow> out;
  if (ids.empty()) return out;
  // One statement text for any number of ids: the ids travel as one bound
  // JSON array, so the statement is prepared once and stays cached.
  auto st = c.prepare(
      "SELECT o.id, o.name, o.is_dir, o.size, o.modified, d.path\n"
      "         FROM objects o JOIN dirs d ON d.id = o.dir WHERE o.id IN (SELECT value FROM json_each(?1))");
  if (!st) return fail(st.error());
  st->bind(1, fmt::format("[{}]", fmt::join(ids, ",")));
  std::unordered_map<std::int64_t, SearchRow> rows;
  rows.reserve(ids.size());
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (!st->is_integer(0) || !st->is_integer(2) || !st->is_integer(3)) return fail("unexpected value in objects");
    SearchRow r;
    r.name = std::string(st->text(1));
    r.is_dir = st->int64(2) != 0;
    // A negative size becomes 0; cast directly, -1 would turn into the largest 64-bit number.
    r.size = static_cast<std::uint64_t>(std::max<std::int64_t>(st->int64(3), 0));
    r.modified = st->opt_int64(4);
    r.path = std::string(st->text(5));
    r.id = st->int64(0);
    rows.emplace(st->int64(0), std::move(r));
  }
  out.reserve(rows.size());
  // SQL promises no row order here, so the order of `ids` is rebuilt. Ids without a row are left
  // out, and since extract() removes the entry, a repeated id yields its row once, at its first
  // place.
  for (std::int64_t id : ids) {
    auto node = rows.extract(id);
    if (!node.empty()) out.push_back(std::move(node.mapped()));
  }
  return out;
}

}  // namespace orvo::search
