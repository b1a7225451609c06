#pragma once
// The software-update window: the update status as a page that redraws
// itself every 0.3 s from a fresh snapshot, with the download-page button
// and a main button whose label and effect follow the state. Also the
// start-up task that opens it when the launch check finds something.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "framework/timers.h"
#include "update/status.h"

class QLabel;
class QScrollArea;

namespace orvo::components {
class Button;
}

namespace orvo::update_prompt {

inline constexpr std::string_view kWindowTitle = "软件更新";
inline constexpr int kWindowWidth = 440;
inline constexpr int kWindowHeight = 360;
inline constexpr std::chrono::milliseconds kRefresh{300};
inline constexpr std::chrono::milliseconds kStartupDelay{8000};
inline constexpr int kStartupPolls = 200;

// The main button, chosen from the snapshot as update::run_update_action
// chooses its action, so label and effect agree.
enum class MainKind { Check, Download, DownloadPage, Apply, Cancel, None };

// What one drawing shows.
struct Page {
  std::string heading;
  std::optional<std::string> versions;
  std::string message;
  bool message_is_error = false;
  std::string notes;
  // The bar's filled share (0 to 1) while it is drawn, and its text.
  std::optional<float> progress;
  std::string progress_text;
  MainKind kind = MainKind::None;
  std::string main_label;  // empty with no main button
};

std::string_view state_label(update::UpdateState state);
MainKind main_kind(const update::UpdateStatus& status);
// `installer_managed` is asked only when a download or apply label shows.
Page page_for(const update::UpdateStatus& status, const std::function<bool()>& installer_managed);

class ProgressBar;

// The page; every render takes a new snapshot and the current theme.
class Prompt : public QWidget {
 public:
  explicit Prompt(QWidget* parent = nullptr);
  ~Prompt() override;
  void render();
  const Page& page() const { return page_; }

 private:
  Page page_;
  QLabel* heading_ = nullptr;
  QLabel* versions_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* notes_ = nullptr;
  QScrollArea* notes_area_ = nullptr;
  QWidget* spacer_ = nullptr;
  ProgressBar* bar_ = nullptr;
  components::Button* page_button_ = nullptr;
  components::Button* main_button_ = nullptr;
  ui::TimerHandle refresh_;
  friend void refresh_task(Prompt& prompt);
};

// Opens a new update window (never reuses one); returns it.
QWidget* open_prompt_window();
// Redraws `prompt` every 0.3 s; the timer is the view's, so it ends with it.
void refresh_task(Prompt& prompt);
// Once per run: 8 s after launch, a check; the window opens when it finds
// a release or fails on a signature.
void startup_task();
// Fills the workspace's two neighbours, the update buttons' behaviours and
// the quit that follows a started apply script.
void install();

}  // namespace orvo::update_prompt
