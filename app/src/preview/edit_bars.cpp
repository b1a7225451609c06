/*
 * Builds the header's editing and sharing controls and the rows below the header from the preview
 * state. EditBars keeps three child rows and rebuilds their buttons only when a key made of scale,
 * background lightness and open flags changes, while the save-as input is made on the first draw
 * and survives the rebuilds. Clicks go back to the browser through a weak handle.
 */
#include "preview/edit_bars.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "browser/browser.h"
#include "preview/edit_bindings.h"
#include "preview/save.h"
#include "preview/setup.h"
#include "preview/share.h"
#include "browser/view/style.h"
#include "text_input/text_input_view.h"
#include "components/input_style.h"

namespace orvo::preview {

namespace {

// Rounds to the nearest pixel instead of cutting: 4 at a scale of 1.2 is 4.8 and gives 5.
int bars_px(float v) { return static_cast<int>(std::lround(v)); }

// Empties a row for refilling. The old layout must go first, because a widget that still has one
// does not accept another, and deleting it leaves the widgets in place. Those go through
// deleteLater, which keeps the child list unchanged during the loop and keeps a button alive if
// its own click led to this redraw.
void clear_children(QWidget* w) {
  delete w->layout();
  for (QObject* child : w->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) widget->deleteLater();
  }
}

QHBoxLayout* row_of(QWidget* w, float s) {
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(bars_px(8 * s), bars_px(4 * s), bars_px(8 * s), bars_px(4 * s));
  row->setSpacing(bars_px(4 * s));
  return row;
}

}  // namespace

std::vector<HeaderControl> edit_controls(const PreviewState& p) {
  if (!editable(p)) return {};
  if (!p.editing) return {{kEdit, true, components::Icon::Pencil, [](browser::Browser& x) { on_edit_click(Pane(x)); }}};
  std::vector<HeaderControl> out{{kSave, true, components::Icon::Check, [](browser::Browser& x) { on_save_click(x); }}};
  // The conflict bar offers its own 放弃 (which also reloads); two would leave
  // the user guessing which one is meant.
  if (!p.conflict) {
    out.push_back({kDiscard, true, components::Icon::X, [](browser::Browser& x) { on_discard_click(Pane(x)); }});
  }
  return out;
}

HeaderControl share_control() {
  return {kShare, false, components::Icon::Globe, [](browser::Browser& x) { on_share_click(Pane(x)); }};
}

EditBars::EditBars(ui::WeakHandle<browser::Browser> browser, QWidget* parent) : QWidget(parent), browser_(std::move(browser)) {
  setObjectName("preview-edit-bars");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  share_ = new QWidget(this);
  share_->setObjectName("preview-share-menu");
  conflict_ = new QWidget(this);
  conflict_->setObjectName("preview-conflict");
  save_as_row_ = new QWidget(this);
  save_as_row_->setObjectName("preview-save-as-row");
  // This is the order from top to bottom. The rows stay hidden until the first render, whose key
  // always differs from the empty `key_` and so sets their visibility.
  for (QWidget* w : {share_, conflict_, save_as_row_}) {
    column->addWidget(w);
    w->hide();
  }
}

