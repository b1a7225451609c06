#pragma once
// A markdown page's relative links, as the load presigned them.

#include <string>
#include <utility>
#include <vector>

namespace orvo::preview_model {

// (reference as written, presigned address)
using Links = std::vector<std::pair<std::string, std::string>>;

}  // namespace orvo::preview_model
