#pragma once
// The connection dialog's model. It lives in the workspace's dialog slot:
// the dialog is open exactly while the slot holds a form, and closing drops
// the form with its inputs, their subscriptions and a running test.
//
// An edit is tied to its connection's id, not to a list position: every use
// of the edited position looks the id up in the workspace's current state,
// so a list change landing while the dialog is open cannot make the submit
// replace another connection.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QWidget>

#include "error/error.h"
#include "framework/entity.h"
#include "framework/task.h"
#include "profiles/profile.h"
#include "state/state.h"
#include "text_input/text_input.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::connection {

enum class ConnectionField : std::uint8_t {
  Name,
  Endpoint,
  Region,
  Bucket,
  AccessKeyId,
  SecretAccessKey,
  Root,
};
inline constexpr std::size_t kFieldCount = 7;

inline constexpr std::string_view kEndpointPlaceholder = "https://s3.example.com";
inline constexpr std::string_view kMarkEndpoint = "请把 Endpoint 里的 <…> 换成实际的值";
inline constexpr std::string_view kMarkBucket = "请填写 Bucket";
inline constexpr std::string_view kNoteFixMarks = "请先修正标出的字段";
inline constexpr std::string_view kNoteTesting = "正在测试…";
inline constexpr std::string_view kNoteTestPassed = "可以连接，尚未保存";
inline constexpr std::string_view kNoteTestFailed = "连接失败：";
inline constexpr std::string_view kSaveFailed = "保存失败：";
inline constexpr std::string_view kSaved = "连接已保存";
inline constexpr std::string_view kEditedGone = "the edited connection no longer exists";
inline constexpr std::string_view kCustomProvider = "自定义";
inline constexpr std::string_view kLetterName = "字母";

std::string_view placeholder(ConnectionField field);

// The saved list as the form and the list changes read it: the profiles
// and, by position, the connection records kept beside them.
struct SavedList {
  const profiles::ProfileList& profiles;
  const state::State& state;
};

struct FieldMark {
  ConnectionField field;
  std::string text;
  bool operator==(const FieldMark&) const = default;
};

class ConnectionForm {
 public:
  // Opens the dialog on the profile at `editing`, or on a new one, replacing
  // an open form. Nothing while the workspace saves or loads.
  static void open(workspace_model::Workspace& workspace, std::optional<std::size_t> editing, QWidget* window);

  // True when the form edits a saved connection.
  bool editing = false;
  // The edited connection's id, or the id a new one will receive.
  std::uint64_t connection_id = 0;
  std::array<std::shared_ptr<text_input::TextInput>, kFieldCount> inputs;
  // What a provider pick last wrote into the endpoint and region inputs.
  std::string fill_endpoint;
  std::string fill_region;
  std::vector<FieldMark> errors;
  std::string message;
  std::array<ui::Subscription, kFieldCount> subscriptions;
  std::optional<std::string> icon_choice;
  ui::UiTask test_run;
  std::optional<std::string> provider;
  // shared_thumbnails of the edited profile: the dialog has no control for it.
  bool shared_thumbnails = false;
  bool virtual_host_style = false;
  bool virtual_host_touched = false;
  bool secret_revealed = false;
  bool testing = false;

  text_input::TextInput& input(ConnectionField field) { return *inputs[static_cast<std::size_t>(field)]; }
  const text_input::TextInput& input(ConnectionField field) const {
    return *inputs[static_cast<std::size_t>(field)];
  }
};

// The form's steps take the open form (none: the dialog is closed, and they
// do nothing) and the entity that redraws it (`host`), not the workspace.

// The edited connection's position in `list`; none for a new connection,
// and none when the edited one has gone.
std::optional<std::size_t> edited_position(const ConnectionForm* form, SavedList list);

// The form's values as a profile (trimmed); none with the dialog closed.
std::optional<profiles::Profile> to_profile(const ConnectionForm* form, SavedList list);

// True when `profile` earns no mark; with the dialog open, its marks become
// the form's and a mark sets the note.
bool validate_profile(ConnectionForm* form, const profiles::Profile& profile);

// Checks and stores the form; `connect` opens the saved connection after.
void submit(workspace_model::Workspace& workspace, bool connect, QWidget* window);

// Drops the form and gives the focus back to the workspace.
void close(workspace_model::Workspace& workspace);

// One of the inputs' events.
void on_field_event(workspace_model::Workspace& workspace, ConnectionField field, text_input::TextInputEvent event,
                    QWidget* window);

void toggle_virtual_host(ConnectionForm* form, ui::Entity& host);
void toggle_secret(ConnectionForm* form, ui::Entity& host);
void on_icon_choice_click(ConnectionForm* form, ui::Entity& host, std::string choice);
// 0 is "自定义", k the k-th preset.
void pick_provider(ConnectionForm* form, ui::Entity& host, std::size_t index);

// The Test button: checks the form and starts a test of its values.
void on_test_clicked(workspace_model::Workspace& workspace);

// The picker's 22 names ("自定义" first) and the entry of the form's
// provider: 0 with the dialog closed, no provider or an unknown id.
struct ProviderNames {
  std::vector<std::string> names;
  std::size_t current = 0;
};
ProviderNames provider_names(const ConnectionForm* form);

// What the avatar preview shows and the icon strip frames: a preset id or
// "letter", derived from the icon choice, the endpoint and the provider.
std::string current_appearance(const ConnectionForm& form);
// The name the avatars take their letter from: the name, else the bucket.
std::string avatar_name(const ConnectionForm& form);

// "text: cause: cause" after a prefix: the notes' form of an error.
std::string error_note(std::string_view prefix, const CoreError& error);

}  // namespace orvo::connection
