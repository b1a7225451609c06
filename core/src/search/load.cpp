/*
 * Reads the names of one namespace into a fresh NameIndex: a count sizes the buffers, then a
 * second query streams the rows into push_name, which folds them. load_names needs a connection;
 * the blocking variant submits it as a read job and waits, and begin_load wraps that variant in
 * the loader which a slot calls for its reloads.
 */
#include "search/load.h"

#include <memory>

#include "search/fold.h"
#include "search/registry.h"

namespace orvo::search {

namespace {

constexpr std::uint64_t kProgressStep = 4096;
// A count of 1,000,000 reserves 64,000,000 bytes; names that are longer on average merely make the
// vector grow.
constexpr std::size_t kNameReserve = 64;  // bytes of address space per name

CoreError bad_column(const char* what) { return CoreError(std::string("unexpected value in column ") + what); }

}  // namespace

Result<NameIndex> load_names(db::Connection& c, std::int64_t namespace_id, std::atomic<std::uint64_t>& progress) {
  std::int64_t count = 0;
  {
    auto st = c.prepare("SELECT COUNT(*) FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1");
    if (!st) return fail(st.error().context("counting names"));
    st->bind(1, namespace_id);
    auto row = st->step();
    if (!row) return fail(row.error().context("counting names"));
    if (!*row) return fail(CoreError("no row").context("counting names"));
    if (!st->is_integer(0)) return fail(bad_column("COUNT(*)").context("counting names"));
    count = st->int64(0);
  }

  NameIndex index;
  // The count is a size hint only: the loop below reads until the rows end, and the vectors grow
  // if there are more.
  const auto entries = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  index.offsets.reserve(entries);
  index.ids.reserve(entries);
  index.dirs.reserve(entries);
  // Address space for the names, not memory: pages are resident only once
  // written, while growing by doubling would write every name twice or more,
  // and first writes to fresh pages are what a load of millions spends its
  // time on.
  index.names.reserve(entries * kNameReserve);

  auto st = c.prepare("SELECT o.id, o.dir, o.name FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1");
  if (!st) return fail(st.error());
  st->bind(1, namespace_id);
  std::uint64_t rows = 0;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (!st->is_integer(0)) return fail(bad_column("objects.id"));
    if (!st->is_integer(1)) return fail(bad_column("objects.dir"));
    if (st->is_null(2)) return fail(bad_column("objects.name"));
    const std::int64_t dir = st->int64(1);
    if (dir_fits(dir)) index.push_name(st->int64(0), static_cast<std::uint32_t>(dir), st->text(2));
    // For 10,000 rows this stores 4096 and 8192; the store after the loop adds 10,000.
    if (++rows % kProgressStep == 0) progress.store(rows);
  }
  progress.store(rows);
  return index;
}

Result<NameIndex> load_names_blocking(const db::Database& database, std::int64_t namespace_id,
                                      std::atomic<std::uint64_t>& progress) {
  // Capturing `progress` by reference holds because wait() keeps the caller here until the job has
  // answered.
  auto reply = database.submit_read(
      [namespace_id, &progress](db::Connection& c) { return load_names(c, namespace_id, progress); });
  return reply.wait();
}

void begin_load(std::int64_t namespace_id, db::Database database, std::uint64_t generation) {
  begin_load(
      namespace_id,
      [database = std::move(database)](std::int64_t ns) {
        // Reloads report to nobody, so the counter is a local that lives as long as the blocking
        // call.
        std::atomic<std::uint64_t> unread{0};
        return load_names_blocking(database, ns, unread);
      },
      generation);
}

}  // namespace orvo::search
