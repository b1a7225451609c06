#pragma once
// What the change feed reads and changes of an open browser. The browser
// model implements it; the feed calls it on the UI thread only, inside one
// update of the browsers' owner.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvo::changes {

class FollowedBrowser {
 public:
  virtual ~FollowedBrowser() = default;
  // The connection's namespace in the metadata database; none until known.
  virtual std::optional<std::int64_t> namespace_id() const = 0;
  // The shown folder's path exactly as the browser stores it.
  virtual std::string current_folder() const = 0;
  // Drops the row-cache entry keyed by `folder` (a current_folder() text),
  // with its rows' share of the cache total, so the reload reads afresh.
  virtual void forget_cached_folder(const std::string& folder) = 0;
  // Starts a new load of the shown folder (superseding a running one).
  virtual void reload_listing() = 0;
};

// Hands `visit` each open browser the feed keeps current, all inside one
// update of their owner, from a snapshot of its list (a reload may change
// it); visits nothing once the owner is gone.
using BrowserList = std::function<void(const std::function<void(FollowedBrowser&)>& visit)>;

}  // namespace orvo::changes
