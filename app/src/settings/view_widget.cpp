/*
 * Draws one SettingsView as widgets and sends presses on the category rows back to it. The
 * constructor makes the lasting frame once through build, and render then copies the view's state
 * into it: sidebar, content, pages, toast, and geometry last. The page bodies, the error line and
 * the toast are made again when their content or the background colour changed, which the shown_
 * fields record from one render to the next. Because the compact layout depends on the width, a
 * resize runs the whole render too.
 */
#include "settings/view_widget.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include "components/icon_widgets.h"
#include "components/layout.h"
#include "framework/button.h"
#include "framework/focus_order.h"
#include "text_input/actions.h"
#include "text_input/text_input_view.h"
#include "settings/bindings.h"
#include "settings/metrics.h"
#include "settings/view.h"
#include "titlebar/frame_edges.h"

namespace orvo::settings {
namespace {


constexpr const char* kUiFont = "Segoe UI";

QFont sized_font(const QFont& base, float size, int weight = QFont::Normal) {
  QFont f = base;
  // At least 1, since QFont rejects a pixel size of zero or less.
  f.setPixelSize(std::max(1, px(size)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

void set_text_color(QWidget* w, theme::Hsla color) {
  // Starts from the widget's own palette, so the other roles keep their colours. Labels draw with
  // WindowText and text fields with Text, hence both are set.
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  pal.setColor(QPalette::Text, color.to_qcolor());
  w->setPalette(pal);
}

// Out of the tree at once, deleted once the event that dropped it is over
// (it may hold the widget whose click caused the render).
void drop_later(QWidget* w) {
  // Callers pass pointers that may be empty: no toast yet, or a layout item that is a stretch.
  if (!w) return;
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

// A box that paints a rounded fill, and a 1-pixel line on one side.
class Fill : public QWidget {
 public:
  explicit Fill(const char* id, QWidget* parent) : QWidget(parent) { setObjectName(id); }
  std::optional<theme::Hsla> fill;
  std::optional<theme::Hsla> line;
  bool line_bottom = false;  // else on the right
  qreal radius = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (fill) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), radius, radius);
      p.fillPath(path, fill->to_qcolor());
    }
    if (line) {
      // The line lies inside the box, over the fill: in a box 220 wide the right-hand line is
      // column 219.
      const QRect r = line_bottom ? QRect(0, height() - 1, width(), 1) : QRect(width() - 1, 0, 1, height());
      p.fillRect(r, line->to_qcolor());
    }
  }
};

}  // namespace

// One category row: the glyph in its box and the sidebar label. A plain
// widget bound as a button, so assistive tools read it as one.
class CategoryRow : public QWidget {
 public:
  CategoryRow(const SettingsSection& section, QWidget* parent) : QWidget(parent), section_(section) {
    setObjectName(qs("settings-section-" + std::string(section.title)));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    box_ = new Fill("settings-section-icon", this);
    label_ = new QLabel(qs(display_title(section.title)), this);
    label_->setTextFormat(Qt::PlainText);
  }

  const SettingsSection& section() const { return section_; }
  bool selected() const { return selected_; }

  void set_state(const theme::Theme& t, float z, bool selected) {
    // The glyph gets its colour and size when it is made, so a new selection, accent or scale
    // needs a new one, as does the first call. The comparison has to come before selected_ and z_
    // are overwritten below.
    const bool changed_look = selected != selected_ || t.accent != accent_ || z != z_ || !glyph_;
    selected_ = selected;
    setProperty("selected", selected);
    theme_ = t;
    z_ = z;
    const int box = px(28 * z);
    box_->radius = 6 * z;
    box_->fill = selected ? t.accent_tint : t.hover_tint;
    box_->setFixedSize(box, box);
    if (changed_look) {
      // Null on the first call, which delete accepts.
      delete glyph_;
      accent_ = t.accent;
      glyph_ = components::symbol_element(qs(section_glyph(section_.title)), std::nullopt, 14 * z,
                                          selected ? t.accent : t.muted_foreground, box_);
      glyph_->show();
    }
    // Centred in the box: a glyph 14 wide in a box of 28 starts at 7.
    glyph_->move((box - glyph_->width()) / 2, (box - glyph_->height()) / 2);
    label_->setFont(sized_font(font(), 13 * z));
    set_text_color(label_, selected ? t.foreground : t.muted_foreground);
    label_->adjustSize();
    // The height and the label's size must be set before layout_children, which centres by both.
    // CategoryList::relayout later reads this height as well.
    setFixedHeight(px(36 * z));
    layout_children();
    update();
  }

