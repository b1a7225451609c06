/*
 * Looks up a grammar by exact name, scanning linearly and returning a pointer into the table.
 */
#include "grammars/grammars.h"

#include <algorithm>

namespace orvo::grammars {

const Grammar* find(std::string_view name) {
  const auto rows = all();
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const Grammar& g) { return g.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace orvo::grammars
