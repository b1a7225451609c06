#pragma once
// The main window's root model: the shell state, the saved profiles and
// favourites, the sidebar's filter, the status line and the flags that gate
// commands while work is under way. Construction never waits: every field
// starts empty, the persistence writer and the start-up load are started,
// and the load fills the fields later on the UI thread in one step.
//
// Background work reaches the workspace only through weak handles (or the
// QPointer that ui::await_reply keeps), so none of it keeps it alive; a
// workspace dropped during its load is never touched by it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <QObject>

#include "error/error.h"
#include "favorites/favorites.h"
#include "framework/entity.h"
#include "persistence/writer.h"
#include "profiles/profile.h"
#include "state/order.h"
#include "state/state.h"
#include "text_input/text_input.h"
#include "theme/theme.h"
#include "workspace/load_job.h"

namespace orvo::connection {
class ConnectionDialog;
}

namespace orvo::workspace {

inline constexpr std::string_view kFilterPlaceholder = "全部连接";
inline constexpr std::string_view kReady = "就绪";
inline constexpr std::string_view kReadFailed = "读取设置失败：";

class Workspace : public QObject, public ui::Entity {
  Q_OBJECT

 public:
  // Builds the workspace, starts the writer and the start-up load.
  static ui::Handle<Workspace> create();
  ~Workspace() override;

  state::State state;
  profiles::ProfileList profiles;
  favorites::FavoriteList favorites;
  std::shared_ptr<text_input::TextInput> filter_input;
  std::string filter_text;
  state::UsageMap usage;
  std::unordered_map<std::uint64_t, std::string> connect_errors;
  ui::Handle<connection::ConnectionDialog> dialog;
  std::shared_ptr<const std::string> status;
  ui::Subscription filter_subscription;
  persistence::SaveSender persist;
  std::optional<std::uint64_t> selection;  // none: the dashboard is shown
  std::optional<std::uint64_t> connecting;
  theme::Theme theme;
  float content_width = 910.0f;  // the 1180 px window minus the 270 px sidebar
  float zoom = 1.0f;
  bool saving = false;
  bool loading = true;
  bool has_migrations = false;
  bool show_migrations = false;

  void set_status(std::string text);
  // Applies the start-up load's outcome (nullopt: the job never answered).
  void finish_load(std::optional<Result<jobs::WorkspaceLoad>> outcome);

 private:
  Workspace();
};

// The sidebar filter's events: Changed copies the text, Cancel empties the
// input and the filter, Submit changes nothing; each redraws.
void on_input_event(Workspace& workspace, text_input::TextInputEvent event);

// The filter field's colours and sizes from `theme` (12 px text, 16 px lines).
text_input::TextInputStyle filter_style(const theme::Theme& theme);

}  // namespace orvo::workspace
