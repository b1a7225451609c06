#pragma once
// The background jobs the transfer list runs before it creates rows: an
// upload's chosen paths expanded into items, a download's selection planned
// into items with free local targets.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/namespace.h"
#include "entry/entry.h"
#include "transfer/download.h"
#include "transfer/upload.h"

namespace orvo::jobs {

// transfer::collect_upload_items on the blocking pool.
boost::asio::awaitable<Result<std::vector<transfer::UploadItem>>> collect_upload_items(
    std::vector<std::filesystem::path> paths, std::string prefix);

// One item per object of the selection, in selection order and each
// folder's objects in listing order. Each entry's target is `folder`
// joined with its name made free; a name that is not one ordinary path
// component ("", ".", "..", or holding "/" or a NUL byte) becomes "_". Below
// a selected folder only the ordinary components of the key relative to it
// are used, and a path planned twice gets the next free name, so every
// target lies inside the folder's target and no two items share one. Every
// target stays reserved while its item lives. A listing failure fails the
// whole plan (its reservations go with it).
boost::asio::awaitable<Result<std::vector<transfer::DownloadItem>>> plan_download(
    objects::Namespace ns, std::vector<Entry> entries, std::filesystem::path folder);

}  // namespace orvo::jobs
