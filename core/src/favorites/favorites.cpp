/*
 * Keeps the favourites as one JSON array that is parsed afresh on each call and written back
 * whole. The mutators pass a lambda to change(), which holds the lock across load, edit and
 * replace, so two changes in this process can't lose each other's edits. The lambdas touch only
 * the list in memory; when the write fails, the caller gets the error and the edited list is
 * dropped.
 */
#include "favorites/favorites.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/strict_json.h"

namespace orvo::favorites {

namespace {

namespace json = profiles::json;

constexpr std::string_view kFileName = "favorites.json";

// The mutex is allocated once and not destroyed, so it stays usable while static objects are torn
// down at exit.
std::mutex& lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::expected<FavoriteList, json::Error> map_list(const json::Node& node) {
  if (node.kind != json::Node::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  // The order matters: the callback below picks its target by position, 0 for ns, 1 for path and 2
  // for is_dir.
  static const std::vector<json::FieldSpec> fields = {{"namespace", true}, {"path", true}, {"is_dir", true}};
  FavoriteList out;
  for (const auto& e : node.elements) {
    if (e.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(e, "struct Favorite"));
    Favorite f;
    auto r = json::walk_object(e, fields, false, [&](std::size_t index, const json::Node& v) -> std::expected<void, json::Error> {
      if (index == 2) {
        auto b = json::as_bool(v);
        if (!b) return std::unexpected(b.error());
        f.is_dir = *b;
        return {};
      }
      auto s = json::as_string(v);
      if (!s) return std::unexpected(s.error());
      (index == 0 ? f.ns : f.path) = std::move(*s);
      return {};
    });
    // One bad element fails the whole list; a partial list is not returned.
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(f));
  }
  return out;
}

// `apply` may answer false for "nothing changed": the file is then left
// as it is.
template <class Change>
Result<FavoriteList> change(Change&& apply) {
  std::lock_guard guard(lock());
  // load() takes no lock itself. It must stay so, since std::mutex can't be locked twice by one
  // thread.
  auto list = load();
  // A file that can't be read or parsed ends the change before any write, so its content is not
  // overwritten.
  if (!list) return list;
  // Decided at compile time by the lambda's return type: one that returns nothing leads to a write
  // even when it changed nothing.
  if constexpr (std::is_same_v<decltype(apply(*list)), bool>) {
    if (!apply(*list)) return list;
  } else {
    apply(*list);
  }
  const auto path = paths::config_file(kFileName);
  if (auto r = paths::create_config_dir_for(path); !r) return fail(r.error());
  if (auto r = platform::replace_file(path, to_json(*list)); !r) return fail(r.error());
  return list;
}

// False for "", which as a prefix would match every path.
bool is_folder_path(std::string_view p) { return !p.empty() && p.back() == '/'; }

}  // namespace

std::string to_json(const FavoriteList& list) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& f : list) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["namespace"] = f.ns;
    o["path"] = f.path;
    o["is_dir"] = f.is_dir;
    arr.push_back(std::move(o));
  }
  // With the replace handler, invalid UTF-8 in a path becomes U+FFFD in the file; the default
  // handler would throw.
  return arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<FavoriteList> load() {
  auto bytes = platform::read_file(paths::config_file(kFileName));
  if (!bytes) {
    if (bytes.error().kind() == ErrorKind::NotFound) return FavoriteList{};
    return fail(bytes.error().context("reading favorites"));
  }
  auto list = json::read<FavoriteList>(*bytes, map_list);
  if (!list) return fail(json::to_core(list.error()).context("reading favorites"));
  return std::move(*list);
}

Result<FavoriteList> toggle(const Favorite& favorite) {
  return change([&](FavoriteList& list) {
    // Equality covers all three fields, so the same path with another is_dir counts as a different
    // favourite.
    auto it = std::find(list.begin(), list.end(), favorite);
    if (it != list.end()) {
      list.erase(it);
    } else {
      list.push_back(favorite);
    }
  });
}

Result<FavoriteList> remove(const Favorite& favorite) {
  return change([&](FavoriteList& list) {
    auto it = std::find(list.begin(), list.end(), favorite);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
  });
}

Result<FavoriteList> move_paths(std::string_view ns, std::string_view old_path, std::string_view new_path) {
  return change([&](FavoriteList& list) {
    const bool folder = is_folder_path(old_path);
    for (auto& f : list) {
      if (f.ns != ns) continue;
      if (f.path == old_path) {
        f.path = new_path;
      } else if (folder && f.path.starts_with(old_path)) {
        // Swaps just the prefix: moving "a/" to "b/c/" turns "a/x" into "b/c/x". new_path needs
        // its own trailing "/" here, as none is added.
        f.path = std::string(new_path) + f.path.substr(old_path.size());
      }
    }
  });
}

Result<FavoriteList> remove_under(std::string_view ns, const std::vector<std::pair<std::string, bool>>& deleted) {
  return change([&](FavoriteList& list) {
    std::erase_if(list, [&](const Favorite& f) {
      if (f.ns != ns) return false;
      for (const auto& [path, is_folder] : deleted) {
        if (f.path == path) return true;
        // The trailing "/" keeps a deleted "a/" from taking "ab" along with "a/x".
        if (is_folder && is_folder_path(path) && f.path.starts_with(path)) return true;
      }
      return false;
    });
  });
}

}  // namespace orvo::favorites
