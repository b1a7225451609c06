#pragma once
// What a browser tells its subscribers (the workspace): it changed
// favorites.json, or the user asked to migrate some of its rows.

#include <string>
#include <variant>
#include <vector>

namespace orvo::browser {

struct BrowserEvent {
  // favorites.json was changed by this browser (toggle, rename, delete).
  struct FavoritesChanged {
    bool operator==(const FavoritesChanged&) const = default;
  };
  // "迁移到…": the shown folder and the selected rows' paths (may be empty,
  // and may hold empty texts).
  struct MigrateRequested {
    std::string prefix;
    std::vector<std::string> items;
    bool operator==(const MigrateRequested&) const = default;
  };

  std::variant<FavoritesChanged, MigrateRequested> value;
  bool operator==(const BrowserEvent&) const = default;
};

}  // namespace orvo::browser
