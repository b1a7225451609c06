#pragma once
// The main window's actions; the workspace root listens for them.

#include <cstddef>
#include <memory>

#include "framework/action.h"

namespace orvo {

// Selects the connection at a position of the sidebar's full sorted list
// (the filter not applied). Only key bindings create it.
struct SelectConnection final : ui::Action {
  static constexpr std::string_view kName = "SelectConnection";
  static constexpr std::string_view kNotFromJson = "SelectConnection cannot be built from JSON";

  std::size_t position = 0;

  SelectConnection() = default;
  explicit SelectConnection(std::size_t n) : position(n) {}
  std::type_index type() const override { return typeid(SelectConnection); }
  std::unique_ptr<ui::Action> clone() const override { return std::make_unique<SelectConnection>(position); }
  bool equals(const ui::Action& other) const override {
    return other.type() == type() && static_cast<const SelectConnection&>(other).position == position;
  }
  std::string_view name() const override { return kName; }
  static Result<std::unique_ptr<ui::Action>> build(const nlohmann::json&) { return fail(std::string(kNotFromJson)); }
};

}  // namespace orvo

namespace orvo::workspace_model {

ORVO_UI_ACTION(ToggleSidebar, "workspace::ToggleSidebar");
ORVO_UI_ACTION(Dashboard, "workspace::Dashboard");
ORVO_UI_ACTION(FindConnection, "workspace::FindConnection");
ORVO_UI_ACTION(Previous, "workspace::Previous");
ORVO_UI_ACTION(Next, "workspace::Next");
ORVO_UI_ACTION(Open, "workspace::Open");
ORVO_UI_ACTION(Clear, "workspace::Clear");
ORVO_UI_ACTION(OpenSettings, "workspace::OpenSettings");
ORVO_UI_ACTION(CheckUpdate, "workspace::CheckUpdate");
ORVO_UI_ACTION(QuitApp, "workspace::QuitApp");

}  // namespace orvo::workspace_model
