/*
 * Turns a migration page's state into a modal form and feeds what the user does there back into
 * that state. The page model holds the choices, the text inputs, the preview and the error; the
 * overlay holds widgets and reads the model again at each render. A picker, input or switch change
 * goes through invalidate_plan, which drops the preview, and with it the start button goes dead
 * until a new preview arrives. render_wizard keeps the overlay while page, zoom and theme still
 * match, and otherwise builds a new one around the same inputs, so typed text survives.
 * install_wizard must run before the workspace can reach any of this through its slots.
 */
#include "migration/wizard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "components/button.h"
#include "components/layout.h"
#include "components/tooltip.h"
#include "format/format.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "framework/keyboard_hold.h"
#include "menus/connection_menu.h"
#include "migration/creation.h"
#include "migration/page.h"
#include "text_input/actions.h"
#include "text_input/text_input_view.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo::migration::view {

// --- the texts ---

namespace {

// The position in both label tables is the picker index: picker_choices reports it and
// apply_picker_choice turns it back into a policy or checksum kind. Reordering a table means
// changing both functions too.
constexpr const char* kConflictLabels[] = {"相同则跳过", "覆盖", "遇到已存在就停止"};
constexpr const char* kChecksumLabels[] = {"CRC32C", "SHA-256"};

// A measured figure as a whole number: negative and NaN give 0, too large
// saturates.
std::uint64_t wizard_whole(double v) {
  // Written as a negation because a comparison with NaN is false: `v <= 0` would let NaN through
  // to the cast.
  if (!(v > 0)) return 0;
  // The literal is 2^64, the first value that no longer fits; converting it or anything larger to
  // the integer type is undefined behaviour, so it is caught before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The fraction is cut off before the unit is chosen: 89.9 gives 89 seconds, 90 gives "1 分钟", 3599
// gives "59 分钟" and 5400 gives "1.5 小时". Minutes are whole because the division is between
// integers.
std::string wizard_duration(const std::optional<double>& seconds) {
  if (!seconds) return "未知";
  const std::uint64_t n = wizard_whole(*seconds);
  if (n < 90) return fmt::format("{} 秒", n);
  if (n < 3600) return fmt::format("{} 分钟", n / 60);
  return fmt::format("{:.1f} 小时", static_cast<double>(n) / 3600.0);
}

}  // namespace

// Builds the sentence from the preview alone, so equal previews give equal text, which refresh
// relies on to skip needless updates. A missing speed or duration reads "未知" instead of a zero.
std::string preview_sentence(const migrate::Preview& p) {
  const std::string throughput = p.bytes_per_sec ? format::human_size(wizard_whole(*p.bytes_per_sec)) : "未知";
  std::string samples;
  auto add = [&](std::string_view part) {
    if (!samples.empty()) samples += "，";
    samples += part;
  };
  // At most three conflicting keys and then three rejected ones are named, the latter with their
  // reason in brackets, so the list stops at six entries however large the samples are. The
  // separator goes in front of an entry only once there is one before it.
  for (std::size_t i = 0; i < p.conflict_sample.size() && i < 3; ++i) add(p.conflict_sample[i]);
  for (std::size_t i = 0; i < p.rejected_sample.size() && i < 3; ++i) {
    add(fmt::format("{}（{}）", p.rejected_sample[i].first, p.rejected_sample[i].second));
  }
  // Stays empty for any other value of counted_from, and the sentence then says nothing about how
  // the objects were counted.
  std::string_view source;
  if (p.counted_from == "index") source = "（按索引计数）";
  if (p.counted_from == "live") source = "（按实时列表计数）";
  // The total is summed before rounding, so it can differ from the sum of the printed parts: 0.004
  // and 0.004 print as $0.00 each, but the total 0.008 prints as $0.01.
  return fmt::format(
      "{} 个对象，{}{}。探测吞吐 {}/s，预计 {}。费用约 ${:.2f}（出站 ${:.2f}，请求 ${:.2f}）。冲突 {} 个，可能被拒绝的键 {} 个。{}",
      format::group_thousands(p.objects), format::human_size(p.bytes), source, throughput, wizard_duration(p.seconds),
      p.egress_usd + p.request_usd, p.egress_usd, p.request_usd, p.conflicts, p.rejected, samples);
}

// Gives the shortest text that reads back as the same double, with a point as the decimal mark
// whatever the locale: 0.09 gives "0.09" and 5.0 gives "5". The result goes into an editable
// field, so it carries no currency sign or padding.
std::string price_text(double value) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// The one source for a picker's options and its current index; the button text, the accessible
// name and the popup items are all derived from it. The index is not checked against the labels
// here, so callers compare it with the size first, as with an empty profile list.
PickerChoices picker_choices(const MigrationPage& p, WizardPicker picker) {
  PickerChoices out;
  switch (picker) {
    case WizardPicker::Source:
    case WizardPicker::Target:
      for (const auto& profile : p.profiles) out.labels.push_back(profiles::display_name(profile));
      out.current = picker == WizardPicker::Source ? p.source_index : p.target_index;
      break;
    case WizardPicker::Conflict:
      out.labels.assign(std::begin(kConflictLabels), std::end(kConflictLabels));
      // The enumerator's numeric value is used as the label index, so the enumerators must stay in
      // the order of kConflictLabels.
      out.current = static_cast<std::size_t>(p.conflict);
      break;
    case WizardPicker::Checksum:
      out.labels.assign(std::begin(kChecksumLabels), std::end(kChecksumLabels));
      out.current = p.checksum == migrate::ChecksumKind::sha256 ? 1 : 0;
      break;
    case WizardPicker::CostPreset:
      for (const auto& preset : migrate::cost_presets()) out.labels.push_back(preset.name);
      out.current = p.cost_preset;
      break;
  }
  return out;
}

// An index past the labels leaves the mark alone, so the button still looks like a picker when
// there is nothing to choose from.
std::string picker_text(const PickerChoices& c) {
  return (c.current < c.labels.size() ? c.labels[c.current] : std::string()) + std::string(kPickerMark);
}

// --- the model's bindings ---

void invalidate_plan(MigrationPage& p) {
  // The counter moves on with the reset, so a generation number noted before the change no longer
  // equals the page's.
  ++p.generation;
  p.preview.reset();
  p.created_job.reset();
}

// Stores the choice and voids the plan, even if the same entry was picked again. It does not ask
// for a redraw; that is left to the caller.
void apply_picker_choice(MigrationPage& p, WizardPicker picker, std::size_t i) {
  switch (picker) {
    case WizardPicker::Source:
      p.source_index = i;
      break;
    case WizardPicker::Target:
      p.target_index = i;
      break;
    case WizardPicker::Conflict:
      // Index 1 is overwrite, 2 is stop, and any other index falls back to skipping matching
      // objects, the choice that neither overwrites nor halts.
      p.conflict = i == 1   ? migrate::ConflictPolicy::overwrite
                   : i == 2 ? migrate::ConflictPolicy::stop
                            : migrate::ConflictPolicy::skip_if_match;
      break;
    case WizardPicker::Checksum:
      p.checksum = i == 1 ? migrate::ChecksumKind::sha256 : migrate::ChecksumKind::crc32c;
      break;
    case WizardPicker::CostPreset: {
      p.cost_preset = i;
      const auto presets = migrate::cost_presets();
      // Inputs 2 and 3 are the egress and request prices, so their places in kNumberFields are
      // fixed by this code. Both tests come first because the inputs may not be built yet and the
      // index may lie past the presets; the prices then stay as they were.
      if (i < presets.size() && p.number_inputs.size() > 3) {
        p.number_inputs[2]->set_text(price_text(presets[i].egress_per_gb));
        p.number_inputs[3]->set_text(price_text(presets[i].requests_per_thousand));
      }
      break;
    }
  }
  invalidate_plan(p);
}

// Makes the number inputs afresh from kNumberFields, in that order, and listens to them and to the
// two prefix inputs. The prefix inputs are not created here: they must already be on the page to
// be subscribed, and a null one is skipped.
void build_wizard_inputs(workspace_model::Workspace& w, MigrationPage& p) {
  text_input::TextInputStyle style = workspace_model::input_style(w.theme);
  style.font_size *= w.zoom;
  style.line_height *= w.zoom;
  p.number_inputs.clear();
  for (const execution::NumberField& field : execution::kNumberFields) {
    auto input = text_input::TextInput::create(style);
    input->set_text(field.initial);
    p.number_inputs.push_back(std::move(input));
  }
  // One handler for all eight; the retire confirmation is not a plan input.
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  auto subscribe = [&](const std::shared_ptr<text_input::TextInput>& input) {
    if (!input) return;
    // The subscription is kept by the page, which the workspace holds, so the handler takes a weak
    // handle; a strong one would close a cycle and keep the workspace alive.
    p.wizard_subscriptions.push_back(input->subscribe([weak](const text_input::TextInputEvent& event) {
      weak.update([&](workspace_model::Workspace& ws) { on_wizard_input_event(ws, event); });
    }));
  };
  for (const auto& input : p.number_inputs) subscribe(input);
  subscribe(p.source_prefix_input);
  subscribe(p.target_prefix_input);
}

namespace {

void wizard_close(workspace_model::Workspace& w, MigrationPage& p) {
  // Only the flag changes here: render_wizard returns null at the next render because of it. The
  // inputs and choices stay on the page.
  p.wizard_open = false;
  // The focused input goes with the overlay.
  w.focus_workspace();
  w.notify();
}

}  // namespace

void open_wizard(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  // The pickers index into this copy of the connections, so it is taken before the page opens its
  // wizard for the same number of profiles.
  p.profiles = w.profiles;
  p.open_wizard(w.profiles.size());
  w.notify();
}

// Opening comes first and the prefill is laid over it, so the values given here win over whatever
// opening put in these fields. Without a source index the picker keeps the one that opening left.
void open_prefilled(workspace_model::Workspace& w, const workspace_model::MigrationPrefill& prefill) {
  open_wizard(w);
  MigrationPage& p = page(w);
  if (prefill.source_index) p.source_index = *prefill.source_index;
  p.source_base = prefill.source_base;
  p.source_prefix_input->set_text(prefill.source_prefix);
  p.target_prefix_input->set_text(prefill.target_prefix);
}

// The coordinates are in the window, as the picker button's handler computes them. The picker
// travels as a one-byte number, the form in which wizard_picker_items_of and wizard_choose_picker
// take it before casting it back.
void open_picker(workspace_model::Workspace& w, WizardPicker picker, float x, float y) {
  menus::picker_options(w, workspace_model::PopupRequest{4, static_cast<std::uint8_t>(picker), 0}, x, y);
}

void toggle_allow_retire(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  p.allow_retire = !p.allow_retire;
  // The retire permission counts as part of the plan, so flipping it costs the user the preview
  // just as an edited field does.
  invalidate_plan(p);
  w.notify();
}

// Closes without looking at `busy`: the button that leads here is disabled during that time,
// whereas the keyboard route in on_wizard_input_event has to test it itself.
void on_cancel_clicked(workspace_model::Workspace& w) { wizard_close(w, page(w)); }

void on_wizard_input_event(workspace_model::Workspace& w, text_input::TextInputEvent event) {
  MigrationPage& p = page(w);
  switch (event) {
    case text_input::TextInputEvent::Changed:
      invalidate_plan(p);
      w.notify();
      break;
    case text_input::TextInputEvent::Cancel:
      // The inputs belong to the page and outlive the overlay, so an event can come while the
      // wizard is closed; the second test keeps that from moving the focus.
      if (!p.busy && p.wizard_open) wizard_close(w, p);
      break;
    // Submitting a field deliberately starts nothing; preview and start are reached through their
    // buttons.
    case text_input::TextInputEvent::Submit:
      break;
  }
}

// --- the overlay ---

namespace {

// Rounds to the nearest pixel, halves away from zero: 11 px at zoom 1.25 is 13.75 and becomes 14.
int wizard_px(float v) { return static_cast<int>(std::lround(v)); }
// Passes the length along, since a string_view need not end in a null byte.
QString wizard_qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFont wizard_font(const QWidget* w, float size, QFont::Weight weight = QFont::Normal) {
  QFont f = w->font();
  // Qt rejects a pixel size of zero or less, so a tiny zoom is held at one pixel.
  f.setPixelSize(std::max(1, wizard_px(size)));
  f.setWeight(weight);
  return f;
}

QLabel* wizard_label(const QString& text, float size, QFont::Weight weight, theme::Hsla color) {
  auto* l = new QLabel;
  // Set before the text: by default a QLabel guesses the format and would render a key that looks
  // like HTML as markup.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(wizard_font(l, size, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  l->setPalette(pal);
  return l;
}

// The wizard's one button look: the pickers and the footer, the label at
// 11 px; dimmed and inert while disabled. "text" holds what it shows, for
// tests and tools.
components::Button* wizard_button(const QString& id, const theme::Theme& t, float z) {
  auto* b = new components::Button(id, components::button_look(t, components::ButtonKind::Default, z));
  b->setFont(wizard_font(b, 11 * z, QFont::Medium));
  b->set_metrics(wizard_px(24 * z), wizard_px(10 * z), 2);
  return b;
}

// Called at every refresh, so it writes only what differs and an unchanged button is not touched.
// The visible text and the accessible name are compared separately because the name can carry the
// picker's label as well as its value.
void set_wizard_text(components::Button* b, const QString& text, const QString& name) {
  if (text != b->label()) {
    b->set_label(text);
    b->setProperty("text", text);
  }
  if (name != b->accessibleName()) b->setAccessibleName(name);
}

// The panel: a rounded, bordered box around its scrolling body.
class WizardPanel : public QWidget {
 public:
  WizardPanel(const theme::Theme& t, float z) : theme_(t), z_(z) { setObjectName("migration-wizard"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves the outline in by half a pixel so the one-pixel pen covers whole pixels inside the
    // widget; on the bare rectangle, half of the stroke would be clipped at the edges.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme_.border.to_qcolor(), 1));
    p.setBrush(theme_.background.to_qcolor());
    p.drawRoundedRect(r, 8 * z_, 8 * z_);
  }

 private:
  theme::Theme theme_;
  float z_;
};

}  // namespace

// The backdrop over the window with the panel in its middle. Built for one
// page, theme and zoom; every render brings what it shows in line.
class WizardOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit WizardOverlay(workspace_model::Workspace& w);

