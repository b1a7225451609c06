#pragma once
// The index of a namespace held stale while a folder move changes its
// storage (store/holds.h), from the handle both programs work through.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "objects/namespace.h"

namespace orvo::objects {

// A hold's id; 0 for none.
using IndexHoldId = std::int64_t;

// Takes the hold for this process before the move's first change. None
// without a database; a hold that cannot be written is logged and the move
// goes on without one.
boost::asio::awaitable<IndexHoldId> hold_index(const Namespace& ns);
// Releases it once the move and its index writes are done: with `restore`
// when all of them went well. Failures are logged.
boost::asio::awaitable<void> release_index_hold(const Namespace& ns, IndexHoldId hold, bool restore);

}  // namespace orvo::objects
