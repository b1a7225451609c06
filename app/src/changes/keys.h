#pragma once
// How the change feed decides that a journal row touches a shown folder:
// its parent key (an entry directly inside) or its folder key (the folder
// itself) equals the folder key of the browser's current folder.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/changes.h"

namespace orvo::changes {

// White space and every "/" trimmed at both ends, then one "/" appended;
// the empty text for the bucket root. " /docs/sub// " gives "docs/sub/".
std::string folder_key(std::string_view text);
// The folder key of the folder that holds `path` ("docs/a.txt" and
// "docs/sub/" give "docs/"; "a.txt" the root). Inner "//" are kept.
std::string parent_key(std::string_view path);

// (namespace, folder key) pairs that rows touch; rows without a path touch
// nothing.
using Touched = std::set<std::pair<std::int64_t, std::string>>;
void add_touched(Touched& touched, const std::vector<store::Change>& rows);

}  // namespace orvo::changes
