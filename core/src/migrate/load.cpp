/*
 * Loads a job in stages on different threads: the reader fetches the row, the blocking pool
 * exchanges keys with the credential entries, and a write job then removes from the row the keys
 * that reached an entry. That order is the rule to keep: the row gives up its keys only after
 * put_job_keys has succeeded, so a failure at any point leaves them readable in at least one
 * place. The moved flags in Sides carry this fact from one stage to the next. Listing jobs needs
 * no keys and passes the reader's answer on.
 */
#include "migrate/load.h"

#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "migrate/credentials.h"
#include "migrate/jobs.h"
#include "runtime/runtime.h"

namespace orvo::migrate {

namespace {

constexpr std::string_view kTarget = "orvo::migrate";

// One half is enough: a profile with an id but no secret is stored as it is, not filled from the
// entry.
bool keys_inline(const profiles::Profile& p) { return !p.access_key_id.empty() || !p.secret_access_key.empty(); }

struct Sides {
  profiles::Profile source;
  profiles::Profile target;
  bool moved_source = false;  // inline keys now held by the side's entry
  bool moved_target = false;
};

// On the blocking pool.
Result<Sides> complete_keys(std::int64_t id, Sides sides) {
  // A failed put is only logged, since the keys are still in the profile and the load can go on; a
  // failed fill ends the load, since the side would have no keys.
  auto side = [id](Side which, profiles::Profile& p, bool& moved, const char* context) -> Result<void> {
    if (keys_inline(p)) {
      auto put = put_job_keys(id, which, p);
      if (put) {
        moved = true;
      } else {
        log::warn(kTarget, "the keys of migration {} stay in its row: {}", id, put.error().full());
      }
      return {};
    }
    if (auto filled = fill_job_keys(id, which, p); !filled) return fail(std::move(filled.error()).context(context));
    return {};
  };
  ORVO_CHECK(side(Side::source, sides.source, sides.moved_source, "reading the source profile"));
  ORVO_CHECK(side(Side::target, sides.target, sides.moved_target, "reading the target profile"));
  return sides;
}

// The profile texts of the moved sides rewritten without their keys.
db::Reply<void> forget_inline_keys(const db::Database& db, std::int64_t id, const Sides& sides) {
  // A side that was not moved stays none: its text may hold the only copy of its keys.
  std::optional<std::string> source, target;
  if (sides.moved_source) source = profile_to_json(sides.source);
  if (sides.moved_target) target = profile_to_json(sides.target);
  return db.submit_write([id, source = std::move(source),
                          target = std::move(target)](db::Connection& c) -> Result<void> {
    // The old texts held the keys: their bytes are overwritten, not only
    // freed, so that no copy stays in the file's pages.
    std::int64_t was = 0;
    {
      ORVO_TRY(st, c.prepare("PRAGMA secure_delete"));
      ORVO_TRY(row, st.step());
      if (row) was = st.int64(0);
    }
    if (was != 1) ORVO_CHECK(c.exec("PRAGMA secure_delete = ON;"));
    // Kept in r instead of returned at once, so that the setting is also put back when the
    // replacement fails.
    Result<void> r = store::replace_profiles(c, id, source, target);
    if (was != 1) (void)c.exec(fmt::format("PRAGMA secure_delete = {};", was));
    return r;
  });
}

}  // namespace

boost::asio::awaitable<Result<Job>> load_job(db::Database db, std::int64_t id) {
  auto reply = db_jobs::migration_load(db, id);
  Result<Job> loaded = co_await reply.result();
  if (!loaded) co_return loaded;
  Job job = std::move(*loaded);

  auto completing = runtime::run_blocking([id, sides = Sides{job.source_profile, job.target_profile}]() mutable {
    return complete_keys(id, std::move(sides));
  });
  std::optional<Result<Sides>> completed = co_await std::move(completing);
  // The outer optional is none when the blocking job never answered; an error from the job itself
  // is inside it and is passed on below.
  if (!completed) {
    co_return Result<Job>(
        fail(CoreError("reading the source profile", CoreError("the credential lookup was dropped"))));
  }
  if (!*completed) co_return Result<Job>(std::unexpected(std::move(completed->error())));
  Sides sides = std::move(**completed);

  if (sides.moved_source || sides.moved_target) {
    auto rewrite = forget_inline_keys(db, id, sides);
    Result<void> r = co_await rewrite.result();
    // The keys are then in both places, and the next load finds them inline and tries the move
    // again.
    if (!r) log::warn(kTarget, "the keys of migration {} stay in its row: {}", id, r.error().full());
  }
  job.source_profile = std::move(sides.source);
  job.target_profile = std::move(sides.target);
  co_return job;
}

boost::asio::awaitable<Result<std::vector<JobSummary>>> list_jobs(db::Database db) {
  auto reply = db_jobs::migration_list(db);
  co_return co_await reply.result();
}

}  // namespace orvo::migrate