  // Decides between refresh and rebuild. Fonts, sizes and colours are fixed in the constructor, so
  // a new zoom or theme needs a new overlay. Background and accent stand for the whole theme: two
  // themes that share both count as the same one.
  bool built_for(const workspace_model::Workspace& w) const {
    return w.migration.get() == page_ && w.zoom == zoom_ && w.theme.background == theme_.background &&
           w.theme.accent == theme_.accent;
  }
  void refresh(workspace_model::Workspace& w);
  QScrollArea* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), theme_.foreground.with_alpha(0.2f).to_qcolor());
  }
  void resizeEvent(QResizeEvent*) override { place_panel(); }
  // Presses on the backdrop reach nothing behind it.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

 private:
  template <class F>
  ui::ButtonHandler on_workspace(F body) {
    // Captures the weak handle and the body but not the overlay, so the handler doesn't depend on
    // the overlay while the body runs and changes the page.
    return [weak = weak_, body](const ui::ButtonPress&) {
      weak.update([&](workspace_model::Workspace& ws) { body(ws); });
    };
  }
  QWidget* field(const QString& label, QWidget* control);
  text_input::TextInputView* input_view(const std::shared_ptr<text_input::TextInput>& input, const QString& id,
                                        const QString& name);
  void place_panel();

  ui::WeakHandle<workspace_model::Workspace> weak_;
  // Used only as an identity to compare in built_for; the page's data is read through the
  // workspace passed to refresh.
  const MigrationPage* page_ = nullptr;
  theme::Theme theme_;
  float zoom_ = 1;
  QWidget* panel_ = nullptr;
  QScrollArea* body_ = nullptr;
  QWidget* content_ = nullptr;
  // Indexed by the WizardPicker value, not by the order of the rows in the form.
  std::array<components::Button*, kPickerCount> pickers_{};
  components::Switch* switch_ = nullptr;
  QLabel* preview_ = nullptr;
  // The sentence last put in the label, kept so that refresh can skip setting the same text, which
  // would disturb a selection the user is making.
  std::string preview_text_;
  QWidget* error_box_ = nullptr;
  QLabel* error_ = nullptr;
  components::Button* cancel_ = nullptr;
  components::Button* preview_button_ = nullptr;
  components::Button* start_ = nullptr;
};

