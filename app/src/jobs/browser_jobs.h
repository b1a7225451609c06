#pragma once
// The file browser's storage jobs, run through runtime::run_on_core: they
// change storage first, then favorites.json, then the index through the
// writer thread, and undo nothing already done when a later step fails.
// Storage errors reach the caller as the client wrote them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "browser/operations.h"
#include "error/error.h"
#include "objects/namespace.h"
#include "storage/client.h"
#include "storage/objects.h"
#include "store/entry.h"

namespace orvo::jobs {

// The marker of `folder` (ends in "/"), then its index rows when both the
// database and the namespace id are given.
boost::asio::awaitable<Result<void>> create_folder(std::string folder, storage::StorageClient client,
                                                   std::optional<db::Database> db, std::optional<std::int64_t> ns);
boost::asio::awaitable<Result<bool>> check_exists(std::string path, bool is_dir, storage::StorageClient client);
boost::asio::awaitable<Result<storage::ObjectMeta>> read_properties(std::string path, storage::StorageClient client);
// Valid 7 days.
inline constexpr std::chrono::seconds kLinkValidity{604'800};
boost::asio::awaitable<Result<std::string>> presign_link(std::string path, storage::StorageClient client);
boost::asio::awaitable<Result<std::string>> presign_url(std::string path, storage::StorageClient client,
                                                        std::chrono::seconds validity);

// Deletes the selection for good. Favourites of `ns_key` and index rows go
// only for what storage confirmed deleted, so a failure part way leaves no
// favourite or search hit pointing at an object that is gone; the outcome
// is then still the first error.
boost::asio::awaitable<Result<void>> delete_selection(std::vector<store::Entry> selection, std::string ns_key,
                                                      storage::StorageClient client, std::optional<db::Database> db,
                                                      std::optional<std::int64_t> ns);

// One file renamed or moved inside the bucket: copied, then the source
// deleted; the copy's own stops come back as the objects layer tells them.
// `size` is the listed size, which saves a stat of the source.
boost::asio::awaitable<Result<void>> rename_or_move(std::string from, std::string to, objects::Namespace ns,
                                                    std::optional<std::uint64_t> size = std::nullopt);
// The index and both parents brought up to date after a move
// (browser::operations::refresh_moved_metadata), run to its end.
boost::asio::awaitable<Result<std::vector<browser::operations::MovedFolder>>> refresh_after_move(
    browser::operations::MoveRefresh input);

}  // namespace orvo::jobs
