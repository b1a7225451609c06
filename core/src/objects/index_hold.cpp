/*
 * Takes and releases a hold on a namespace's index through writes submitted to its database. The
 * id from hold_index goes back to release_index_hold unchanged. Neither call returns an error to
 * the move.
 */
#include "objects/index_hold.h"

#include "log/log.h"
#include "platform/clock.h"
#include "platform/process_stamp.h"
#include "store/holds.h"
#include "store/paths.h"
#include "store/rows.h"

namespace orvo::objects {

namespace {
constexpr std::string_view kTarget = "orvo::objects";
}  // namespace

boost::asio::awaitable<IndexHoldId> hold_index(const Namespace& ns) {
  // No database, or an empty handle, gives 0, which release_index_hold takes as nothing to do.
  if (!ns.db || !*ns.db) co_return 0;
  auto reply = ns.db->submit_write([identity = ns.identity](db::Connection& c) -> Result<IndexHoldId> {
    // Looking up the id and taking the hold share one submitted write, so the hold is placed under
    // the id just read.
    ORVO_TRY(id, store::namespace_id(c, identity));
    return store::hold_index(c, id, platform::unix_seconds(), platform::current_process());
  });
  auto held = co_await reply.result();
  if (!held) {
    log::warn(kTarget, "index of namespace {} not held stale during a move: {}", store::one_line(ns.identity),
              held.error().full());
    co_return 0;
  }
  co_return *held;
}

boost::asio::awaitable<void> release_index_hold(const Namespace& ns, IndexHoldId hold, bool restore) {
  if (hold == 0 || !ns.db || !*ns.db) co_return;
  auto reply = ns.db->submit_write(
      [hold, restore](db::Connection& c) -> Result<void> { return store::release_index_hold(c, hold, restore); });
  auto released = co_await reply.result();
  if (!released) {
    log::warn(kTarget, "index hold of namespace {} not released: {}", store::one_line(ns.identity),
              released.error().full());
  }
}

}  // namespace orvo::objects
