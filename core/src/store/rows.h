#pragma once
// Row operations on namespaces, dirs and objects. Each runs on the current
// job's connection and opens no transaction: composite operations call them
// inside theirs.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/connection.h"

namespace orvo::store {

using db::Connection;

// Folder path -> folder id, for the length of one transaction.
using DirCache = std::unordered_map<std::string, std::int64_t>;

struct TotalsDelta {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t folders = 0;
  bool zero() const { return bytes == 0 && files == 0 && folders == 0; }
};

struct ObjectUpsert {
  std::optional<std::int64_t> inserted_id;
  TotalsDelta delta;
};

struct ObjectRef {
  std::int64_t id = 0;
  std::int64_t size = 0;
};

struct DirTotals {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t folders = 0;
};

struct FoundObject {
  std::string name;
  std::int64_t id = 0;
  std::int64_t dir = 0;
};

Result<std::int64_t> namespace_id(Connection& c, std::string_view key);
Result<std::optional<std::int64_t>> lookup_namespace_id(Connection& c, std::string_view key);
Result<std::int64_t> namespace_gen(Connection& c, std::int64_t ns);
Result<std::int64_t> upsert_dir(Connection& c, DirCache& cache, std::int64_t ns, std::string_view path,
                                std::int64_t last_used, std::int64_t seen_gen);
Result<std::optional<std::int64_t>> dir_id(Connection& c, std::int64_t ns, std::string_view path);
Result<std::int64_t> require_dir_id(Connection& c, std::int64_t ns, std::string_view path);
Result<std::optional<ObjectRef>> object_by_name(Connection& c, std::int64_t dir, std::string_view name, bool is_dir);
// A file's row written over loses its ETag; a folder's keeps it.
Result<ObjectUpsert> upsert_object(Connection& c, std::int64_t dir, std::string_view name, bool is_dir,
                                   std::int64_t size, std::optional<std::int64_t> modified, std::int64_t seen_gen);
Result<std::optional<DirTotals>> dir_totals(Connection& c, std::int64_t ns, std::string_view path);
Result<std::optional<FoundObject>> find_object(Connection& c, std::int64_t ns, std::string_view path);

// Sizes from storage are unsigned; the database holds signed values.
inline std::int64_t stored_size(std::uint64_t size) {
  return size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
}

// Totals saturate instead of wrapping (a clamped size plus anything).
inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

}  // namespace orvo::store
