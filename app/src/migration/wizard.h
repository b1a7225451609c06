#pragma once
// The new-migration wizard: the panel over the window in which the user
// plans a migration, drawn from the migration page's wizard fields whenever
// `wizard_open` is set, and the bindings of its pickers, switch, inputs and
// buttons. It keeps no state of its own: every field lives in the page, and
// the input views stay for as long as the overlay does, so the focus and
// the caret survive a redraw.
//
// Every change of the plan (an edit, a picker choice, the switch) bumps the
// page's `generation` and drops the preview and the draft job: a preview
// still running then finds its plan gone and is dropped, and 开始迁移 can
// never run a job whose options are not the ones shown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/button.h"
#include "framework/entity.h"
#include "migrate/records.h"
#include "text_input/text_input_types.h"

class QWidget;

namespace orvo::workspace_model {
class Workspace;
struct MigrationPrefill;
}  // namespace orvo::workspace_model

namespace orvo::migration {
class MigrationPage;
}

namespace orvo::migration::view {

enum class WizardPicker : std::uint8_t { Source = 0, Target = 1, Conflict = 2, Checksum = 3, CostPreset = 4 };
inline constexpr std::size_t kPickerCount = 5;
// The rows' labels, by picker.
inline constexpr std::array<std::string_view, kPickerCount> kPickerLabels = {"源连接", "目标连接", "目标上已有对象",
                                                                             "校验", "费用预设"};
inline constexpr std::string_view kWizardTitle = "迁移";
inline constexpr std::string_view kWizardCaption = "只复制，不删除源。出站流量由源存储计费，开始前请看估算。";
inline constexpr std::string_view kAllowRetireLabel = "允许校验后退役源（仍需输入桶名）";
inline constexpr std::string_view kPickerMark = " ⌄";

// A picker's labels and the position of its current choice (which may lie
// past the labels, for a connection removed after it was chosen).
struct PickerChoices {
  std::vector<std::string> labels;
  std::size_t current = 0;
};
PickerChoices picker_choices(const MigrationPage& page, WizardPicker picker);
// The picker button's text: the current label and " ⌄", or " ⌄" alone.
std::string picker_text(const PickerChoices& choices);

// The preview as one sentence: counts (and where they come from, when the
// preview says), throughput, time, costs, conflicts and rejected keys, then
// up to three samples of each.
std::string preview_sentence(const migrate::Preview& preview);

// The shortest decimal text that reads back as `value` ("0.09", "0.0045").
std::string price_text(double value);

// The numeric inputs with their starting texts and the subscriptions of
// the eight planning inputs, made with a new page.
void build_wizard_inputs(workspace_model::Workspace& w, MigrationPage& page);

// The plan changed: `generation` + 1, no preview, no draft job.
void invalidate_plan(MigrationPage& page);

// Choice `index` of a picker's popup; the workspace's popup calls it.
void apply_picker_choice(MigrationPage& page, WizardPicker picker, std::size_t index);

// The bindings, each inside an update of the workspace; each redraws.
// 新建迁移: a fresh wizard for the saved connections.
void open_wizard(workspace_model::Workspace& w);
// A browser's request: a fresh wizard filled with its connection and rows.
void open_prefilled(workspace_model::Workspace& w, const workspace_model::MigrationPrefill& prefill);
// A picker button: its popup at (x, y) in window coordinates, the pointer
// or, for a press without one, the button's lower-left corner.
void open_picker(workspace_model::Workspace& w, WizardPicker picker, float x, float y);
void toggle_allow_retire(workspace_model::Workspace& w);
void on_cancel_clicked(workspace_model::Workspace& w);
// An event of one of the eight planning inputs.
void on_wizard_input_event(workspace_model::Workspace& w, text_input::TextInputEvent event);

// The wizard slot's piece: `current` brought in line, a new overlay, or
// nothing while the wizard is closed.
QWidget* render_wizard(workspace_model::Workspace& w, QWidget* current);

// Puts the wizard's pickers behind the popup's wizard items and choices.
void install_pickers();
// Puts the wizard into the workspace's overlay slot and behind a browser's
// migrate request, with its pickers.
void install_wizard();

}  // namespace orvo::migration::view
