#pragma once
// Bringing the index up to date after a change made through this layer, and
// journalling the change for the other program when the handle journals. A
// failed update is reported in the log and the namespace is marked for
// re-indexing; only a handle whose index failures fail its changes gets the
// error back instead. Only this layer records changes; report_unfinished is
// also for a caller that gives up on a change it had started through it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "objects/namespace.h"
#include "store/write.h"

namespace orvo::objects {

using DeleteItem = store::DeleteItem;

// The index rule of each change, on a connection of the caller's, so a
// writer job of another module keeps its own rows and the index in one job.
// `identity` is the namespace's key in the index (made when missing); with
// `journal`, each change also gets its row in the change journal, at `now`.
Result<void> apply_write(db::Connection& c, std::string_view identity, std::string_view key, std::uint64_t size,
                         std::int64_t now, bool journal = true, std::optional<std::int64_t> modified = std::nullopt);
Result<void> apply_delete(db::Connection& c, std::string_view identity, const std::vector<DeleteItem>& items,
                          std::int64_t now, bool journal = true);
Result<void> apply_move(db::Connection& c, std::string_view identity, std::string_view from, std::string_view to,
                        std::int64_t now, bool journal = true);
// Folder markers deleted from storage (keys ending in "/"), deepest first: a
// folder's rows go, journalled, only while nothing indexed lies at or below
// it, looked at in the transaction that removes it.
Result<void> apply_marker_delete(db::Connection& c, std::string_view identity, std::vector<std::string> folders,
                                 std::int64_t now);

// Writer jobs; `identity` is the namespace's key in the index. With
// `journal`, each change also gets its row in the change journal. An
// object's modified time is `now` unless `modified` is given.
db::Reply<void> record_write_job(const db::Database& db, std::string identity, std::string key, std::uint64_t size,
                                 std::int64_t now, bool journal = true,
                                 std::optional<std::int64_t> modified = std::nullopt);
db::Reply<void> record_delete_job(const db::Database& db, std::string identity,
                                  std::vector<store::DeleteItem> items, bool journal = true);
db::Reply<void> mark_for_reindex_job(const db::Database& db, std::string identity, std::int64_t now);

// Journalled as the handle says.
enum class Journal { AsHandle, Always };

// An object (or, for a key ending in "/", a folder) written with `size`
// bytes. The outcome is an error only for a handle whose index failures
// fail its changes (Namespace::index_failure_fails).
boost::asio::awaitable<Result<void>> record_write(const Namespace& ns, std::string key, std::uint64_t size,
                                                  std::optional<std::int64_t> modified = std::nullopt,
                                                  Journal journal = Journal::AsHandle);
boost::asio::awaitable<Result<void>> record_delete(const Namespace& ns, std::vector<store::DeleteItem> items,
                                                   Journal journal = Journal::AsHandle);
// The index rows of `from` (a key, or a folder ending in "/" with what lies
// below it) moved to `to` after a move in storage; journalled as the
// deletion of `from` and the write of `to`. Errors as record_write.
boost::asio::awaitable<Result<void>> record_move(const Namespace& ns, std::string from, std::string to);

// The index of the namespace can no longer be trusted: logged
// ("core index update failed for namespace {}: {}") and marked for re-index.
boost::asio::awaitable<void> report_failure(const Namespace& ns, CoreError error);
// A storage change that may have half happened ("backend operation did not
// finish").
boost::asio::awaitable<void> report_unfinished(const Namespace& ns);

// The index of the namespace counts as stale from now on: its index time
// goes six hours back, never forward. Not logged; nothing without a
// database.
boost::asio::awaitable<Result<void>> mark_stale(const Namespace& ns);

}  // namespace orvo::objects