  // Its width when it takes only what it needs (the wrapping row).
  int natural_width() const { return px(4 * z_) * 2 + px(28 * z_) + px(8 * z_) + label_->sizeHint().width(); }

 protected:
  void resizeEvent(QResizeEvent*) override { layout_children(); }
  void paintEvent(QPaintEvent*) override {
    // The last match wins: focus over hover, hover over selection. A selected row under the mouse
    // thus shows subtle_fill, and a row in none of these states paints nothing.
    std::optional<theme::Hsla> bg;
    if (selected_) bg = theme_.hover_tint;
    if (underMouse()) bg = theme_.subtle_fill;
    if (hasFocus()) bg = theme_.accent_tint;
    if (!bg) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8 * z_, 8 * z_);
    p.fillPath(path, bg->to_qcolor());
  }
  // The background is worked out from hover and focus at paint time, so a change of either has to
  // ask for a repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  void layout_children() {
    // At scale 1 the glyph box starts at x 4 and the label at 4 + 28 + 8 = 40; in a row 36 high
    // the box sits at y 4.
    const int pad = px(4 * z_), box = px(28 * z_);
    box_->move(pad, (height() - box) / 2);
    label_->move(pad + box + px(8 * z_), (height() - label_->height()) / 2);
  }

  // A reference, not a copy: the section must outlive the row. build passes the elements of
  // kSections.
  const SettingsSection& section_;
  Fill* box_ = nullptr;
  // Null until the first set_state.
  components::GlyphWidget* glyph_ = nullptr;
  QLabel* label_ = nullptr;
  theme::Theme theme_{};
  theme::Hsla accent_{};
  float z_ = 1;
  bool selected_ = false;
};

// The rows and group headings: a column when wide, a wrapping row of rows
// alone when compact. Its height follows what it holds.
class CategoryList : public QWidget {
 public:
  explicit CategoryList(QWidget* parent) : QWidget(parent) {}
  // build fills both arrays before the first relayout, which follows the pointers without a null
  // check.
  std::array<CategoryRow*, 6> rows{};
  std::array<QLabel*, 2> headings{};
  // render_sidebar sets compact and z; they take effect at the next relayout, which place runs.
  bool compact = false;
  float z = 1;

  // Lays the children out across `width`; the height it needs.
  int relayout(int width) {
    // Wide, at scale 1, with a heading 13 high: the heading sits at y 8 and ends its block at 8 +
    // 13 + 2 = 23, the first row goes to 27 and the next to 27 + 36 + 4 = 67.
    const int gap = px(4 * z);
    int y = 0;
    if (!compact) {
      // The agent group comes first. The index 0 or 1 must match the order in which build stores
      // the headings.
      for (bool general : {false, true}) {
        QLabel* h = headings[general ? 1 : 0];
        // An earlier compact layout may have hidden it.
        h->show();
        const int top = px(8 * z), bottom = px(2 * z), side = px(4 * z);
        const int hh = h->sizeHint().height();
        // The gap goes between the groups, not above the first heading.
        if (y) y += gap;
        h->setGeometry(side, y + top, std::max(0, width - 2 * side), hh);
        y += top + hh + bottom;
        for (CategoryRow* r : rows) {
          if (r->section().general != general) continue;
          y += gap;
          r->setGeometry(0, y, width, r->height());
          y += r->height();
        }
      }
    } else {
      for (QLabel* h : headings) h->hide();
      int x = 0, line_h = 0;
      for (CategoryRow* r : rows) {
        // A row wider than the list is cut to the list's width.
        const int w = std::min(width, r->natural_width());
        // With x at 0 nothing wraps, so an overwide row leaves no empty line before it. In a width
        // of 300, rows of 100 start at 0 and 104; the third would end at 308, so it moves to the
        // next line, 40 down at scale 1.
        if (x > 0 && x + w > width) {
          x = 0;
          y += line_h + gap;
          line_h = 0;
        }
        r->setGeometry(x, y, w, r->height());
        x += w + gap;
        line_h = std::max(line_h, r->height());
      }
      // The loop adds a line's height when it wraps, so the last line is still to be counted.
      y += line_h;
    }
    // The scroll area does not resize this widget, so its fixed height is what sets the scroll
    // range.
    setFixedHeight(y);
    return y;
  }
};

