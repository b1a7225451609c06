#pragma once
// Path rules of the index: the key rules every layer shares (entry/keys.h),
// named here as the index names them, and what only the index needs.

#include <string>
#include <string_view>
#include <vector>

#include "entry/keys.h"

namespace orvo::store {

using entry::child_path;
using entry::folder_key;
using entry::folder_segments;
using entry::parent_path;
using entry::prefix_end;
using entry::Split;
using entry::split_file;
using entry::split_path;

// The folder key of a folder as people type it (a mount prefix, a shown
// folder): White_Space and every "/" trimmed at both ends first, so
// " /docs/sub// " is "docs/sub/". Inner runs of "/" stay.
std::string typed_folder_key(std::string_view text);
// JSON array text of the paths, for json_each().
std::string paths_json(const std::vector<std::string>& paths);
// Diagnostics are single lines: a line feed (namespace keys hold them) is
// written as "\n".
std::string one_line(std::string_view text);

}  // namespace orvo::store
