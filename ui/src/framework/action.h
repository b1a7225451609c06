#pragma once
// Actions: named commands that key bindings and code dispatch to the focused
// element and its ancestors. Each action is its own type; listeners match on
// the type. Most carry no data (UnitAction); one that does defines its own
// equality and may refuse to be built from JSON. Every action type is registered once at
// start-up so that the registry can build it from its name.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.h"

namespace orvo::ui {

class Action {
 public:
  virtual ~Action() = default;
  // Identity of the action's type: listeners and bindings match on it.
  virtual std::type_index type() const = 0;
  virtual std::unique_ptr<Action> clone() const = 0;
  // True exactly when `other` is the same action: same type and, for an
  // action with data, equal data.
  virtual bool equals(const Action& other) const = 0;
  virtual std::string_view name() const = 0;
};

// Base of a unit action type `D`, which declares `static constexpr
// std::string_view kName`.
template <class D>
class UnitAction : public Action {
 public:
  std::type_index type() const override { return typeid(D); }
  std::unique_ptr<Action> clone() const override { return std::make_unique<D>(); }
  bool equals(const Action& other) const override { return other.type() == type(); }
  std::string_view name() const override { return D::kName; }
  // Any JSON value is accepted and ignored.
  static Result<std::unique_ptr<Action>> build(const nlohmann::json&) {
    return std::unique_ptr<Action>(std::make_unique<D>());
  }
};

// Declares a unit action type `Type` named `Name` ("namespace::Type").
#define ORVO_UI_ACTION(Type, Name)                          \
  struct Type final : ::orvo::ui::UnitAction<Type> {        \
    static constexpr std::string_view kName = Name;         \
  }

// Builds an action from its JSON argument; an action that only code may
// create (one carrying data) refuses with an error.
using ActionBuilder = Result<std::unique_ptr<Action>> (*)(const nlohmann::json&);

struct ActionEntry {
  std::string name;
  std::type_index type;
  ActionBuilder build;
  std::optional<nlohmann::json> json_schema;
  std::vector<std::string> deprecated_aliases;
  std::optional<std::string> deprecation_message;
  std::optional<std::string> documentation;
};

// The registry of the UI thread: name -> how to build the action.
class ActionRegistry {
 public:
  static ActionRegistry& global();

  // A second registration of the same name replaces the first.
  void add(ActionEntry entry);
  template <class A>
  void add() {
    add(ActionEntry{std::string(A::kName), typeid(A), &A::build, std::nullopt, {}, std::nullopt, std::nullopt});
  }

  const ActionEntry* find(std::string_view name) const;
  Result<std::unique_ptr<Action>> build(std::string_view name, const nlohmann::json& arg = nullptr) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<ActionEntry> entries_;
};

}  // namespace orvo::ui
