#pragma once
// SettingsView: the settings window's state, an entity every settings Part
// reads and writes. It owns the search box and one text input per form
// field id, made once and kept, so focus, cursor and undo survive every
// rebuild of the pages. It loads agent.json and the saved connections once,
// in the background, and shows short confirmations in a status line that
// ends 3 s after the last one.
//
// Work started here holds the view only weakly: closing the window drops
// the view, and a load or expiry that comes back later does nothing.
//
// The view never writes files: it emits HostRequests, which reach its
// subscribers after the update that emitted them, in order.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "error/error.h"
#include "framework/entity.h"
#include "framework/task.h"
#include "profiles/profile.h"
#include "settings/activity.h"
#include "settings/records.h"
#include "settings/sections.h"
#include "text_input/text_input.h"
#include "theme/theme.h"

namespace orvo::settings {

namespace window {
class SettingsWindow;
}

inline constexpr float kUiScale = 1.15f;
inline constexpr std::string_view kLoadFailed = "读取工作区失败：";
inline constexpr std::string_view kSearchPlaceholder = "搜索";
inline constexpr std::chrono::milliseconds kStatusLifetime{3000};
// The tool server's file name beside the desktop program.
inline constexpr std::string_view kAgentProgram = "orvo-agent";

// The eight inputs every view has, in the order it makes them.
extern const std::array<std::string_view, 8> kFixedInputs;

struct Status {
  std::uint8_t kind = 0;  // 0 success, 1 warning, 2 error
  std::shared_ptr<const std::string> text;
};

struct AgentProgram {
  std::string exe;
  bool found = false;
};
// The tool server beside `program`: found when a regular file (or a link to
// one) of that name is there, else the bare name.
AgentProgram locate_agent(const Result<std::filesystem::path>& program);
// Where the lookup asks for the running program's path; tests replace it.
std::function<Result<std::filesystem::path>()>& program_path_source();

// The input's placeholder by its field id; none where the rule gives none.
std::optional<std::string_view> placeholder_for(std::string_view id);

// The colours a settings input is made with, from the view's palette, at
// 13 px text on 18 px lines times `scale`.
text_input::TextInputStyle input_style(const theme::Theme& palette, float scale);

class SettingsView : public QObject,
                     public ui::Entity,
                     public ui::EventEmitter<HostRequest>,
                     public std::enable_shared_from_this<SettingsView> {
  Q_OBJECT
 public:
  // The view as it opens: the search box, the eight fixed inputs, the tool
  // server located. The load is started by start_load, once the caller holds
  // the handle.
  static ui::Handle<SettingsView> create(const theme::Theme& palette);
  ~SettingsView() override;

  // The view's widget, which takes the keyboard focus for the view.
  QPointer<QWidget> focus_handle;
  // The first category row, the category list's tab stop.
  QPointer<QWidget> categories_focus;
  std::shared_ptr<text_input::TextInput> search_input;
  std::string search_text;
  bool section_general = false;
  std::optional<std::string_view> section = "工作区";
  bool compact = false;
  float ui_scale = kUiScale;
  theme::Theme palette;
  std::vector<PageEntry> pages{PageEntry{true, false, {}}};
  // Counts the rebuilds of `pages`: the content pane starts at its top again
  // when it changes.
  std::uint64_t pages_generation = 0;
  bool pages_dirty = true;
  std::vector<WorkspaceForm> forms;
  std::size_t selected = 0;  // not below forms.size(): nothing selected
  std::uint64_t next_mount_id = 1;
  std::uint64_t next_form_serial = 1;
  // A delete prompt of this view is open; a second "删除" waits for it.
  bool delete_prompt_open = false;
  std::optional<std::uint64_t> open_picker;
  profiles::ProfileList profiles;
  std::map<std::string, std::shared_ptr<text_input::TextInput>, std::less<>> inputs;
  std::optional<std::string> form_error;
  bool loading = true;
  std::optional<Status> status;
  std::uint64_t status_seq = 0;
  std::vector<AuditRow> activity;
  // The trimmed workspace name the refresh read `activity` for; none for
  // rows put there otherwise. Rows of another name than the selected
  // workspace's are neither shown nor restored.
  std::optional<std::string> activity_workspace;
  ActivityTask activity_task;
  std::optional<RestoreConflict> restore_conflict;
  std::string agent_exe;
  bool agent_found = false;
  // The search box's subscription; the form inputs' are kept by id, so an
  // input that goes takes its subscription with it.
  std::vector<ui::Subscription> subscriptions;
  std::map<std::string, ui::Subscription, std::less<>> input_subscriptions;
  // The widgets of the inputs the pages placed, kept with their inputs.
  std::map<std::string, QPointer<QWidget>, std::less<>> input_views;

  SectionQuery query() const { return {search_text, section_general, section}; }
  // Rebuilds `pages` when `pages_dirty` is set (the render calls it).
  void refresh_pages();

 private:
  SettingsView() = default;
};

// The search box's events: Changed keeps the trimmed, lower-cased text and
// rebuilds the pages; every event redraws.
void on_input_event(SettingsView& view, const text_input::TextInputEvent& event);

// Makes the input of `id` once, with its placeholder and the form input
// handler; nothing when it exists.
void ensure_input(SettingsView& view, std::string_view id);
// Makes the inputs every mount of every form needs and drops the mount
// inputs no mount uses any more.
void sync_mount_inputs(SettingsView& view);
std::shared_ptr<text_input::TextInput> input_by_id(const SettingsView& view, std::string_view id);
// The one widget of the input of `id` (named by the id), made on first use
// and kept while the input is: a page places it, and a rebuild of the pages
// hands it on with its focus. Null when there is no such input.
QWidget* input_view(SettingsView& view, std::string_view id);
// Puts `text` into the input of `id` unless it holds it already (no undo
// record then); emits no Changed event.
void set_input_text(SettingsView& view, std::string_view id, std::string_view text);
// Copies the selected form into the inputs; nothing without a selection.
void fill_workspace_form(SettingsView& view);
// Rebuilds `forms` from the stored workspaces; the selection follows the
// selected form's trimmed name, else the first form.
void set_workspaces(SettingsView& view, const std::vector<agent_config::Workspace>& workspaces,
                    profiles::ProfileList profiles);
// Shows a status line and starts its 3 s expiry; the caller redraws.
void show_status(SettingsView& view, std::shared_ptr<const std::string> text, std::uint8_t kind);
void show_status(SettingsView& view, std::string text, std::uint8_t kind);
// The outcome of a save or delete: an error goes to the form error line,
// the stored list rebuilds the forms with "已保存". Redraws.
void apply_save_result(SettingsView& view, Result<std::vector<agent_config::Workspace>> result);

// Reads agent.json and the saved connections on the core runtime and fills
// the view; a view gone by then is left alone.
void load_settings_task(ui::WeakHandle<SettingsView> view);
// Clears the status after 3 s while it is still status number `seq`.
void status_expiry_task(ui::WeakHandle<SettingsView> view, std::uint64_t seq);

// Queues `request` as an event of the view; it reaches the subscribers
// after the current update.
void emit_host_request(SettingsView& view, HostRequest request);

// What later pages plug in: the two page renderers and the form input
// handler. Until they are installed a page is an empty widget and an edit
// in a form input writes nothing.
struct PageHooks {
  std::function<QWidget*(SettingsView&, std::string_view title)> agent_page;
  std::function<QWidget*(SettingsView&, std::string_view title)> general_page;
  std::function<void(SettingsView&, const std::string& id, const text_input::TextInputEvent&)> form_input;
  // Carries out what the view asks of the main window.
  std::function<void(window::SettingsWindow&, const HostRequest&)> host_request;
};
PageHooks& page_hooks();

}  // namespace orvo::settings