// Builds the whole form once and leaves the changing parts blank; the refresh at the end fills
// them in. The workspace must have a page whose prefix inputs exist, since they are used here
// without a test.
WizardOverlay::WizardOverlay(workspace_model::Workspace& w)
    : weak_(w.shared_from_this()), page_(w.migration.get()), theme_(w.theme), zoom_(w.zoom) {
  setObjectName("migration-wizard-overlay");
  // Modal: no key reaches the window behind.
  ui::hold_keyboard(this);
  const float z = zoom_;
  const theme::Theme& t = theme_;
  MigrationPage& p = *w.migration;

  // A theme or zoom met since the inputs were made.
  text_input::TextInputStyle style = workspace_model::input_style(t);
  // Must match the scaling in build_wizard_inputs. The inputs belong to the page and outlast
  // overlays, so they may still carry the sizes of an earlier zoom.
  style.font_size *= z;
  style.line_height *= z;
  for (const auto& input : p.number_inputs) input->set_colors(style);
  p.source_prefix_input->set_colors(style);
  p.target_prefix_input->set_colors(style);

  panel_ = new WizardPanel(t, z);
  panel_->setParent(this);
  panel_->setFixedWidth(wizard_px(560 * z));
  auto* frame = new QVBoxLayout(panel_);
  // Leaves one pixel on each side for the border that WizardPanel paints; place_panel accounts for
  // the same pixels with its two.
  frame->setContentsMargins(1, 1, 1, 1);
  body_ = new QScrollArea;
  body_->setObjectName("migration-wizard-body");
  // Not a Tab stop itself: the controls it holds are.
  body_->setFocusPolicy(Qt::NoFocus);
  body_->setFrameShape(QFrame::NoFrame);
  // Lets the content take the viewport's width, so the wrapped preview and error texts break there
  // instead of widening the form; the horizontal bar is off.
  body_->setWidgetResizable(true);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_->viewport()->setAutoFillBackground(false);
  body_->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }"
                     "QScrollBar::handle:vertical { background: %2; border-radius: %3px; min-height: %4px; }"
                     "QScrollBar::add-line, QScrollBar::sub-line { height: 0; border: none; }"
                     "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
          .arg(wizard_px(10 * z))
          .arg(t.border.to_qcolor().name(QColor::HexArgb))
          .arg(wizard_px(4 * z))
          .arg(wizard_px(24 * z)));
  frame->addWidget(body_);

  content_ = new QWidget;
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(wizard_px(20 * z), wizard_px(20 * z), wizard_px(20 * z), wizard_px(20 * z));
  col->setSpacing(wizard_px(8 * z));

  auto* title = wizard_label(wizard_qs(kWizardTitle), 15 * z, QFont::DemiBold, t.foreground);
  title->setObjectName("migration-wizard-title");
  col->addWidget(title);
  col->addWidget(components::caption(t, z, wizard_qs(kWizardCaption), false));

  // Makes a picker's button and files it under its number. refresh goes through every slot of
  // pickers_ without a null test, so a new picker needs a row here as well.
  auto picker_row = [&](WizardPicker picker) {
    const QString label = wizard_qs(kPickerLabels[static_cast<std::size_t>(picker)]);
    // The popup opens at the pointer, or below the button's lower-left
    // corner for a keyboard press, which has no pointer.
    auto* button = wizard_button(QStringLiteral("settings-button-") + label, t, z);
    button->set_handler([weak = weak_, picker, self = button](const ui::ButtonPress& press) {
      // For a keyboard press on a 24 px high button the point is (0, 24), the lower-left corner.
      // It is mapped to the window before the update, while the button is sure to exist: it owns
      // this handler.
      const QPointF at = press.from_keyboard ? QPointF(0, self->height()) : press.position;
      const QPoint in_window = self->mapTo(self->window(), at.toPoint());
      weak.update([&](workspace_model::Workspace& ws) {
        open_picker(ws, picker, static_cast<float>(in_window.x()), static_cast<float>(in_window.y()));
      });
    });
    pickers_[static_cast<std::size_t>(picker)] = button;
    col->addWidget(field(label, button));
  };

  picker_row(WizardPicker::Source);
  const QString source_label = QStringLiteral("源前缀 / 每行一个对象");
  col->addWidget(field(source_label, components::choice_row(t, z, QStringLiteral("source-prefix"),
                                                             input_view(p.source_prefix_input,
                                                                        QStringLiteral("settings-area-source-prefix-input"),
                                                                        source_label),
                                                             48)));
  picker_row(WizardPicker::Target);
  const QString target_label = QStringLiteral("目标前缀");
  col->addWidget(field(target_label, components::field_row(t, z, QStringLiteral("target-prefix"),
                                                            input_view(p.target_prefix_input,
                                                                       QStringLiteral("settings-field-target-prefix-input"),
                                                                       target_label),
                                                            280)));
  picker_row(WizardPicker::Conflict);
  picker_row(WizardPicker::Checksum);
  picker_row(WizardPicker::CostPreset);
  // Pairs inputs with field descriptions by position and stops at the shorter list. The label is
  // also part of the element id, so rewording a field changes the id by which it is found.
  for (std::size_t i = 0; i < std::size(execution::kNumberFields) && i < p.number_inputs.size(); ++i) {
    const QString label = wizard_qs(execution::kNumberFields[i].label);
    text_input::TextInputView* view =
        input_view(p.number_inputs[i], QStringLiteral("settings-field-") + label + QStringLiteral("-input"), label);
    // The hint is about concurrency, so that field has to stay first in kNumberFields. It is given
    // both as a tooltip and as an accessible description, for those who can't hover.
    if (i == 0) {
      const QString hint = wizard_qs(execution::kConcurrencyHint);
      view->setAccessibleDescription(hint);
      components::set_hover_tooltip(view, components::tooltip_view(hint, t));
    }
    col->addWidget(field(label, components::field_row(t, z, label, view, 160)));
  }

  auto* retire = new QWidget;
  retire->setObjectName("migration-wizard-retire");
  auto* retire_row = new QHBoxLayout(retire);
  retire_row->setContentsMargins(0, 0, 0, 0);
  retire_row->setSpacing(wizard_px(8 * z));
  switch_ = new components::Switch(QStringLiteral("settings-toggle-allow-retire"), t, z);
  switch_->set_handler([weak = weak_](const ui::ButtonPress&) {
    weak.update([](workspace_model::Workspace& ws) { toggle_allow_retire(ws); });
  });
  switch_->setAccessibleName(wizard_qs(kAllowRetireLabel));
  retire_row->addWidget(switch_, 0, Qt::AlignVCenter);
  retire_row->addWidget(wizard_label(wizard_qs(kAllowRetireLabel), 12 * z, QFont::Normal, t.foreground), 1,
                        Qt::AlignVCenter);
  col->addWidget(retire);

  // Keys and error texts come from outside: plain text only.
  preview_ = wizard_label(QString(), 12 * z, QFont::Normal, t.foreground);
  preview_->setObjectName("migration-wizard-preview");
  preview_->setWordWrap(true);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  preview_->hide();
  col->addWidget(preview_);
  error_box_ = components::caption(t, z, QString(), true);
  error_box_->setObjectName("migration-wizard-error");
  // The caption comes as a box around its label; the label gets the text, while the box is what is
  // shown and hidden.
  error_ = error_box_->findChild<QLabel*>();
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_box_->hide();
  col->addWidget(error_box_);

  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(wizard_px(8 * z));
  // The stretch comes first and pushes the buttons to the right; they then stand in the order of
  // the footer calls below.
  row->addStretch(1);
  auto footer = [&](const char* id, const char* text, auto body) {
    auto* b = wizard_button(QString::fromUtf8(id), t, z);
    b->set_handler(on_workspace(body));
    set_wizard_text(b, QString::fromUtf8(text), QString::fromUtf8(text));
    row->addWidget(b, 0, Qt::AlignVCenter);
    return b;
  };
  cancel_ = footer("settings-button-migration-cancel", "取消",
                   [](workspace_model::Workspace& ws) { on_cancel_clicked(ws); });
  preview_button_ = footer("settings-button-migration-preview", "预览", [](workspace_model::Workspace& ws) { execution::create_from_wizard(ws); });
  start_ = footer("settings-button-migration-start", "开始迁移",
                  [](workspace_model::Workspace& ws) { execution::start_action(ws); });
  col->addWidget(buttons);
  col->addStretch(1);

  body_->setWidget(content_);
  // Has to follow setWidget, which turns background filling on for the widget it is given; the
  // panel's own background would otherwise be covered.
  content_->setAutoFillBackground(false);
  refresh(w);
}

