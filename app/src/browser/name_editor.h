#pragma once
// The browser's inline name editor: what it applies to, its input and the
// check of the name typed (browser/operations.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "browser/model.h"
#include "text_input/text_input.h"

namespace orvo::browser {

// What the inline name editor applies to: an entry to rename, or the folder
// (a prefix) in which a folder is created.
struct NameEdit {
  struct Rename {
    Entry entry;
  };
  struct NewFolder {
    std::string prefix;
  };
  std::variant<Rename, NewFolder> target;
};

struct NameEditor {
  std::optional<NameEdit> edit;  // none while closed
  std::shared_ptr<text_input::TextInput> input;
  SharedText error;  // null: nothing wrong with the name
  bool checking = false;
  // The newest check's number; an older answer is dropped.
  std::uint64_t check_generation = 0;
};

}  // namespace orvo::browser
