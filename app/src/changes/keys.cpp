#include "changes/keys.h"

#include "store/paths.h"

namespace orvo::changes {

// A journal row's path and the browser's folder are both taken as typed:
// runs of "/" at the ends do not name empty folders here.
std::string folder_key(std::string_view text) { return store::typed_folder_key(text); }

std::string parent_key(std::string_view path) {
  return store::parent_path(store::typed_folder_key(path)).value_or(std::string());
}

void add_touched(Touched& touched, const std::vector<store::Change>& rows) {
  for (const store::Change& row : rows) {
    if (row.path.empty()) continue;
    touched.emplace(row.ns, parent_key(row.path));
    touched.emplace(row.ns, folder_key(row.path));
  }
}

}  // namespace orvo::changes
