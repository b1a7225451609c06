#pragma once
// The transfer panel: the view of one Transfers list. A header with the
// active and upload counts and the "cancel-all" and "clear-finished"
// buttons, and below it the virtual list "transfers" with one row per job:
// file icon, name (shortened in the middle, its full text on hover only
// then), status line, progress bar, and a cancel button while the job is
// queued or running or a reveal button on a finished download.
//
// The panel holds only a weak handle of its list and redraws whenever the
// list notifies. Only the rows in view exist as widgets, placed at the list
// state's bounds after each layout and scroll. Colours come fresh from
// theme::current_theme() at every redraw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "file_icon/kind.h"
#include "framework/entity.h"
#include "framework/list_view.h"
#include "theme/theme.h"
#include "transfers/transfers.h"

class QLabel;

namespace orvo::components {
class IconButtonWidget;
class Tooltip;
}  // namespace orvo::components

namespace orvo::transfers {

inline constexpr char kRevealTooltip[] = "显示所在位置";

// Shows a local file in the file manager: platform::reveal_path unless a
// test put a recorder in its place.
using Revealer = std::function<void(const std::filesystem::path&)>;
Revealer& revealer();

// "传输 · {active} 项进行中 · {uploads} 项上传" over all jobs.
std::string title_text(const std::vector<TransferJob>& jobs);
// A speed as whole bytes per second: NaN and negatives 0, too large the
// largest value.
std::uint64_t speed_bytes(double speed);
// What a row says: progress while it runs (with the rate once bytes have
// moved at a measured rate above 0), else its end in Chinese. A
// failed upload or download says what failed and why from its error; a
// failed move's text is already a sentence of its own.
std::string status_line(TransferKind kind, const TransferOutcome& outcome, std::uint64_t done, std::uint64_t total,
                        double speed);
float progress_fraction(const TransferOutcome& outcome, std::uint64_t done, std::uint64_t total);

enum class RowButton { None, Cancel, Reveal };
RowButton row_button(const TransferOutcome& outcome, bool has_local_path);

// The hover tooltip of the reveal button, in the colours of `theme`.
std::function<components::Tooltip*()> reveal_tooltip(const theme::Theme& theme);

namespace view {

// What one row shows, read from its job and the job's state.
struct Row {
  std::uint64_t id = 0;
  std::string name;
  file_icon::IconKind icon = file_icon::IconKind::File;
  std::string status;
  float fraction = 0;
  RowButton button = RowButton::None;
  std::optional<std::filesystem::path> local_path;
};
Row transfer_rows(const TransferJob& job);

// The click handlers; a list that is gone makes each do nothing.
void cancel_all(const ui::WeakHandle<Transfers>& list);
void clear_finished(const ui::WeakHandle<Transfers>& list);
void on_cancel_clicked(const ui::WeakHandle<Transfers>& list, std::uint64_t id);
void on_reveal_clicked(const std::filesystem::path& local_path);

}  // namespace view

class RowWidget;

// The panel's list: its rows are real widgets, so assistive tools reach
// them (state, progress, buttons) instead of the kit's name-only rows.
class TransferListView : public ui::ListView {
  Q_OBJECT
 public:
  using ui::ListView::ListView;
};

class TransferPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TransferPanel(const ui::Handle<Transfers>& list, QWidget* parent = nullptr);

  // Redraws from the list: header, list size and the rows in view.
  void render_panel();
  ui::ListView* list_view() const { return list_view_; }
  QString title() const;
  // Row widgets alive now.
  std::size_t row_widgets() const { return rows_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Makes, updates and places the widgets of the rows in view.
  void render_rows();
  void make_header_buttons();

  ui::WeakHandle<Transfers> list_;
  ui::Subscription observed_;
  theme::Theme theme_;
  bool theme_known_ = false;
  QWidget* header_ = nullptr;
  QLabel* title_ = nullptr;
  QPointer<components::IconButtonWidget> cancel_all_;
  QPointer<components::IconButtonWidget> clear_finished_;
  TransferListView* list_view_ = nullptr;
  std::map<std::uint64_t, QPointer<RowWidget>> rows_;
};

}  // namespace orvo::transfers
