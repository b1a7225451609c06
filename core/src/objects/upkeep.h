#pragma once
// Bringing the index up to date after a change made through this layer, and
// journalling the change for the other program. A failed update never fails
// the change itself: it is reported in the log and the namespace is marked
// for re-indexing. Only this layer records changes; report_unfinished is
// also for a caller that gives up on a change it had started through it.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "objects/namespace.h"
#include "store/write.h"

namespace orvo::objects {

// Writer jobs; `identity` is the namespace's key in the index.
db::Reply<void> record_write_job(const db::Database& db, std::string identity, std::string key, std::uint64_t size,
                                 std::int64_t now);
db::Reply<void> record_delete_job(const db::Database& db, std::string identity,
                                  std::vector<store::DeleteItem> items);
db::Reply<void> mark_for_reindex_job(const db::Database& db, std::string identity, std::int64_t now);

// An object (or, for a key ending in "/", a folder) written with `size` bytes.
boost::asio::awaitable<void> record_write(const Namespace& ns, std::string key, std::uint64_t size);
boost::asio::awaitable<void> record_delete(const Namespace& ns, std::vector<store::DeleteItem> items);
// The index of the namespace can no longer be trusted: logged
// ("core index update failed for namespace {}: {}") and marked for re-index.
boost::asio::awaitable<void> report_failure(const Namespace& ns, CoreError error);
// A storage change that may have half happened ("backend operation did not
// finish").
boost::asio::awaitable<void> report_unfinished(const Namespace& ns);

}  // namespace orvo::objects
