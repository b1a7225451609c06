// What the sidebar's entries and buttons do to a loaded workspace, and
// reordering by drop against real profiles.json, the state file and the
// Secret Service.

#include <gtest/gtest.h>

#include <QWidget>

#include "connection/fixture.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "sidebar/handlers.h"
#include "support/shell_window.h"
#include "workspace_model/neighbours.h"

namespace orvo::sidebar {
namespace {

using Fixture = connection::test_support::Fixture;
using namespace std::chrono_literals;

TEST(SidebarHandlers, EntriesButtonsAndMenus) {
  Fixture f;
  f.set_profiles({profiles::Profile{.name = "a", .bucket = "b1"}, profiles::Profile{.name = "b", .bucket = "b2"}});
  auto& w = *f.ws;
  QWidget window;
  int reloads = 0;
  workspace_model::neighbours().reload_migration_jobs = [&](workspace_model::Workspace&) { ++reloads; };
  const std::uint64_t second = w.state.connections[1].id;

  on_connection_row_click(w, 1, &window);
  EXPECT_EQ(w.selection, second);

  // The menus open at the pointer; the connection menu leaves the selection.
  struct Menu {
    void (*open)(workspace_model::Workspace&, float, float);
    std::uint8_t kind;
  };
  for (const Menu& m : {Menu{open_sort_menu, 0}, Menu{open_group_menu, 3}, Menu{on_theme_button_click, 2}}) {
    m.open(w, 12, 34);
    ASSERT_TRUE(w.popup);
    EXPECT_EQ(w.popup->request.kind, m.kind);
    EXPECT_EQ(w.popup->x, 12);
    EXPECT_EQ(w.popup->y, 34);
  }
  open_connection_menu(w, w.state.connections[0].id, 5, 6);
  ASSERT_TRUE(w.popup);
  EXPECT_EQ(w.popup->request.kind, 5);
  EXPECT_EQ(w.popup->request.connection_id, w.state.connections[0].id);
  EXPECT_EQ(w.selection, second);
  w.popup.reset();

  on_migration_entry_click(w, &window);
  EXPECT_EQ(window.windowTitle().toStdString(), "迁移任务 — Orvo");
  EXPECT_TRUE(w.show_migrations);
  EXPECT_FALSE(w.selection);
  EXPECT_EQ(reloads, 1);
  on_dashboard_entry_click(w, &window);
  EXPECT_EQ(window.windowTitle().toStdString(), "Orvo");
  EXPECT_FALSE(w.show_migrations);

  // The new-connection dialog, but not while loading or saving.
  for (bool* flag : {&w.loading, &w.saving}) {
    *flag = true;
    on_add_connection_click(w, &window);
    EXPECT_FALSE(w.dialog);
    *flag = false;
  }
  on_add_connection_click(w, &window);
  ASSERT_TRUE(w.dialog);
  EXPECT_FALSE(w.dialog->editing);
  w.dialog.reset();

  // The remove button removes the favourite from the file and the list.
  const favorites::Favorite fav{profiles::storage_identity(w.profiles[0]), "docs/", true};
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), favorites::to_json({fav})));
  w.favorites = {fav};
  on_remove_favorite(w, fav);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.favorites.empty(); }, 10000));
  EXPECT_TRUE(favorites::load()->empty());
  workspace_model::neighbours() = {};
}

TEST(SidebarHandlers, DropsReorderTheSavedListWithItsRecordsAndKeys) {
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  // C shares A's storage identity: the two must keep their own ids.
  profiles::ProfileList list;
  for (const char* name : {"A", "B", "C", "D"}) {
    profiles::Profile p;
    p.name = name;
    p.endpoint = "http://127.0.0.1:9";
    p.bucket = std::string(name) == "C" ? "bucket-A" : std::string("bucket-") + name;
    p.access_key_id = std::string("key-") + name;
    p.secret_access_key = std::string("secret-") + name;
    list.push_back(p);
  }
  ASSERT_TRUE(profiles::save_profiles(list));
  Fixture f(false);
  auto& w = *f.ws;
  ASSERT_EQ(w.profiles.size(), 4u);
  std::map<std::string, std::uint64_t> id_of;
  for (std::size_t i = 0; i < 4; ++i) id_of[w.profiles[i].name] = w.state.connections[i].id;
  auto drop = [&](const char* source, const char* target) {
    on_connection_row_drop(w, id_of[source], id_of[target], nullptr);
    EXPECT_TRUE(f.wait_saved());
  };
  // Names in profiles.json, with each record still on its profile in the
  // state file and each key still in the Secret Service.
  auto on_disk = [&] {
    EXPECT_TRUE(persistence::wait_for_queued_saves(10s));
    const profiles::ProfileList saved = profiles::load_profiles();
    const state::State state = test::read_state_file();
    std::string names;
    for (std::size_t i = 0; i < saved.size(); ++i) {
      names += saved[i].name;
      EXPECT_EQ(saved[i].secret_access_key, "secret-" + saved[i].name);
      EXPECT_EQ(state.connections.at(i).id, id_of[saved[i].name]) << saved[i].name;
    }
    return names;
  };

  drop("A", "C");
  EXPECT_EQ(on_disk(), "BCAD");
  drop("A", "B");
  EXPECT_EQ(on_disk(), "ABCD");
  drop("D", "B");
  EXPECT_EQ(on_disk(), "ADBC");
  drop("B", "B");  // its own row: the same order, saved again
  EXPECT_EQ(on_disk(), "ADBC");

  // Nothing outside the Manual order, nor while a save runs.
  w.state.sort = state::SortMode::Name;
  on_connection_row_drop(w, id_of["A"], id_of["C"], nullptr);
  EXPECT_FALSE(w.saving);
  w.state.sort = state::SortMode::Manual;
  w.saving = true;
  on_connection_row_drop(w, id_of["A"], id_of["C"], nullptr);
  w.saving = false;
  on_connection_row_drop(w, id_of["A"], 999, nullptr);
  EXPECT_FALSE(w.saving);
  EXPECT_EQ(on_disk(), "ADBC");
}

}  // namespace
}  // namespace orvo::sidebar
