#pragma once
// Bringing the index up to date after this program changed objects, and
// journalling the change for the other program. A failed update never fails
// the change itself: it is reported on standard error and the namespace is
// marked for re-indexing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "store/write.h"

namespace orvo::db_jobs {

// Writer jobs; `key` is the storage identity text of the namespace.
db::Reply<void> record_write(const db::Database& db, std::string key, std::string path,
                                       std::uint64_t size, std::int64_t now);
db::Reply<void> record_delete(const db::Database& db, std::string key,
                                        std::vector<store::DeleteItem> items);
db::Reply<void> set_indexed_at(const db::Database& db, std::string key, std::int64_t now);

}  // namespace orvo::db_jobs

namespace orvo::write_hook {

boost::asio::awaitable<void> update_index_after_write(std::optional<db::Database> db, std::string key,
                                                      std::string path, std::uint64_t size);
boost::asio::awaitable<void> update_index_after_delete(std::optional<db::Database> db, std::string key,
                                                       std::vector<store::DeleteItem> items);
boost::asio::awaitable<void> report_index_failure(std::optional<db::Database> db, std::string key, CoreError error);
// A storage change that may have half happened: the index of `key` can no
// longer be trusted ("backend operation did not finish").
boost::asio::awaitable<void> report_unfinished(std::string key, std::optional<db::Database> db);

}  // namespace orvo::write_hook
