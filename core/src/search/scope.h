#pragma once
// The name search of one folder scope over a namespace's ready name index,
// whole and ranked: what the agents' file-name search pages through.

#include <cstdint>
#include <string_view>
#include <vector>

#include "search/query.h"

namespace orvo::search {

struct ScoredId {
  std::int64_t id = 0;
  float score = 0;
};

// Every live entry of the namespace's ready index whose folder is in `mask`
// and whose name holds the folded query; best score first, then name, then
// id. No cap: the caller resolves only the page it needs.
std::vector<ScoredId> find_in_scope(std::int64_t namespace_id, std::string_view query, const ScopeMask* mask);

}  // namespace orvo::search
