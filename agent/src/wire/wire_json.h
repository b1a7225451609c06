#pragma once
// The reader of every JSON text that comes from the client (message lines,
// cursors). nlohmann's parser nests without limit, but copying, comparing
// or dumping a value recurses once per level, so a line of 100,000 brackets
// would overflow the stack of whoever touches it. Containers deeper than the
// bound are not built: each stands in the tree as one discarded value, so
// the tree is never deeper than the bound and a reader can tell that the
// text held more.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::wire {

// The strict configuration reader allows as many levels.
inline constexpr std::size_t kMaxDepth = 128;

struct Read {
  nlohmann::json value;  // discarded when the text is not JSON
  bool too_deep = false;  // some container stood deeper than the bound
};

Read read_json(std::string_view text, std::size_t max_depth = kMaxDepth);

// Whether `value` holds a container that read_json left out.
bool holds_cut(const nlohmann::json& value);

}  // namespace orvo::wire
