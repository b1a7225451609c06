#pragma once
// What the sidebar shows in one frame, worked out from the workspace alone:
// the entries of its list "connections" in order, with their element ids,
// texts, badges and marks. The view draws these and keeps nothing else;
// every render works them out again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/profile.h"
#include "profiles/providers.h"

namespace orvo::workspace_model {
class Workspace;
struct OpenBrowser;
struct OpeningModel;
}

namespace orvo::sidebar {

inline constexpr std::string_view kFavoritesHeader = "收藏";
inline constexpr std::string_view kRootLabel = "根目录";

// A connection's mark beside its row, by priority: being opened, a stored
// connect error, an open browser.
struct StatusMark {
  std::string_view text;  // "◌", "!", "·" or empty
  bool error = false;      // drawn in the error colour (a connect error is stored)

  bool operator==(const StatusMark&) const = default;
};

struct Item {
  enum class Kind { Dashboard, Migration, FavoritesHeader, Favorite, ProviderHeader, Connection, AddConnection, Theme };
  Kind kind = Kind::Dashboard;
  std::string id;        // element id; empty for headers
  std::string title;     // the entry's title, or a header's text
  std::string subtitle;  // may be empty
  bool active = false;
  // Favorite: its index in the favourites list; Favorite and Connection:
  // the matched or listed profile's position.
  std::size_t favorite = 0;
  std::size_t profile = 0;
  // Favorite only: a folder's, not a file's.
  bool is_dir = false;
  // Connection only.
  std::uint64_t connection = 0;
  providers::Avatar avatar;
  StatusMark mark;
};

// Every entry in list order. Collapsed: no favourites and no headers.
std::vector<Item> items(const workspace_model::Workspace& workspace);

// "根目录" for the root; otherwise the last segment once trailing "/" go.
std::string favorite_label(std::string_view path);
// The bucket, then "/" and the root when there is one.
std::string location_text(const profiles::Profile& profile);
StatusMark status_mark(const workspace_model::OpeningModel& opening,
                       const std::vector<workspace_model::OpenBrowser>& browsers, std::uint64_t id);

}  // namespace orvo::sidebar
