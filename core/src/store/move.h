#pragma once
// Carrying a rename or move inside one namespace over into the index: rows
// keep their ids, folder paths are rewritten, totals follow.

#include <cstdint>
#include <string_view>

#include "db/connection.h"

namespace orvo::store {

// A source ending in "/" is a folder (its destination must end in "/").
Result<void> move_entries(db::Connection& c, std::int64_t ns, std::string_view source, std::string_view dest,
                          std::int64_t now);

}  // namespace orvo::store
