#pragma once
// The settings view's widget "settings-view": the category sidebar with
// its title bar, search box and six rows, and the content column with its
// title bar, title, form error line and the pages of the listed sections;
// the status toast floats over both. It observes nothing itself: the
// settings window renders it at every change of the view and every resize.
// Each render brings what is shown in line with the view; the pages are
// made again only when the view rebuilt its page list, and the content
// then starts at its top. The view's inputs are never recreated here.
//
// Below 660 px of width the sidebar stacks above the content, its rows
// wrapping, without the group headings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "framework/entity.h"
#include "theme/color.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace orvo::titlebar {
class DragArea;
}

namespace orvo::settings {

class SettingsView;
class CategoryRow;
class CategoryList;

inline constexpr int kCompactBelow = 660;

class SettingsViewWidget : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsViewWidget(ui::Handle<SettingsView> view, QWidget* parent = nullptr);
  ~SettingsViewWidget() override;

  void render();
  int renders() const { return renders_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void render_sidebar();
  void render_content();
  void render_pages();
  void render_toast();
  void place();

  ui::Handle<SettingsView> view_;
  int renders_ = 0;

  QWidget* sidebar_ = nullptr;
  titlebar::DragArea* sidebar_bar_ = nullptr;
  QWidget* search_box_ = nullptr;
  QWidget* search_field_ = nullptr;
  QScrollArea* categories_ = nullptr;
  CategoryList* category_list_ = nullptr;
  std::array<CategoryRow*, 6> rows_{};
  std::array<QLabel*, 2> headings_{};

  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  titlebar::DragArea* content_bar_ = nullptr;
  QLabel* title_ = nullptr;
  QPointer<QWidget> error_;
  std::optional<std::string> shown_error_;
  QScrollArea* sections_ = nullptr;
  QWidget* pages_box_ = nullptr;
  QVBoxLayout* pages_layout_ = nullptr;
  std::uint64_t shown_generation_ = 0;
  QLabel* placeholder_ = nullptr;

  QPointer<QWidget> toast_;
  std::uint64_t shown_status_ = 0;
  // The palette the pages, error line and toast were made in.
  std::optional<theme::Hsla> shown_background_;
};

}  // namespace orvo::settings
