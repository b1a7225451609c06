#pragma once
// Waiting on a runtime::Notifier until a condition holds: a wake-up only
// says that something changed, so the condition is checked again each time.

#include <boost/asio/awaitable.hpp>

#include "runtime/notifier.h"

namespace orvo::storage {

// False when the waiting coroutine was cancelled.
template <class Pred>
boost::asio::awaitable<bool> wait_until(runtime::Notifier& n, Pred pred) {
  for (;;) {
    bool satisfied = false;
    const bool ok = co_await n.wait([&] {
      satisfied = pred();
      return satisfied;
    });
    if (!ok) co_return false;
    if (satisfied) co_return true;
  }
}

}  // namespace orvo::storage
