/*
 * Works out the sidebar's entries from the workspace without changing it. items() builds the list
 * from top to bottom: dashboard, migrations, favourites, connections with their provider headers,
 * then the two closing entries. Favourites are matched to profiles by storage identity, and
 * connections follow the order that visible_connections() gives for the current filter and sort.
 * The small text functions supply labels, subtitles and marks for those entries.
 */
#include "sidebar/model.h"

#include <algorithm>
#include <unordered_map>

#include "state/order.h"
#include "workspace_model/workspace.h"

namespace orvo::sidebar {

std::string favorite_label(std::string_view path) {
  if (path.empty()) return std::string(kRootLabel);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // With the trailing slashes gone, the text after the last slash is the label: "photos/2024/"
  // becomes "photos/2024" and then "2024". A path without a slash is its own label.
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string location_text(const profiles::Profile& profile) {
  if (profile.root.empty()) return profile.bucket;
  return profile.bucket + "/" + profile.root;
}

StatusMark status_mark(const workspace_model::OpeningModel& opening,
                       const std::vector<workspace_model::OpenBrowser>& browsers, std::uint64_t id) {
  StatusMark mark;
  // The flag is set apart from the text. A connection that is being opened again after a failure
  // shows "◌" with error still true, until its stored error goes.
  mark.error = opening.connect_errors.contains(id);
  if (opening.connecting == id) {
    mark.text = "◌";
  } else if (mark.error) {
    mark.text = "!";
  } else if (std::any_of(browsers.begin(), browsers.end(),
                         [&](const workspace_model::OpenBrowser& b) { return b.id == id; })) {
    mark.text = "·";
  }
  return mark;
}

namespace {

// Fills the fields that all kinds share; the rest keep their defaults until the caller sets them.
Item fixed(Item::Kind kind, std::string id, std::string title, bool active) {
  Item item;
  item.kind = kind;
  item.id = std::move(id);
  item.title = std::move(title);
  item.active = active;
  return item;
}

void add_favorites(const workspace_model::Workspace& w, std::vector<Item>& out) {
  if (w.favorites.empty()) return;
  // Each identity's first profile, worked out once per render: favourites
  // times profiles string comparisons would dominate a large list.
  std::unordered_map<std::string, std::size_t> first_profile;
  first_profile.reserve(w.profiles.size());
  // emplace keeps the entry already there, so when two profiles share a storage identity the
  // earlier one stands for both.
  for (std::size_t p = 0; p < w.profiles.size(); ++p) first_profile.emplace(profiles::storage_identity(w.profiles[p]), p);
  out.push_back(fixed(Item::Kind::FavoritesHeader, "", std::string(kFavoritesHeader), false));
  for (std::size_t i = 0; i < w.favorites.size(); ++i) {
    const favorites::Favorite& f = w.favorites[i];
    auto at = first_profile.find(f.ns);
    // A favourite of a removed connection is not shown; its index stays taken.
    if (at == first_profile.end()) continue;
    const std::size_t p = at->second;
    // The id uses the index in the full favourites list, not the row's place on screen. With
    // favourite 1 skipped, the rows are "favorite-0" and "favorite-2", and the index still finds
    // the right element of w.favorites.
    Item item = fixed(Item::Kind::Favorite, "favorite-" + std::to_string(i), favorite_label(f.path), false);
    item.subtitle = profiles::display_name(w.profiles[p]);
    item.favorite = i;
    item.profile = p;
    item.is_dir = f.is_dir;
    out.push_back(std::move(item));
  }
}

}  // namespace

std::vector<Item> items(const workspace_model::Workspace& w) {
  std::vector<Item> out;
  const bool collapsed = w.state.collapsed;
  out.push_back(fixed(Item::Kind::Dashboard, "dashboard", "仪表盘", !w.selection && !w.show_migrations));
  if (w.has_migrations) out.push_back(fixed(Item::Kind::Migration, "migration", "迁移任务", w.show_migrations));
  if (!collapsed) add_favorites(w, out);

  const bool headers = w.state.grouped && !collapsed;
  std::string_view previous_label;
  for (std::size_t p : state::visible_connections(w.state, w.profiles, w.sidebar.filter_text, w.usage)) {
    const profiles::Profile& profile = w.profiles[p];
    // The records run parallel to the profiles; one missing gives id 0.
    const std::uint64_t id = p < w.state.connections.size() ? w.state.connections[p].id : 0;
    if (headers) {
      const std::string_view label = providers::label_for_endpoint(profile.endpoint);
      // A header appears where the label differs from the row before, so labels A, A, B give two
      // headers. The grouping itself must come from the order of visible_connections(). An empty
      // first label equals the starting value and gives no header.
      if (label != previous_label) out.push_back(fixed(Item::Kind::ProviderHeader, "", std::string(label), false));
      previous_label = label;
    }
    const std::string name = profiles::display_name(profile);
    // An empty selection compares unequal to every id, so no row is active then.
    Item item = fixed(Item::Kind::Connection, "connection-" + std::to_string(id), name, w.selection == id);
    item.subtitle = location_text(profile);
    item.profile = p;
    item.connection = id;
    item.avatar = providers::avatar(providers::icon_key(profile), id, name);
    item.mark = status_mark(w.opening, w.browsers, id);
    out.push_back(std::move(item));
  }

  out.push_back(fixed(Item::Kind::AddConnection, "add-s3", "添加 S3", false));
  out.push_back(fixed(Item::Kind::Theme, "theme-menu", collapsed ? "" : "外观", false));
  return out;
}

}  // namespace orvo::sidebar
