/*
 * Builds the workspace and limits pages as Qt widgets over one shared view and keeps them in step
 * with it. At a view change a page works out a string key for each of its parts and remakes just
 * the parts whose key differs, using the builder functions defined before it. Button handlers pass
 * the view to functions that act on it, and a notification from the view then brings the page up
 * to date. The text inputs belong to the view and are moved from an old part to its successor.
 */
#include "settings/host/pages.h"

#include <cmath>

#include <fmt/format.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "components/rounded_box.h"
#include "components/layout.h"
#include "framework/button.h"
#include "framework/focus_order.h"
#include "providers/provider_icon.h"
#include "settings/activity.h"
#include "settings/button.h"
#include "settings/host/flow_layout.h"
#include "settings/host/form_check.h"
#include "settings/host/handlers.h"
#include "settings/host/limits.h"
#include "settings/host/mounts.h"
#include "settings/hookup.h"
#include "settings/view.h"
#include "text/text.h"
#include "text_input/actions.h"

namespace orvo::settings::host {
namespace {

// Rounds a scaled length to whole pixels, halves away from zero: 6 * 1.25 = 7.5 becomes 8.
int px(float v) { return static_cast<int>(std::lround(v)); }
// The size is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* small_text(const QString& text, float z, theme::Hsla color, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  // Connection names land here; as plain text, markup in them is shown and not interpreted.
  l->setTextFormat(Qt::PlainText);
  QFont f = l->font();
  // QFont takes only pixel sizes above zero, so a very small scale still gives 1.
  f.setPixelSize(std::max(1, px(11 * z)));
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  l->setPalette(pal);
  return l;
}

QHBoxLayout* row(QWidget* parent, int gap) {
  auto* r = new QHBoxLayout(parent);
  r->setContentsMargins(0, 0, 0, 0);
  r->setSpacing(gap);
  return r;
}

// The view's kept input, named for assistive tools by its field label.
QWidget* placed_input(SettingsView& v, std::string_view id, const QString& label) {
  QWidget* w = input_view(v, id);
  // No input, no field: callers test for null and leave the field out.
  if (!w) return nullptr;
  w->setAccessibleName(label);
  return components::field_row(v.palette, v.ui_scale, qs(id), w, std::nullopt);
}

// One connection of the drop-down, bound as a button and named by its label.
class ChoiceRow : public QWidget {
 public:
  ChoiceRow(const theme::Theme& t, float z) : hover_(t.hover_tint), z_(z) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Hover and keyboard focus share one tint; with neither, the row paints nothing and the box
    // behind shows through.
    if (!underMouse() && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4 * z_, 4 * z_);
    p.fillPath(path, hover_.to_qcolor());
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  // QWidget ignores a press by default, which would pass it on to the parent; accepting it ends it
  // at the row.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  theme::Hsla hover_;
  float z_;
};

QWidget* connection_dropdown(SettingsView& v, std::uint64_t mount) {
  const float z = v.ui_scale;
  auto* box = new components::RoundedBox(v.palette.subtle_fill, 6 * z);
  box->setObjectName(qs(fmt::format("profile-choices-{}", mount)));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(px(4 * z), px(4 * z), px(4 * z), px(4 * z));
  col->setSpacing(px(4 * z));
  if (v.profiles.empty()) col->addWidget(small_text("还没有保存的连接", z, v.palette.muted_foreground));
  // The handlers outlive this call and may outlast the view, so they hold it weakly.
  ui::WeakHandle<SettingsView> weak(v.shared_from_this());
  for (const auto& c : v.profiles) {
    auto* item = new ChoiceRow(v.palette, z);
    item->setObjectName(qs(fmt::format("profile-choice-{}-{}", mount, c.name)));
    const QString label = qs(connection_label(c));
    auto* r = row(item, px(6 * z));
    r->setContentsMargins(px(6 * z), px(4 * z), px(6 * z), px(4 * z));
    r->addWidget(providers::provider_icon(connection_avatar(c), 16, 4, 9));
    auto* text = small_text(label, z, v.palette.foreground);
    QFont f = text->font();
    f.setPixelSize(std::max(1, px(12 * z)));
    text->setFont(f);
    r->addWidget(text, 1);
    // Name and bucket are copied into the handler: `c` refers into v.profiles, which can change
    // before the press.
    ui::bind_button<button::ActivateButton>(item, [weak, mount, name = c.name, bucket = c.bucket](const ui::ButtonPress&) {
      weak.update([&](SettingsView& s) { on_mount_connection_choice(s, mount, name, bucket); });
    });
    // Named once bound: naming asks for its accessible interface, which is
    // then kept, and only a bound row is a button.
    item->setAccessibleName(label);
    col->addWidget(item);
  }
  return box;
}

QWidget* mount_card(SettingsView& v, const MountForm& m) {
  const float z = v.ui_scale;
  auto* card = new components::RoundedBox(v.palette.subtle_fill, 8 * z);
  card->setObjectName(qs(fmt::format("mount-card-{}", m.id)));
  auto* col = new QVBoxLayout(card);
  const int pad = px(8 * z);
  col->setContentsMargins(pad, pad, pad, pad);
  col->setSpacing(px(6 * z));
  const int gap = px(6 * z);
  // Handlers capture this copy of the id and not `m`, a reference into the form's mounts that may
  // dangle once that list changes.
  const std::uint64_t id = m.id;

  auto* first = new QWidget;
  auto* r1 = row(first, gap);
  if (auto* w = placed_input(v, fmt::format("mount-{}-name", id), "名称")) r1->addWidget(w, 1);
  QWidget* remove = settings_button(v, fmt::format("remove-mount-{}", id), "移除",
                                    [id](SettingsView& s) { on_remove_mount(s, id); });
  remove->setToolTip("移除");
  r1->addWidget(remove);
  col->addWidget(first);

  auto* second = new QWidget;
  auto* r2 = row(second, gap);
  const QString label = qs(connection_button_label(v.profiles, m.connection));
  ButtonHandler toggle;
  if (!v.profiles.empty()) toggle = [id](SettingsView& s) { toggle_profile_picker(s, id); };
  r2->addWidget(settings_button(v, fmt::format("profile-{}", id), label, std::move(toggle)));
  r2->addWidget(settings_button(v, fmt::format("mode-{}", id), mode_label(m.mode),
                                [id](SettingsView& s) { on_mode_clicked(s, id); }));
  r2->addStretch(1);
  col->addWidget(second);

  auto* third = new QWidget;
  auto* r3 = row(third, gap);
  if (auto* w = placed_input(v, fmt::format("mount-{}-bucket", id), "存储桶")) r3->addWidget(w, 1);
  if (auto* w = placed_input(v, fmt::format("mount-{}-prefix", id), "前缀")) r3->addWidget(w, 1);
  col->addWidget(third);

  // An empty open_picker equals no id, so then no card shows the drop-down.
  if (v.open_picker == id) col->addWidget(connection_dropdown(v, id));
  return card;
}

// What the workspace page shows of the selected form, worked out once per
// change of the view.
struct Selected {
  const WorkspaceForm* form = nullptr;
  std::vector<std::string> problems;
  bool changed = false;
};

// The form pointer in the result points into v.forms, so use it only within the current pass.
// Without a valid selection it stays null, with no problems and `changed` false, and the part
// builders take that null as nothing to draw.
Selected selected_state(SettingsView& v) {
  Selected s;
  if (v.selected >= v.forms.size()) return s;
  s.form = &v.forms[v.selected];
  s.problems = check_workspace_form(*s.form, v.profiles, other_form_names(v.forms, v.selected));
  s.changed = form_signature(*s.form) != s.form->saved_signature;
  return s;
}

// Callers get the layout back through layout(), and one casts it to QVBoxLayout, so it must stay
// one.
QWidget* column(int gap) {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(gap);
  return w;
}

QString workspace_label(const std::string& name) { return text::is_blank(name) ? QString("未命名") : qs(name); }

// `buttons` gets the form buttons, in the forms' order.
QWidget* workspace_list(SettingsView& v, std::vector<QPointer<QWidget>>& buttons) {
  const float z = v.ui_scale;
  const theme::Theme& t = v.palette;
  auto* box = column(px(8 * z));
  auto* list = new QWidget;
  list->setObjectName("workspace-list");
  auto* flow = new FlowLayout(list, 6, 6);
  theme::Theme chosen = t;
  chosen.border = t.accent;
  // Emptied first so that index i in `buttons` matches index i in v.forms; the relabelling in
  // rebuild_parts relies on it.
  buttons.clear();
  for (std::size_t i = 0; i < v.forms.size(); ++i) {
    QWidget* b = settings_button(v, fmt::format("workspace-{}", i), workspace_label(v.forms[i].name),
                                 [i](SettingsView& s) { select_workspace(s, i); },
                                 i == v.selected ? &chosen : nullptr);
    buttons.emplace_back(b);
    flow->addWidget(b);
  }
  flow->addWidget(settings_button(v, "add-workspace", "添加", [](SettingsView& s) { on_add_workspace(s); }));
  box->layout()->addWidget(list);
  if (v.forms.empty()) box->layout()->addWidget(components::caption(t, z, "还没有工作区", false));
  return box;
}

QWidget* name_field(SettingsView& v) {
  if (v.selected >= v.forms.size()) return nullptr;
  return placed_input(v, "workspace-name", "名称");
}

QWidget* mount_column(SettingsView& v) {
  if (v.selected >= v.forms.size()) return nullptr;
  auto* mounts = column(px(6 * v.ui_scale));
  for (const MountForm& m : v.forms[v.selected].mounts) mounts->layout()->addWidget(mount_card(v, m));
  auto* add_row = new QWidget;
  auto* ar = row(add_row, 0);
  ar->addWidget(settings_button(v, "add-mount", "添加挂载", [](SettingsView& s) { on_add_mount(s); }));
  ar->addStretch(1);
  mounts->layout()->addWidget(add_row);
  return mounts;
}

QWidget* problem_list(SettingsView& v, const Selected& sel) {
  if (!sel.form || sel.problems.empty()) return nullptr;
  auto* list = column(px(2 * v.ui_scale));
  list->setObjectName("workspace-problems");
  // Listed close together: the caption's own padding is for a lone line.
  for (const auto& p : sel.problems) {
    QWidget* line = components::caption(v.palette, v.ui_scale, qs(p), true);
    line->layout()->setContentsMargins(0, 0, 0, 0);
    list->layout()->addWidget(line);
  }
  return list;
}

QWidget* button_row(SettingsView& v, const Selected& sel) {
  if (!sel.form) return nullptr;
  const theme::Theme& t = v.palette;
  auto* buttons = new QWidget;
  auto* br = row(buttons, 6);
  br->setContentsMargins(0, px(4 * v.ui_scale), 0, 0);
  // Saving needs both an edit and no problems. A changed form with one problem shows "保存" but gets
  // no handler and no accent; an unchanged one shows "已保存".
  const bool can_save = sel.changed && sel.problems.empty();
  theme::Theme accent = t;
  accent.hover_tint = t.accent;
  accent.subtle_fill = t.accent;
  accent.border = t.accent;
  accent.foreground = t.on_accent;
  br->addWidget(settings_button(v, "save-workspace", sel.changed ? "保存" : "已保存",
                                can_save ? ButtonHandler([](SettingsView& s) { on_save_workspace(s); }) : nullptr,
                                can_save ? &accent : nullptr));
  theme::Theme muted = t;
  muted.foreground = t.muted_foreground;
  br->addWidget(settings_button(v, "delete-workspace", "删除", [](SettingsView& s) { confirm_delete_workspace(s); },
                                &muted));
  br->addStretch(1);
  return buttons;
}

void fill_limits_page(SettingsView& v, QVBoxLayout* page) {
  const float z = v.ui_scale;
  const theme::Theme& t = v.palette;
  if (v.selected >= v.forms.size()) {
    page->addWidget(components::caption(t, z, "先选择一个工作区", false));
    return;
  }
  page->setSpacing(px(10 * z));
  const WorkspaceForm& form = v.forms[v.selected];
  auto* grid = new QWidget;
  grid->setObjectName("limits-fields");
  auto* flow = new FlowLayout(grid, px(8 * z), px(8 * z));
  // `i` indexes the table and form.limits alike, so both must keep the same order.
  for (std::size_t i = 0; i < kLimitCount; ++i) {
    const LimitRow& r = kLimitRows[i];
    QWidget* input = placed_input(v, r.input_id, r.label);
    if (!input) continue;
    auto* item = new QWidget;
    item->setFixedWidth(220);
    auto* col = new QVBoxLayout(item);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(px(4 * z));
    col->addWidget(small_text(r.label, z, t.muted_foreground));
    auto* line = new QWidget;
    auto* lr = row(line, px(6 * z));
    lr->addWidget(input, 1);
    if (r.bytes) {
      const std::uint64_t unit = form.limits[i].unit;
      // Units other than 1048576 and 1024 are labelled as plain bytes.
      const QString label = unit == kMiB ? "MiB" : unit == kKiB ? "KiB" : "B";
      std::string id = r.input_id;
      lr->addWidget(settings_button(v, fmt::format("unit-{}", r.input_id), label,
                                    [id](SettingsView& s) { on_unit_clicked(s, id); }));
    } else {
      lr->addWidget(small_text(std::string_view(r.input_id) == "limit-ttl" ? "秒" : "个", z, t.muted_foreground));
    }
    col->addWidget(line);
    flow->addWidget(item);
  }
  page->addWidget(grid);
  auto* reset_row = new QWidget;
  auto* rr = row(reset_row, 0);
  rr->addWidget(settings_button(v, "reset-limits", "恢复默认", [](SettingsView& s) { on_reset_limits(s); }));
  rr->addStretch(1);
  page->addWidget(reset_row);
}

// The parts of a page, each laid out again only when what it draws changed:
// a keystroke in the name field relabels one list button and redraws the
// problems and the save button, not twenty mount cards. A focus or caret
// event of an input also redraws the view, and changes none of these keys.
struct Part {
  // What the part was last built from; empty until the first build, which place() takes as a
  // demand to build.
  std::string key;
  QPointer<QWidget> widget;
};

// Starts the key of every part, so another selection, form count or background colour remakes the
// whole page. Form 0 of 2 gives "0|2|" and then the colour as a number.
std::string base_key(SettingsView& v) {
  return fmt::format("{}|{}|{}|", v.selected, v.forms.size(), v.palette.background.to_qcolor().rgba());
}

// After the input count comes one digit per input view, 1 for a widget that exists and 0 for a
// null one: two views with the second gone add "10". Parts holding inputs are thus remade when an
// input widget comes or goes.
std::string inputs_key(SettingsView& v) {
  std::string key = fmt::format("{}|", v.inputs.size());
  for (const auto& id_view : v.input_views) key += id_view.second ? '1' : '0';
  return key;
}

// One page, told apart by its title. It owns no form data: it reads the view at each pass and
// keeps the keys and widgets of its parts.
class AgentPage : public QWidget {
 public:
  AgentPage(SettingsView& v, std::string_view title) : title_(title), view_(v.shared_from_this()) {
    setObjectName(qs(std::string("agent-page-") + std::string(title)));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(px((title_ == "工作区" ? 8 : 10) * v.ui_scale));
    // Needs the layout set above, as place() inserts into it.
    rebuild(v);
    subscription_ = v.observe([this] {
      // A page the window dropped waits, hidden, for its deletion; it must
      // not take the inputs back from the page that replaced it.
      QWidget* top = window();
      // A page without a parent is its own window, which is how `top == this` comes about. A
      // skipped pass loses nothing: keys are compared with the current state, so the next pass
      // catches up.
      if (top == this || !top->isVisible()) return;
      if (auto v = view_.upgrade()) rebuild(*v);
    });
  }