SettingsViewWidget::SettingsViewWidget(ui::Handle<SettingsView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
  setObjectName("settings-view");
  // Code gives it the focus (opening, a title bar's left press); a click
  // elsewhere in the view must not take it.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName("设置");
  // A QPointer, so it empties by itself when this widget is deleted. build needs view_ and its
  // search_input to be there already.
  view_->focus_handle = this;
  build();
}

SettingsViewWidget::~SettingsViewWidget() = default;

void SettingsViewWidget::build() {
  // The callbacks below hold the view weakly, so they do not keep it alive.
  const ui::WeakHandle<SettingsView> weak(view_);
  auto focus_view = [weak] {
    // Two checks: the view may be gone, and the widget behind focus_handle may be gone while the
    // view lives on.
    if (auto v = weak.upgrade(); v && v->focus_handle) v->focus_handle->setFocus(Qt::MouseFocusReason);
  };

  auto* sidebar = new Fill("settings-sidebar", this);
  // Must stay a Fill: render_sidebar casts it back, and search_box_ likewise.
  sidebar_ = sidebar;
  sidebar_bar_ = new titlebar::DragArea("settings-sidebar-titlebar", sidebar_);
  sidebar_bar_->on_press = focus_view;
  search_box_ = new Fill("settings-search", sidebar_);
  auto* search_layout = new QHBoxLayout(search_box_);
  search_layout->setSpacing(0);
  auto* search_input = new text_input::TextInputView(view_->search_input);
  search_input->setObjectName("settings-search-input");
  search_input->setAccessibleName(qs(kSearchPlaceholder));
  search_field_ = search_input;
  search_layout->addWidget(components::grow(search_input));

  // Left without setWidgetResizable, unlike the pages' area below: place and relayout size the
  // list themselves.
  categories_ = new QScrollArea(sidebar_);
  categories_->setObjectName("settings-categories");
  // Not a Tab stop itself: its rows are.
  categories_->setFocusPolicy(Qt::NoFocus);
  categories_->setFrameShape(QFrame::NoFrame);
  categories_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  categories_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  categories_->viewport()->setAutoFillBackground(false);
  // Has no parent until setWidget below, which takes ownership of it.
  category_list_ = new CategoryList(nullptr);
  category_list_->setAutoFillBackground(false);
  const char* heading_ids[2] = {"settings-heading-agent", "settings-heading-general"};
  const std::string_view heading_texts[2] = {kAgentHeading, kGeneralHeading};
  for (int i = 0; i < 2; ++i) {
    headings_[i] = new QLabel(qs(heading_texts[i]), category_list_);
    headings_[i]->setObjectName(heading_ids[i]);
    headings_[i]->setTextFormat(Qt::PlainText);
    category_list_->headings[i] = headings_[i];
  }
  // kSections has to hold exactly six entries: more would run past the rows array, fewer would
  // leave null rows that relayout follows.
  for (std::size_t i = 0; i < kSections.size(); ++i) {
    const SettingsSection& s = kSections[i];
    auto* row = new CategoryRow(s, category_list_);
    rows_[i] = row;
    category_list_->rows[i] = row;
    ui::bind_button<button::ActivateButton>(row, [weak, general = s.general, title = s.title](const ui::ButtonPress& press) {
      weak.update([&](SettingsView& v) { window::select_section(v, general, title, press.from_keyboard); });
    });
    // Named only once bound: naming it earlier would make assistive tools
    // see a plain pane, not a button.
    row->setAccessibleName(qs(display_title(s.title)));
  }
  view_->categories_focus = rows_[0];
  categories_->setWidget(category_list_);
  // setWidget turns the fill on; the sidebar paints behind it.
  category_list_->setAutoFillBackground(false);

  content_ = new QWidget(this);
  content_->setObjectName("settings-content");
  content_layout_ = new QVBoxLayout(content_);
  content_layout_->setSpacing(0);
  content_bar_ = new titlebar::DragArea("settings-content-titlebar", content_);
  content_bar_->on_press = focus_view;
  content_layout_->addWidget(content_bar_);
  title_ = new QLabel(content_);
  title_->setObjectName("settings-content-title");
  title_->setTextFormat(Qt::PlainText);
  content_layout_->addWidget(title_);
  sections_ = new QScrollArea(content_);
  sections_->setObjectName("settings-sections");
  sections_->setFrameShape(QFrame::NoFrame);
  // The pages take the width of the area, so their text wraps and they scroll up and down alone.
  sections_->setWidgetResizable(true);
  sections_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sections_->viewport()->setAutoFillBackground(false);
  pages_box_ = new QWidget;
  pages_box_->setObjectName("settings-pages");
  pages_box_->setAutoFillBackground(false);
  pages_layout_ = new QVBoxLayout(pages_box_);
  pages_layout_->setContentsMargins(0, 0, 0, 0);
  pages_layout_->setSpacing(0);
  sections_->setWidget(pages_box_);
  // Turned off again after setWidget, so the background from paintEvent shows behind the pages.
  pages_box_->setAutoFillBackground(false);
  // The stretch gives the scroll area the height that the bar, the title and an error line leave.
  content_layout_->addWidget(sections_, 1);
}

