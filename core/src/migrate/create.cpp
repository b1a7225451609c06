/*
 * Creates migration jobs from a plain prefix, a list of picked items or a text with one item per
 * line, and saves changed options. All forms of creation end in create_job, which refuses bad
 * prices and overlapping places before it writes anything. It then inserts the row and files the
 * credentials under the row's id, so the row must come first. If the credentials can't be stored,
 * the row is deleted again, and the caller gets an error instead of an id.
 */
#include "migrate/create.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "migrate/credentials.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "platform/clock.h"
#include "runtime/runtime.h"
#include "text/text.h"

namespace orvo::migrate {

namespace {

// Zero is a valid price. The finite test is needed for infinity, which would pass `v >= 0`; NaN
// fails both tests.
bool price_ok(double v) { return std::isfinite(v) && v >= 0; }

Result<void> check_prices(const Options& options) {
  if (!price_ok(options.rates.egress_per_gb) || !price_ok(options.rates.requests_per_thousand)) {
    return fail(std::string(kBadPrice), ErrorKind::InvalidInput);
  }
  return {};
}

// Both sides, on the blocking pool: a Secret Service call can wait on an
// unlock prompt.
Result<void> put_both(std::int64_t id, const profiles::Profile& source, const profiles::Profile& target) {
  // The source goes first, and its failure returns at once, so the target's keys are then not
  // attempted.
  ORVO_CHECK(put_job_keys(id, Side::source, source));
  return put_job_keys(id, Side::target, target);
}

db::Reply<void> delete_row(const db::Database& db, std::int64_t id) {
  return db.submit_write([id](db::Connection& c) -> Result<void> {
    ORVO_TRY(stmt, c.prepare("DELETE FROM migrations WHERE id = ?1"));
    stmt.bind(1, id);
    ORVO_CHECK(stmt.run());
    return {};
  });
}

}  // namespace

boost::asio::awaitable<Result<std::int64_t>> create_job(db::Database db, profiles::Profile source,
                                                        profiles::Profile target, std::string source_prefix,
                                                        std::string source_base, std::string source_items,
                                                        std::string target_prefix, Options options) {
  if (auto prices = check_prices(options); !prices) co_return Result<std::int64_t>(fail(std::move(prices.error())));

  store::NewJob row;
  row.source_namespace = profiles::storage_identity(source);
  row.target_namespace = profiles::storage_identity(target);
  row.target_prefix = normalize_prefix(target_prefix);
  const bool selection = !source_items.empty();
  // A selection is compared by its base folder, a prefix job by its prefix exactly as passed in;
  // create_prefix_job has normalized it by then.
  const std::string source_location = selection ? normalize_prefix(source_base) : source_prefix;
  const bool same_identity = row.source_namespace == row.target_namespace && source_location == row.target_prefix;
  // One bucket under two roots, or reached through two spellings of its
  // endpoint, has two identities but is one place. The comparison may ask
  // the resolver: on the blocking pool.
  auto placing = runtime::run_blocking([&]() -> std::optional<std::string_view> {
    // Equal identities settle the matter without same_location, and so without the resolver. The
    // lambda holds references to the parameters and to `row`, so the moves out of them must stay
    // below the await.
    if (same_identity || same_location(source, source_location, target, row.target_prefix)) return kSameLocation;
    if (selection) {
      auto items = items_from_json(source_items);
      if (items && target_is_selected_folder(source, *items, target, row.target_prefix)) {
        return kTargetIsSelectedFolder;
      }
    }
    return std::nullopt;
  });
  // Two layers of optional: the outer one is empty when the task was dropped, the inner one when
  // nothing speaks against the places. A value in the inner one is the refusal text.
  std::optional<std::optional<std::string_view>> placed = co_await std::move(placing);
  if (!placed) co_return Result<std::int64_t>(fail("the location check was dropped"));
  if (*placed) co_return Result<std::int64_t>(fail(std::string(**placed), ErrorKind::InvalidInput));
  row.source_prefix = std::move(source_prefix);
  row.source_base = std::move(source_base);
  row.source_items = std::move(source_items);
  row.source_profile = profile_to_json(source);
  row.target_profile = profile_to_json(target);
  row.options = options.to_json();

  auto inserting = db_jobs::migration_insert(db, std::move(row), platform::unix_seconds());
  Result<std::int64_t> id = co_await inserting.result();
  if (!id) co_return id;

  // The lambda takes both profiles over, so everything needed from them, such as the JSON in the
  // row, must be read before this point.
  auto storing = runtime::run_blocking(
      [id = *id, source = std::move(source), target = std::move(target)] { return put_both(id, source, target); });
  std::optional<Result<void>> stored = co_await std::move(storing);
  if (stored && *stored) co_return id;

  CoreError cause = stored ? std::move(stored->error()) : CoreError("the credential write was dropped");
  // The keys are never kept inline instead: a job without its entries
  // would not load, so it must not exist.
  auto removing = delete_row(db, *id);
  // When the delete fails too, the error still carries the storage failure as its cause, and the
  // added context names the row that stayed behind.
  if (Result<void> removed = co_await removing.result(); !removed) {
    co_return Result<std::int64_t>(fail(CoreError("storing the job's keys", std::move(cause))
                                            .context("removing migration " + std::to_string(*id))));
  }
  co_return Result<std::int64_t>(fail(CoreError("storing the job's keys", std::move(cause))));
}

boost::asio::awaitable<Result<std::int64_t>> create_job_from_selection(db::Database db, profiles::Profile source,
                                                                       profiles::Profile target,
                                                                       std::string source_prefix,
                                                                       std::vector<std::string> items,
                                                                       std::string target_prefix, Options options) {
  const std::string base = normalize_prefix(source_prefix);
  std::vector<std::string> keys;
  for (const auto& item : items) {
    // Items that yield no key are dropped silently; the call fails for that reason only when none
    // is left.
    std::string key = item_key(item);
    if (!key.empty()) keys.push_back(std::move(key));
  }
  if (keys.empty()) co_return Result<std::int64_t>(fail(std::string(kNoObjects), ErrorKind::InvalidInput));
  for (const auto& key : keys) {
    // One key outside the base refuses the whole selection: with base "a/", the keys "a/x" and
    // "b/y" create no job. An empty base accepts every key.
    if (!key.starts_with(base)) {
      co_return Result<std::int64_t>(fail(std::string(kItemOutsideBase), ErrorKind::InvalidInput));
    }
  }
  auto creating = create_job(std::move(db), std::move(source), std::move(target), base, base, items_to_json(keys),
                             std::move(target_prefix), std::move(options));
  co_return co_await std::move(creating);
}

boost::asio::awaitable<Result<std::int64_t>> create_prefix_job(db::Database db, profiles::Profile source,
                                                               std::string source_prefix, profiles::Profile target,
                                                               std::string target_prefix, Options options) {
  // A line break marks the text as a list of items; without one it is a single prefix, trimmed and
  // normalized below.
  if (source_prefix.find('\n') != std::string::npos) {
    std::vector<std::string> items;
    std::string_view rest = source_prefix;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // The last line has no break after it, and npos + 1 would wrap to 0 and keep `rest` whole
      // forever. "a/\nb" gives "a/", then "b" with an empty rest, which ends the loop.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!item_key(line).empty()) items.emplace_back(line);
    }
    // Taken before `items` is moved away, and from the kept lines only. If no line was kept, the
    // call below answers with kNoObjects.
    std::string base = common_base_folder(items);
    auto creating = create_job_from_selection(std::move(db), std::move(source), std::move(target), std::move(base),
                                              std::move(items), std::move(target_prefix), std::move(options));
    co_return co_await std::move(creating);
  }
  // The empty base and items make create_job treat this as a prefix job, which skips the
  // selected-folder check.
  auto creating = create_job(std::move(db), std::move(source), std::move(target),
                             normalize_prefix(text::trim_white_space(source_prefix)), "", "",
                             std::move(target_prefix), std::move(options));
  co_return co_await std::move(creating);
}

// Applies the same price rule as creation, so a refused change leaves the stored options as they
// were. The options are written as one JSON text, not field by field.
boost::asio::awaitable<Result<void>> save_options(db::Database db, std::int64_t id, Options options) {
  if (auto prices = check_prices(options); !prices) co_return prices;
  auto saving = db_jobs::migration_save_options(db, id, options.to_json(), platform::unix_seconds());
  co_return co_await saving.result();
}

}  // namespace orvo::migrate