 private:
  void rebuild(SettingsView& v) {
    // A pressed button of a part made again keeps the focus: its successor
    // (or nearest neighbour) takes it, so a second press acts on it again.
    ui::FocusKeeper keeper(this);
    rebuild_parts(v);
    keeper.restore();
  }

  // Slots are fixed per title and filled in rising order, because place() positions a part by
  // counting those before it. The limits page uses 0 for the fields and 1 for the problem; the
  // workspace page uses 0 to 4 for list, name, mounts, problems and buttons.
  void rebuild_parts(SettingsView& v) {
    const std::string base = base_key(v);
    if (title_ != "工作区") {
      std::string key = base + inputs_key(v);
      if (v.selected < v.forms.size()) {
        // The unit button's label depends on the unit: going from KiB to MiB turns "1024," into
        // "1048576," and the fields are remade. Typed text is left out, so a keystroke does not
        // rebuild them.
        for (const auto& f : v.forms[v.selected].limits) key += fmt::format("{},", f.unit);
      }
      place(v, 0, std::move(key), [&] {
        auto* w = column(px(10 * v.ui_scale));
        fill_limits_page(v, static_cast<QVBoxLayout*>(w->layout()));
        return w;
      });
      // Why the form cannot be saved, on the page where it is mended.
      std::string problem;
      if (v.selected < v.forms.size()) {
        auto parsed = parse_limits_form(v.forms[v.selected].limits);
        if (!parsed) problem = parsed.error();
      }
      // The message is part of the key, so typing that leaves the same problem keeps its line.
      place(v, 1, base + problem, [&]() -> QWidget* {
        if (problem.empty()) return nullptr;
        QWidget* line = components::caption(v.palette, v.ui_scale, qs(problem), true);
        line->setObjectName("limits-problem");
        return line;
      });
      return;
    }
    const Selected sel = selected_state(v);
    // A renamed form changes one label, not the list: relabelled in place.
    place(v, 0, base, [&] { return workspace_list(v, list_buttons_); });
    // Runs on every pass, as names are not part of the list's key; the second bound keeps it
    // inside the buttons the last build made.
    for (std::size_t i = 0; i < v.forms.size() && i < list_buttons_.size(); ++i) {
      set_settings_button_label(list_buttons_[i], workspace_label(v.forms[i].name));
    }
    place(v, 1, base + inputs_key(v), [&] { return name_field(v); });
    // A change anywhere in this string remakes all the mount cards. -1 stands for no open picker,
    // and the input state counts because the cards hold inputs.
    std::string mounts = base + inputs_key(v) + fmt::format("|{}|", v.open_picker ? static_cast<long long>(*v.open_picker) : -1LL);
    if (sel.form) {
      // The 0x1f byte ends each record so that neighbours do not run together: without such an
      // end, "ab" then "c" would read like "a" then "bc".
      for (const auto& m : sel.form->mounts) mounts += fmt::format("{}:{}:{}\x1f", m.id, m.connection, m.mode);
      if (v.open_picker) {
        for (const auto& c : v.profiles) mounts += c.name + '\x1e' + c.bucket + '\x1f';
      } else {
        // With the picker closed, the label on each card matters, plus whether any connection
        // exists, which decides if the button gets a handler. Adding a second connection that no
        // mount names then leaves the cards alone.
        for (const auto& m : sel.form->mounts) mounts += connection_button_label(v.profiles, m.connection) + '\x1f';
        mounts += v.profiles.empty() ? "none" : "some";
      }
    }
    place(v, 2, std::move(mounts), [&] { return mount_column(v); });
    std::string problems = base;
    for (const auto& p : sel.problems) problems += p + '\x1f';
    place(v, 3, std::move(problems), [&] { return problem_list(v, sel); });
    // Further typing in a form that is already changed and valid gives the same key, so the save
    // button is not remade at each keystroke.
    place(v, 4, base + (sel.changed ? "changed" : "same") + (sel.problems.empty() ? "ok" : "bad"),
          [&] { return button_row(v, sel); });
  }