void SettingsViewWidget::render() {
  ++renders_;
  ui::UpdateScope scope;
  SettingsView& v = *view_;
  const float z = v.ui_scale;
  const theme::Theme& t = v.palette;
  // Set before the steps below, which read it. A width equal to kCompactBelow still counts as
  // wide.
  v.compact = width() < kCompactBelow;
  // Has to run before render_pages, which compares pages_generation with the one it last built.
  v.refresh_pages();

  QFont base = text_input::default_input_font(QApplication::font(), std::string(kUiFont), 12 * z);
  // Child widgets inherit this font and the steps below derive their sizes from it with
  // sized_font, so it is set first.
  if (font() != base) setFont(base);
  set_text_color(this, t.foreground);

  render_sidebar();
  render_content();
  render_pages();
  render_toast();
  // Needs the row heights, the label fonts and the toast that the steps above have set.
  place();
  update();
}

void SettingsViewWidget::render_sidebar() {
  SettingsView& v = *view_;
  const float z = v.ui_scale;
  const theme::Theme& t = v.palette;
  auto* sidebar = static_cast<Fill*>(sidebar_);
  sidebar->fill = theme::blend(t.hover_tint, t.background);
  sidebar->line = t.border;
  // When compact the sidebar lies above the content, so the dividing line moves from its right to
  // its bottom.
  sidebar->line_bottom = v.compact;
  auto* search = static_cast<Fill*>(search_box_);
  search->fill = t.hover_tint;
  search->radius = 6 * z;
  search_box_->layout()->setContentsMargins(px(8 * z), 0, px(8 * z), 0);
  for (QLabel* h : headings_) {
    h->setFont(sized_font(font(), 10 * z));
    set_text_color(h, t.muted_foreground);
  }
  for (CategoryRow* row : rows_) {
    const auto& s = row->section();
    // During a search no row is selected, nor when the view has no section. Group and title must
    // both match.
    const bool selected = v.search_text.empty() && v.section && v.section_general == s.general && *v.section == s.title;
    row->set_state(t, z, selected);
  }
  category_list_->compact = v.compact;
  category_list_->z = z;
}

void SettingsViewWidget::render_content() {
  SettingsView& v = *view_;
  const float z = v.ui_scale;
  const theme::Theme& t = v.palette;
  content_layout_->setContentsMargins(px(20 * z), 0, px(20 * z), 0);
  content_bar_->setFixedHeight(px(32 * z));
  title_->setFixedHeight(px(36 * z));
  // Adds to the layout's margin: at scale 1 the text starts 20 + 20 = 40 from the pane's left
  // edge. The 150 on the right is in plain pixels and does not grow with the scale.
  title_->setContentsMargins(px(20 * z), 0, 150, 0);
  title_->setFont(sized_font(font(), 15 * z));
  set_text_color(title_, t.foreground);
  title_->setText(qs(content_title(v.query())));
  // A Tab stop of its own (the keys scroll it): read out by its title.
  if (sections_->accessibleName() != title_->text()) sections_->setAccessibleName(title_->text());

  // The error line is made again when its text or the palette changed.
  if (v.form_error != shown_error_ || (error_ && shown_background_ != t.background)) {
    drop_later(error_);
    // The old line lives on until its deferred deletion, so the pointer would not empty by itself
    // yet.
    error_.clear();
    shown_error_ = v.form_error;
    if (v.form_error) {
      error_ = components::caption(t, z, qs(*v.form_error), true);
      error_->setObjectName("settings-form-error");
      // Paths and causes run long: the line wraps rather than clips.
      if (auto* label = error_->findChild<QLabel*>()) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      }
      // Index 2 is below the drag bar and the title and above the scroll area, in the order build
      // added them.
      content_layout_->insertWidget(2, error_);
    }
  }
  // The thumb in text at 18 %; restyled only when the palette changed.
  if (shown_background_ != t.background) sections_->verticalScrollBar()->setStyleSheet(
      QString("QScrollBar:vertical{background:transparent;width:%1px;margin:0}"
              "QScrollBar::handle:vertical{background:%2;border-radius:3px;min-height:24px}"
              "QScrollBar::add-line,QScrollBar::sub-line{height:0}"
              "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}")
          .arg(8)
          .arg(t.foreground.with_alpha(0.18f).to_qcolor().name(QColor::HexArgb)));
}

