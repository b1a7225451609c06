#pragma once
// Keys uploaded from some systems are stored decomposed, while names typed
// or shown are composed: the stored spelling of a key that names nothing as
// given.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/namespace.h"
#include "storage/client.h"

namespace orvo::objects {

// Whether anything lies below `key` taken as a folder: one entry asked for.
boost::asio::awaitable<Result<bool>> has_children(const storage::StorageClient& client, std::string key);

// A key is found in another spelling by listing its folder and comparing
// composed forms, folder by folder up from the key (never above the handle's
// prefix) while a folder is not found as spelt. Bounded to a few pages per
// folder, and only for keys below the prefix that are not plain ASCII. None
// when no other spelling exists. The result has the shape of the given key
// (a trailing "/" or not).
boost::asio::awaitable<Result<std::optional<std::string>>> stored_spelling(const Namespace& ns, std::string key);

bool plain_ascii(std::string_view s);


}  // namespace orvo::objects