  // Puts the part at `slot` in place again when its key changed, handing
  // the kept inputs over and the focus with them.
  template <typename Make>
  void place(SettingsView& v, std::size_t slot, std::string key, Make make) {
    if (parts_.size() <= slot) parts_.resize(slot + 1);
    Part& part = parts_[slot];
    // An empty key never matches, so a slot without one is built each time.
    if (part.key == key && !part.key.empty()) return;
    part.key = std::move(key);
    QPointer<QWidget> focused;
    if (part.widget) {
      // The inputs must leave before the old part is deleted: Qt deletes children with their
      // parent, and the view keeps these for the next part.
      for (auto& [id, w] : v.input_views) {
        if (!w || !part.widget->isAncestorOf(w)) continue;
        // Read before hide(), which takes the focus away from the widget.
        if (w->window()->focusWidget() == w.data()) focused = w;
        w->hide();
        w->setParent(nullptr);
      }
      part.widget->hide();
      part.widget->setParent(nullptr);
      // Deferred because this pass may come from a press on a button inside the part, whose
      // handler is still running. Hidden and without a parent, the part is out of the layout
      // meanwhile.
      part.widget->deleteLater();
    }
    QWidget* made = make();
    part.widget = made ? made : new QWidget;
    auto* col = static_cast<QVBoxLayout*>(layout());
    // Slots before this one are in place: it goes right after them.
    int at = 0;
    // For slot 2 with slots 0 and 1 in place, `at` is 2, whether the slot is new or its old widget
    // has just been taken out.
    for (std::size_t i = 0; i < slot; ++i) at += parts_[i].widget ? 1 : 0;
    col->insertWidget(at, part.widget);
    // An empty part holds its slot and takes no room.
    part.widget->setVisible(made != nullptr);
    // The hide() above stays in force after reparenting, so inputs in the new part are shown
    // explicitly. One that the new part does not use stays hidden without a parent.
    for (auto& [id, w] : v.input_views) {
      if (w && part.widget->isAncestorOf(w)) w->show();
    }
    // Focus returns only if the same input was placed again; the input of a removed mount does not
    // get it back.
    if (focused && part.widget->isAncestorOf(focused)) focused->setFocus(Qt::OtherFocusReason);
  }

  std::string title_;
  std::vector<Part> parts_;
  std::vector<QPointer<QWidget>> list_buttons_;
  ui::WeakHandle<SettingsView> view_;
  // Declared last and so destroyed first, before the fields its callback uses.
  ui::Subscription subscription_;
};

}  // namespace

// The titles must match exactly. An AgentPage comes back without a parent, and until the caller
// places it in a visible window it skips updates.
QWidget* render_agent_pages(SettingsView& v, std::string_view title) {
  if (title == "工作区" || title == "限额") return new AgentPage(v, title);
  if (title == "接入") return render_hookup_page(v);
  if (title == kActivityTitle) return render_activity_page(v);
  return nullptr;
}

void install_agent_pages() {
  page_hooks().agent_page = [](SettingsView& v, std::string_view title) { return render_agent_pages(v, title); };
  page_hooks().form_input = [](SettingsView& v, const std::string& id, const text_input::TextInputEvent& e) {
    on_form_input_event(v, id, e);
  };
}

}  // namespace orvo::settings::host
