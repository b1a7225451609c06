#pragma once
// favorites.json: the bookmarked objects and folders of every connection.
// Every change is a read-modify-write of the whole file under one
// process-wide lock, replaced through a unique temporary file.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace orvo::favorites {

struct Favorite {
  std::string ns;    // "namespace" in the file: the connection's storage identity
  std::string path;  // a folder's path ends with "/"
  bool is_dir = false;

  bool operator==(const Favorite&) const = default;
};

using FavoriteList = std::vector<Favorite>;

// The list in file order; a missing file is an empty list. Errors: "reading
// favorites" over the I/O or JSON error.
Result<FavoriteList> load();
// Removes the first equal favourite, or appends it. Returns the new list.
Result<FavoriteList> toggle(const Favorite& favorite);
// Removes the first equal favourite. When there is none the file is not
// written and the list is answered as it stands.
Result<FavoriteList> remove(const Favorite& favorite);
// Carries favourites of `ns` along a rename or move of `old_path`.
Result<FavoriteList> move_paths(std::string_view ns, std::string_view old_path, std::string_view new_path);
// Drops favourites of `ns` at or (for folders) under the deleted items.
Result<FavoriteList> remove_under(std::string_view ns, const std::vector<std::pair<std::string, bool>>& deleted);
// The written form of favorites.json.
std::string to_json(const FavoriteList& list);

}  // namespace orvo::favorites