void SettingsViewWidget::render_pages() {
  SettingsView& v = *view_;
  const float z = v.ui_scale;
  const theme::Theme& t = v.palette;
  // Colours are fixed into the pages when they are made, so a new background rebuilds them as
  // well. Otherwise they stay, and a resize keeps the scroll position and the focus.
  if (shown_generation_ != v.pages_generation || shown_background_ != t.background) {
    shown_generation_ = v.pages_generation;
    // A control of the old pages that had the focus hands it to its
    // successor of the new ones (or to its nearest neighbour).
    ui::FocusKeeper keeper(this);
    // The kept input widgets leave the old pages before these go.
    QPointer<QWidget> focused;
    for (auto& [id, w] : v.input_views) {
      // Skips inputs whose widget is gone and those not placed in the current pages.
      if (!w || !pages_box_->isAncestorOf(w)) continue;
      // Noted before the hide below, because hiding a focused widget moves the focus elsewhere.
      if (w->window()->focusWidget() == w.data()) focused = w;
      w->hide();
      // A child is deleted with its parent: left in place, the input's widget would go with its
      // old page, and its focus and cursor with it.
      w->setParent(nullptr);
    }
    // takeAt hands the item over, so it is deleted here, while its widget is dropped separately.
    // The trailing stretch has no widget and gives null.
    while (auto* item = pages_layout_->takeAt(0)) {
      drop_later(item->widget());
      delete item;
    }
    // The old label has just been dropped; the block at the end of this method must not write to
    // it.
    placeholder_ = nullptr;
    // A lone page gets no heading under the content title. From two entries on, pages get one
    // each; a placeholder entry counts towards the two but has none itself.
    const bool headed = v.pages.size() >= 2;
    for (const PageEntry& page : v.pages) {
      if (page.placeholder) {
        placeholder_ = new QLabel(pages_box_);
        placeholder_->setObjectName("settings-placeholder");
        placeholder_->setTextFormat(Qt::PlainText);
        placeholder_->setContentsMargins(0, 24, 0, 0);
        pages_layout_->addWidget(placeholder_);
        placeholder_->show();
        continue;
      }
      auto* box = new QWidget(pages_box_);
      box->setObjectName(qs("settings-page-" + std::string(page.title)));
      box->setMinimumWidth(0);
      auto* col = new QVBoxLayout(box);
      col->setContentsMargins(0, 0, 0, px(20 * z));
      col->setSpacing(0);
      if (headed) {
        auto* heading = new QLabel(qs(display_title(page.title)), box);
        heading->setObjectName(qs("settings-page-heading-" + std::string(page.title)));
        heading->setTextFormat(Qt::PlainText);
        heading->setFont(sized_font(font(), 10 * z));
        heading->setContentsMargins(0, px(10 * z), 0, px(6 * z));
        set_text_color(heading, t.muted_foreground);
        col->addWidget(heading);
      }
      const auto& renderer = page.general ? page_hooks().general_page : page_hooks().agent_page;
      // page refers into v.pages, so a renderer must not change that list while this loop runs.
      QWidget* body = renderer ? renderer(v, page.title) : nullptr;
      // Also covers a renderer that returns null: the page keeps its heading and bottom margin.
      if (!body) body = new QWidget;
      col->addWidget(body);
      pages_layout_->addWidget(box);
      // A child added to a parent that is already visible stays hidden until it is shown.
      box->show();
    }
    // Takes the spare height, so short pages stay at the top instead of spreading out.
    pages_layout_->addStretch(1);
    sections_->verticalScrollBar()->setValue(0);
    // Hidden when they left the old pages: shown again where placed.
    for (auto& [id, w] : v.input_views) {
      if (w && pages_box_->isAncestorOf(w)) w->show();
    }
    // After the loop above, so the widget is visible again. An input the new pages did not place
    // stays hidden without a parent, and gets no focus.
    if (focused && pages_box_->isAncestorOf(focused)) focused->setFocus(Qt::OtherFocusReason);
    keeper.restore();
  }
  // Outside the rebuild, because loading or the search text can change the wording while the pages
  // stay the same.
  if (placeholder_) {
    placeholder_->setFont(sized_font(font(), 12 * z));
    set_text_color(placeholder_, t.muted_foreground);
    placeholder_->setText(qs(placeholder_text(v.loading, v.search_text)));
  }
}

