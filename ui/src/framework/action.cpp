#include "framework/action.h"

#include <fmt/format.h>

namespace orvo::ui {

ActionRegistry& ActionRegistry::global() {
  static ActionRegistry registry;
  return registry;
}

void ActionRegistry::add(ActionEntry entry) {
  for (auto& e : entries_) {
    if (e.name == entry.name) {
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

const ActionEntry* ActionRegistry::find(std::string_view name) const {
  for (auto& e : entries_) {
    if (e.name == name) return &e;
    for (auto& alias : e.deprecated_aliases) {
      if (alias == name) return &e;
    }
  }
  return nullptr;
}

Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name, const nlohmann::json& arg) const {
  auto* e = find(name);
  if (!e) return fail(fmt::format("unknown action \"{}\"", name));
  return e->build(arg);
}

}  // namespace orvo::ui