void EditBars::render(PaneLook look) {
  const PreviewState& p = look.preview;
  const float s = look.layout.ui_scale;
  const browser::view::Roles roles(look.theme);
  if (!save_as_view_) {
    // Made once and never moved, so a redraw (a new palette) keeps its
    // text, caret and keyboard focus.
    save_as_layout_ = row_of(save_as_row_, s);
    save_as_view_ = new text_input::TextInputView(p.save_as_input, save_as_row_);
    save_as_view_->setObjectName("preview-save-as");
    save_as_view_->setAccessibleName(QString::fromUtf8(kSaveAsPlaceholder.data(), kSaveAsPlaceholder.size()));
    save_as_layout_->addWidget(save_as_view_, 1);
  }
  if (roles.background.l != colours_for_) {
    colours_for_ = roles.background.l;
    text_input::TextInputStyle style = components::filter_style(look.theme);
    style.font_size = 12 * s;
    style.line_height = 16 * s;
    p.save_as_input->set_colors(style);
  }

  // Each flag has its own letter, so every combination gives a different key: scale 1.5, lightness
  // 0.2 and a conflict with the save-as box open give "1.500000|0.200000|ca". Anything new that
  // the rebuilt rows depend on must be added here, or a change of it will not show.
  const std::string key = std::to_string(s) + "|" + std::to_string(roles.background.l) + "|" +
                          (p.share_menu_open ? "s" : "") + (p.conflict ? "c" : "") + (p.save_as_open ? "a" : "");
  if (key != key_) {
    key_ = key;
    ui::WeakHandle<browser::Browser> weak = browser_;
    // The helper can capture by reference because it is used only during this call. The click
    // handler runs later, so it holds copies of the weak handle and the action, never `p` or
    // `look`.
    auto button = [&](QWidget* parent, std::string_view label, std::function<void(browser::Browser&)> fn) {
      return text_button(
          label, look, [weak, fn = std::move(fn)] { weak.update([&](browser::Browser& x) { fn(x); }); }, parent);
    };

    for (QWidget* w : {share_, conflict_}) clear_children(w);
    // The save-as row is not cleared like the other two, since that would destroy the input with
    // the user's text; just its button is replaced. The pointer must be reset because a new button
    // is made only while the conflict and the box are both open, and a stale pointer would be used
    // again at the next rebuild.
    if (copy_button_) copy_button_->deleteLater();
    copy_button_ = nullptr;

    if (p.share_menu_open) {
      auto* row = row_of(share_, s);
      for (const ShareValidity& v : kShareValidities) {
        row->addWidget(button(share_, v.label, [validity = v.validity](browser::Browser& x) {
          on_share_duration_click(PaneWork(x), validity);
        }));
      }
      // The stretch takes the spare width, so the duration buttons stay together at the start of
      // the row.
      row->addStretch(1);
    }
    if (p.conflict) {
      auto* row = row_of(conflict_, s);
      auto* text = new QLabel(QString::fromUtf8(kChangedSinceOpened.data(), kChangedSinceOpened.size()), conflict_);
      text->setObjectName("preview-conflict-text");
      text->setFont(browser::view::pixel_font(look.layout.text_font, 12 * s));
      QPalette pal = text->palette();
      pal.setColor(QPalette::WindowText, browser::view::qc(look.theme.warning));
      text->setPalette(pal);
      row->addWidget(text, 1);
      row->addWidget(button(conflict_, kOverwrite, [](browser::Browser& x) { on_conflict_overwrite_click(x); }));
      row->addWidget(button(conflict_, kDiscard, [](browser::Browser& x) { on_conflict_discard_click(x); }));
      row->addWidget(button(conflict_, kSaveAs, [](browser::Browser& x) { on_save_as_click(Pane(x)); }));
      if (p.save_as_open) {
        // This layout outlives rebuilds, so its margins and spacing are set again for the current
        // scale; row_of set them only once.
        const int m = bars_px(8 * s);
        save_as_layout_->setContentsMargins(m, bars_px(4 * s), m, bars_px(4 * s));
        save_as_layout_->setSpacing(bars_px(4 * s));
        copy_button_ = button(save_as_row_, kSaveCopy, [](browser::Browser& x) { on_save_copy_click(PaneWork(x)); });
        save_as_layout_->addWidget(copy_button_);
      }
    }
    share_->setVisible(p.share_menu_open);
    conflict_->setVisible(p.conflict);
    // The box belongs to the conflict bar: once the conflict ends the row hides, even if
    // `save_as_open` is still set.
    save_as_row_->setVisible(p.conflict && p.save_as_open);
  }
  // A serial, unlike a flag, lets each request move the focus once, so later redraws do not pull
  // it back from where the user went. The test comes after the visibility is set, so a row shown
  // by this same draw can take the focus. The serial counts as applied even when the row is not
  // visible, and an old request is not replayed later.
  if (p.save_as_focus_serial != applied_focus_) {
    applied_focus_ = p.save_as_focus_serial;
    if (save_as_row_->isVisible()) save_as_view_->setFocus(Qt::OtherFocusReason);
  }
  update();
}

}  // namespace orvo::preview