QWidget* WizardOverlay::field(const QString& label, QWidget* control) {
  return components::form_field(theme_, zoom_, label, std::nullopt, control, false);
}

// The view is only a window onto the shared input, so a rebuilt overlay shows the text typed in
// the previous one.
text_input::TextInputView* WizardOverlay::input_view(const std::shared_ptr<text_input::TextInput>& input,
                                                     const QString& id, const QString& name) {
  auto* view = new text_input::TextInputView(input);
  view->setObjectName(id);
  view->setAccessibleName(name);
  return view;
}

// Brings the changing parts in line with the page and can run any number of times. It only reads
// the page, so a render never voids a plan.
void WizardOverlay::refresh(workspace_model::Workspace& w) {
  const MigrationPage& p = *w.migration;
  for (std::size_t i = 0; i < kPickerCount; ++i) {
    const auto choices = picker_choices(p, static_cast<WizardPicker>(i));
    const std::string current = choices.current < choices.labels.size() ? choices.labels[choices.current] : "";
    // With SHA-256 chosen, the button shows "SHA-256" and the mark, while its name is the picker's
    // label, "：" and "SHA-256". Without a current value the name is the label alone.
    const QString name = current.empty() ? wizard_qs(kPickerLabels[i])
                                         : wizard_qs(kPickerLabels[i]) + QStringLiteral("：") + wizard_qs(current);
    set_wizard_text(pickers_[i], wizard_qs(picker_text(choices)), name);
    pickers_[i]->set_enabled(!p.busy);
  }
  switch_->set_checked(p.allow_retire);
  const std::string sentence = p.preview ? preview_sentence(*p.preview) : std::string();
  // The second test is true when the label's visibility disagrees with the page: hidden with a
  // preview, or shown without one. isHidden is asked because isVisible is also false while the
  // overlay itself is not on screen yet.
  if (sentence != preview_text_ || preview_->isHidden() == p.preview.has_value()) {
    preview_text_ = sentence;
    preview_->setText(wizard_qs(sentence));
    preview_->setAccessibleName(wizard_qs(sentence));
    preview_->setVisible(p.preview.has_value());
  }
  const QString error = p.error ? wizard_qs(*p.error) : QString();
  // The same pair of tests as for the preview; the visibility part also catches an error whose
  // text is empty.
  if (error_->text() != error || error_box_->isHidden() == (p.error != nullptr)) {
    error_->setText(error);
    error_->setAccessibleName(error);
    error_box_->setVisible(p.error != nullptr);
  }
  cancel_->set_enabled(!p.busy);
  // A preview needs at least one saved connection to pick from, and the start button needs a
  // finished preview; both wait while the page is busy.
  preview_button_->set_enabled(!p.busy && !w.profiles.empty());
  start_->set_enabled(!p.busy && p.preview.has_value());
  // Comes last, because showing or hiding the preview and the error changes the height the form
  // wants.
  place_panel();
}