void SettingsViewWidget::render_toast() {
  SettingsView& v = *view_;
  // 0 stands for no status, so a status to be shown needs a number other than 0. Going from 4 to 5
  // replaces the toast even if the text is the same; once the status is cleared, want is 0 and the
  // toast goes.
  const std::uint64_t want = v.status ? v.status_seq : 0;
  if (want != shown_status_ || shown_background_ != v.palette.background || (!v.status && toast_)) {
    drop_later(toast_);
    toast_.clear();
    shown_status_ = want;
    if (v.status) {
      // ToastKind must number its values like Status::kind, and the text pointer must not be null
      // here.
      toast_ = components::toast(static_cast<components::ToastKind>(v.status->kind), qs(*v.status->text), std::nullopt,
                                 v.palette, v.ui_scale);
      toast_->setParent(this);
      toast_->setObjectName("settings-toast");
      // setParent leaves a widget hidden, so the show has to follow it.
      toast_->show();
    }
  }
  // Recorded after the last comparison: render_content and render_pages also test the old value to
  // notice a new palette, so this step must stay behind them.
  shown_background_ = v.palette.background;
}

void SettingsViewWidget::place() {
  SettingsView& v = *view_;
  const float z = v.ui_scale;
  const int w = width(), h = height();
  // At scale 1 the list starts at 32 + 24 + 6 = 62, and the wide sidebar leaves it 220 - 12 = 208
  // across.
  const int bar = px(32 * z), pad = px(6 * z), search_h = px(24 * z);
  const int sidebar_w = v.compact ? w : px(220 * z);
  const int inner_w = std::max(0, sidebar_w - 2 * pad);
  const int list_top = bar + search_h + pad;
  int sidebar_h = h;
  // Run before the sidebar gets its geometry, since the compact height depends on it: two lines of
  // rows take 36 + 4 + 36 = 76, so the sidebar is 62 + 76 + 6 = 144 high and the content starts
  // there.
  const int list_h = category_list_->relayout(std::max(0, inner_w));
  category_list_->setFixedWidth(inner_w);
  if (v.compact) sidebar_h = list_top + list_h + pad;
  sidebar_->setGeometry(0, 0, sidebar_w, sidebar_h);
  sidebar_bar_->setGeometry(0, 0, sidebar_w, bar);
  search_box_->setGeometry(pad, bar, inner_w, search_h);
  // Wide, the area ends at the window's bottom and a longer list scrolls. Compact, it is as tall
  // as the list; if that fills the window, the content's height is held at 0.
  categories_->setGeometry(pad, list_top, inner_w, v.compact ? list_h : std::max(0, sidebar_h - list_top));
  if (v.compact) {
    content_->setGeometry(0, sidebar_h, w, std::max(0, h - sidebar_h));
  } else {
    content_->setGeometry(sidebar_w, 0, std::max(0, w - sidebar_w), h);
  }
  if (toast_) {
    toast_->adjustSize();
    toast_->move((w - toast_->width()) / 2, 48);
    // The toast is a sibling of the sidebar and the content, so it has to be raised to lie over
    // them.
    toast_->raise();
  }
}

void SettingsViewWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Reads the palette at paint time; the scroll areas do not fill their own background, so this
  // one shows through.
  p.fillRect(rect(), view_->palette.background.to_qcolor());
}

void SettingsViewWidget::resizeEvent(QResizeEvent*) { render(); }

}  // namespace orvo::settings
