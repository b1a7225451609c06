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

#include "error/error.h"
#include "objects/namespace.h"
#include "objects/read.h"
#include "entry/entry.h"

namespace orvo::jobs {

// Every job works through `ns`, the browser's handle (objects_namespace),
// which keeps the index itself when it has a database.

// The marker of `folder` (ends in "/"), then its index rows.
boost::asio::awaitable<Result<void>> create_folder(std::string folder, objects::Namespace ns);
boost::asio::awaitable<Result<bool>> check_exists(std::string path, bool is_dir, objects::Namespace ns);
boost::asio::awaitable<Result<objects::Properties>> read_properties(std::string path, objects::Namespace ns);
// Valid 7 days.
inline constexpr std::chrono::seconds kLinkValidity{604'800};
boost::asio::awaitable<Result<std::string>> presign_link(std::string path, objects::Namespace ns);
boost::asio::awaitable<Result<std::string>> presign_url(std::string path, objects::Namespace ns,
                                                        std::chrono::seconds validity);

// Deletes the selection for good. Favourites of `ns_key` and index rows go
// only for what storage confirmed deleted, so a failure part way leaves no
// favourite or search hit pointing at an object that is gone; the outcome
// is then still the first error.
boost::asio::awaitable<Result<void>> delete_selection(std::vector<Entry> selection, std::string ns_key,
                                                      objects::Namespace ns);

// One file renamed or moved inside the bucket: copied, then the source
// deleted; the copy's own stops come back as the objects layer tells them.
// `size` is the listed size, which saves a stat of the source.
boost::asio::awaitable<Result<void>> rename_or_move(std::string from, std::string to, objects::Namespace ns,
                                                    std::optional<std::uint64_t> size = std::nullopt);

}  // namespace orvo::jobs