void WizardOverlay::place_panel() {
  // A resize can arrive before the constructor has made the content.
  if (!content_) return;
  QLayout* l = content_->layout();
  // Texts may just have been shown, hidden or changed; this makes the layout take that in before
  // it is asked for its height.
  l->activate();
  const int inner = panel_->width() - 2;
  // Wrapped labels make the height depend on the width, so it is asked for the width inside the
  // border: 558 for a 560 px panel. The two pixels of border are then added back.
  const int wanted = (l->hasHeightForWidth() ? l->totalHeightForWidth(inner) : l->totalSizeHint().height()) + 2;
  // The panel follows its content up to nine tenths of the window: in an 800 px high window a form
  // of 500 gets 500, while one of 900 gets 720 and scrolls.
  const int h = std::min(wanted, static_cast<int>(std::floor(height() * 0.9)));
  panel_->setFixedHeight(std::max(0, h));
  panel_->move((width() - panel_->width()) / 2, (height() - panel_->height()) / 2);
}

// Returns null when there is nothing to show, `current` when it still fits, and otherwise a new
// overlay without a parent. A replaced overlay is not deleted here.
QWidget* render_wizard(workspace_model::Workspace& w, QWidget* current) {
  if (!w.migration || !w.migration->wizard_open) return nullptr;
  // Taken before the overlay is refreshed or built, since the picker labels are read from this
  // copy; a connection renamed meanwhile shows its new name.
  w.migration->profiles = w.profiles;
  // Gives null for no widget as well as for one of another class, and both cases lead to a new
  // overlay.
  auto* overlay = qobject_cast<WizardOverlay*>(current);
  if (overlay && overlay->built_for(w)) {
    overlay->refresh(w);
    return overlay;
  }
  auto* made = new WizardOverlay(w);
  // A theme or zoom change keeps the place in the form, once the new body
  // has its range.
  if (overlay) {
    // Read now rather than in the queued call, when the old overlay may be gone. The new one is
    // the call's context, so Qt drops the call if that overlay is destroyed first.
    const int at = overlay->body()->verticalScrollBar()->value();
    QMetaObject::invokeMethod(
        made, [made, at] { made->body()->verticalScrollBar()->setValue(at); }, Qt::QueuedConnection);
  }
  return made;
}

