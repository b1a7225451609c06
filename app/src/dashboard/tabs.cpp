/*
 * Builds one tab of the dashboard's strip, or hands back the widget of the last render when
 * nothing it shows has changed. Each render gathers the tab's looks into a key and compares it
 * with the key stored in the old widget, so anything new that a tab displays has to go into the
 * key as well. A click stores the chosen storage identity in the workspace, starts a load and
 * notifies; a later render then marks the matching tab as selected.
 */
#include "dashboard/tabs.h"

#include <QBoxLayout>

#include "components/fitted_label.h"
#include "dashboard/elements.h"
#include "dashboard/load.h"
#include "profiles/profile.h"
#include "profiles/providers.h"
#include "providers/provider_icon.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {

namespace {

// What a tab shows; an equal key keeps the tab as it is.
struct TabKey {
  std::string label;
  std::string icon;
  std::uint64_t id = 0;
  bool selected = false;
  float zoom = 0;
  theme::Hsla background;
  bool operator==(const TabKey&) const = default;
};

const char* kKeyProperty = "orvo_tab_key";

class Tab : public Box {
 public:
  using Box::Box;
  TabKey key;
};

}  // namespace

QWidget* connection_icon(const workspace_model::Workspace& w, std::size_t i, float size) {
  const auto& p = w.profiles[i];
  // Profiles and connections are matched by index; a profile without a connection entry gets id 0.
  // The index itself must be within the profiles.
  const std::uint64_t id = i < w.state.connections.size() ? w.state.connections[i].id : 0;
  const auto avatar = providers::avatar(providers::icon_key(p), id, profiles::display_name(p));
  auto* icon = providers::provider_icon(avatar, size, 4 * w.zoom, 11 * w.zoom);
  icon->setObjectName("connection-icon");
  return icon;
}

QWidget* render_tabs(workspace_model::Workspace& w, std::optional<std::size_t> profile, QWidget* current) {
  const float z = w.zoom;
  const auto& t = w.theme;
  TabKey key;
  std::optional<std::string> tab_key;
  QString id;
  if (profile) {
    const auto& p = w.profiles[*profile];
    tab_key = profiles::storage_identity(p);
    key.label = profiles::display_name(p);
    key.icon = providers::icon_key(p);
    key.id = *profile < w.state.connections.size() ? w.state.connections[*profile].id : 0;
    // Selection is compared by storage identity, not by index, so it stays with its profile when
    // the list is reordered.
    key.selected = w.dashboard->key == tab_key;
    id = QStringLiteral("dashboard-tab-%1").arg(*profile);
  } else {
    key.label = "总览";
    key.selected = !w.dashboard->key;
    id = QStringLiteral("dashboard-tab-overview");
  }
  key.zoom = z;
  key.background = t.background;
  // A null current or a widget of another type fails the cast, and a new tab is built. The name is
  // compared too, because the profile's number is in it and not in the key.
  if (auto* tab = dynamic_cast<Tab*>(current); tab && tab->key == key && tab->objectName() == id) return tab;

  auto* tab = new Tab(id);
  tab->key = key;
  tab->setFixedWidth(px(kTabWidth * z));
  tab->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  tab->border = t.border;
  tab->edges = dashboard::Edges::Right;
  tab->hover_fill = t.subtle_fill;
  if (key.selected) tab->fill = t.hover_tint;
  tab->setCursor(Qt::PointingHandCursor);
  tab->setAccessibleName(qs(key.label));
  tab->setProperty("selected", key.selected);
  auto* l = dashboard::row(tab, px(8 * z));
  l->setContentsMargins(px(12 * z), 0, px(12 * z), 0);
  if (profile) l->addWidget(connection_icon(w, *profile, 16 * z), 0, Qt::AlignVCenter);
  auto* label = components::with_tooltip("label", key.label, t);
  label->text()->set_font_size(12 * z);
  label->text()->set_color(key.selected ? t.foreground : t.muted_foreground);
  if (key.selected) {
    QFont f = label->font();
    f.setWeight(QFont::Medium);
    label->setFont(f);
  }
  label->setAccessibleName(qs(key.label));
  l->addWidget(label, 1);
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  tab->on_click = [weak, tab_key] { weak.update([&](workspace_model::Workspace& ws) { on_tab_click(ws, tab_key); }); };
  key_button(tab, t.accent);
  return tab;
}

void on_tab_click(workspace_model::Workspace& w, std::optional<std::string> key) {
  // The key goes in first, so that the load and the redraw start from the new selection.
  w.dashboard->key = std::move(key);
  dashboard::spawn_load(w, false);
  w.notify();
}

}  // namespace orvo::dashboard