namespace {

// Gives the popup its entries, with the current one marked. No page or an unknown picker number
// yields an empty list, and the number is tested before it is cast to the enum.
std::vector<workspace_model::PopupItem> wizard_picker_items_of(const workspace_model::Workspace& w, std::uint8_t picker) {
  std::vector<workspace_model::PopupItem> items;
  if (!w.migration || picker >= kPickerCount) return items;
  PickerChoices choices = picker_choices(*w.migration, static_cast<WizardPicker>(picker));
  for (std::size_t i = 0; i < choices.labels.size(); ++i) {
    items.push_back({std::move(choices.labels[i]), i == choices.current});
  }
  return items;
}

// The popup's way back: `n` is the position in the list from wizard_picker_items_of. An unknown
// picker number is ignored.
void wizard_choose_picker(workspace_model::Workspace& w, std::uint8_t picker, std::size_t n) {
  if (picker < kPickerCount) apply_picker_choice(page(w), static_cast<WizardPicker>(picker), n);
}

}  // namespace

// Separate from install_wizard, so the picker popups can be hooked up without the overlay. Filled
// slots are left alone, which makes a second call harmless.
void install_pickers() {
  auto& n = workspace_model::neighbours();
  if (!n.wizard_picker_items) n.wizard_picker_items = wizard_picker_items_of;
  if (!n.choose_wizard_picker) n.choose_wizard_picker = wizard_choose_picker;
}

// Puts the overlay's render function and the prefilled opening into the workspace's slots, through
// which they are reached without a direct call to this code.
void install_wizard() {
  // A stand-in put in a slot first (a test's) stays.
  auto& pieces = workspace_model::view_pieces();
  if (!pieces.migration_wizard) pieces.migration_wizard = render_wizard;
  auto& n = workspace_model::neighbours();
  if (!n.open_migration_wizard) n.open_migration_wizard = open_prefilled;
  install_pickers();
}

}  // namespace orvo::migration::view

#include "wizard.moc"
