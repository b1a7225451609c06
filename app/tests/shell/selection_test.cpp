// Connection selection and the workspace's actions on the model: the main
// window's listeners driven by dispatched actions, a recording connect task
// and browsers, the clock of ManualTimers, the state file read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QTest>

#include "connection/form.h"
#include "db/open.h"
#include "format/format.h"
#include "framework/dispatch.h"
#include "framework/timers.h"
#include "paths/paths.h"
#include "persistence/writer.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "update/shared.h"
#include "workspace_model/actions.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using namespace workspace_model;  // the model the shell draws
namespace {

using namespace std::chrono_literals;

struct Pane : BrowserPane {
  std::vector<std::string>* log;
  std::uint64_t id;
  Pane(std::vector<std::string>* l, std::uint64_t i) : log(l), id(i) {}
  void focus() override { log->push_back("focus " + std::to_string(id)); }
  void reveal(const std::string& path) override { log->push_back("reveal " + std::to_string(id) + " " + path); }
};

// A workspace in a window, its load done, with five connections in manual
// order: "one", "two", "three", "four" and a blank name (bucket "bk5").
struct Shell {
  std::vector<std::string> log;  // connects, cancels, browser calls; outlives the tasks
  bool app = (test::qt_app(), true);
  ui::Handle<Workspace> ws;
  QWidget window;
  WorkspaceView* view;
  QWidget* filter = new QWidget(&window);

  Shell() {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    ws = Workspace::create();
    view = new WorkspaceView(ws, &window);
    filter->setFocusPolicy(Qt::StrongFocus);
    ws->sidebar.filter_widget = filter;
    ws->windows.main_window = &window;
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
    const char* names[] = {"one", "two", "three", "four", "  "};
    for (int i = 0; i < 5; ++i) {
      profiles::Profile p;
      p.name = names[i];
      p.bucket = "bk" + std::to_string(i + 1);
      ws->profiles.push_back(p);
    }
    ws->state.sync_connections(ws->profiles);
    neighbours().connect_and_open = [this](ConnectRequest r) {
      log.push_back("connect " + std::to_string(r.id) + " " + r.profile.bucket);
      auto st = std::make_shared<ui::detail::TaskState>();
      st->end_work = [this, id = r.id](bool cancel) {
        if (cancel) log.push_back("cancel " + std::to_string(id));
      };
      return ui::UiTask(st);
    };
  }
  // The writer reads the folder when it writes: a save left queued would land
  // in the next test's folder.
  ~Shell() {
    neighbours() = {};
    persistence::wait_for_queued_saves(5s);
  }

  std::uint64_t id(std::size_t i) const { return ws->state.connections[i].id; }
  void act(const ui::Action& a) { ui::dispatch_action(view, a); }
  void filter_by(const std::string& text) { ws->sidebar.filter_text = text; }
  void add_browser(std::size_t i) { ws->browsers.push_back({id(i), std::make_shared<Pane>(&log, id(i))}); }
  std::vector<std::uint64_t> browser_order() const {
    std::vector<std::uint64_t> out;
    for (auto& b : ws->browsers) out.push_back(b.id);
    return out;
  }
  std::string title() const { return window.windowTitle().toStdString(); }
};

state::State saved_state() {
  EXPECT_TRUE(persistence::wait_for_queued_saves(5s));
  return test::read_state_file();
}

TEST(Selection, OpensStampsSavesAndTitlesTheWindow) {
  db::process_slot().set(std::nullopt);
  Shell s;
  const auto before = static_cast<std::uint64_t>(format::now_unix());
  s.ws->select_connection(4, &s.window);
  EXPECT_EQ(s.ws->selection, s.id(4));
  EXPECT_EQ(s.title(), "bk5 — Orvo");  // a blank name shows the bucket
  EXPECT_EQ(QApplication::focusWidget(), s.view);
  EXPECT_EQ(s.ws->opening.connecting, s.id(4));
  EXPECT_EQ(s.log, (std::vector<std::string>{"connect 5 bk5"}));
  const auto stamped = s.ws->state.connections[4].last_used;
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, static_cast<std::uint64_t>(format::now_unix()));
  EXPECT_EQ(saved_state().connections[4].last_used, stamped);

  // The dashboard takes the title back; the selection goes.
  s.act(Dashboard{});
  EXPECT_EQ(s.title(), "Orvo");
  EXPECT_FALSE(s.ws->selection);
  s.ws->select_connection(0, &s.window);
  EXPECT_EQ(s.title(), "one — Orvo");
}

// A save that fails shows in the status line; the selection stands.
TEST(Selection, AFailedSaveBecomesTheStatus) {
  db::process_slot().set(std::nullopt);
  Shell s;
  const auto file = paths::config_file(state::kFileName);
  std::filesystem::create_directories(file / "in-the-way");
  s.ws->select_connection(2, &s.window);
  EXPECT_EQ(s.ws->selection, s.id(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return *s.ws->status != "就绪"; }, 10000));
  EXPECT_EQ(s.ws->status->rfind("保存设置失败：", 0), 0u) << *s.ws->status;
  EXPECT_GT(s.ws->status->size(), std::string("保存设置失败：").size());
}

TEST(Selection, NothingWhileLoadingOrSaving) {
  db::process_slot().set(std::nullopt);
  for (bool Workspace::*flag : {&Workspace::loading, &Workspace::saving}) {
    Shell s;
    (*s.ws).*flag = true;
    s.ws->show_migrations = true;
    s.ws->select_connection(1, &s.window);
    s.act(SelectConnection(0));
    s.act(Next{});
    s.act(ToggleSidebar{});
    EXPECT_FALSE(s.ws->selection);
    EXPECT_TRUE(s.ws->show_migrations);
    EXPECT_FALSE(s.ws->sidebar.animation);
    EXPECT_FALSE(s.ws->state.collapsed);
    EXPECT_TRUE(s.log.empty());
    EXPECT_EQ(s.title(), "");
  }
}

TEST(Selection, BrowsersConnectsErrorsAndPendingPaths) {
  db::process_slot().set(std::nullopt);
  Shell s;
  s.add_browser(0);
  s.add_browser(1);
  s.add_browser(2);
  // An open browser moves to the end and takes the focus; no connect.
  s.ws->select_connection(0, &s.window);
  EXPECT_EQ(s.browser_order(), (std::vector<std::uint64_t>{s.id(1), s.id(2), s.id(0)}));
  EXPECT_EQ(s.log, (std::vector<std::string>{"focus 1"}));
  EXPECT_FALSE(s.ws->opening.connecting);

  // A first open clears the recorded failure; a second one cancels the first.
  s.log.clear();
  s.ws->opening.connect_errors[s.id(3)] = "连接失败：x";
  s.ws->select_connection(3, &s.window);
  EXPECT_FALSE(s.ws->opening.connect_errors.contains(s.id(3)));
  s.ws->select_connection(3, &s.window);
  s.ws->select_connection(4, &s.window);
  // Each new task is started, then the one it replaces is dropped.
  EXPECT_EQ(s.log, (std::vector<std::string>{"connect 4 bk4", "connect 4 bk4", "cancel 4", "connect 5 bk5",
                                             "cancel 4"}));
  EXPECT_EQ(s.ws->opening.connecting, s.id(4));

  // A path for a connection with a browser is revealed; otherwise kept until
  // the browser exists, the later one replacing the earlier.
  s.log.clear();
  on_location_click(ui::WeakHandle<Workspace>(s.ws), 1, "docs/", &s.window);
  EXPECT_EQ(s.log, (std::vector<std::string>{"focus 2", "reveal 2 docs/"}));
  s.log.clear();
  s.ws->open_connection_path(3, "a/b.txt", &s.window);
  s.ws->open_connection_path(3, "a/c.txt", &s.window);
  EXPECT_EQ(s.ws->opening.pending_paths.at(s.id(3)), "a/c.txt");
  // Even while a save is in flight the path is kept; a position past the end is not.
  s.ws->saving = true;
  s.ws->open_connection_path(0, "z/", &s.window);
  s.ws->open_connection_path(9, "y/", &s.window);
  EXPECT_TRUE(s.log.back() == "reveal 1 z/");
  EXPECT_EQ(s.ws->opening.pending_paths.size(), 1u);
}

TEST(Selection, NextPreviousAndNumberedSelection) {
  db::process_slot().set(std::nullopt);
  // Filter "o" shows one, two and four (positions 0, 1, 3).
  struct Case {
    const char* filter;
    std::optional<std::size_t> selected;
    bool forward;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"o", std::nullopt, true, 0},  {"o", std::nullopt, false, 0}, {"o", 1, true, 3}, {"o", 1, false, 0},
      {"o", 3, true, 3},             {"o", 0, false, 0},            {"o", 2, true, 0}, {"o", 2, false, 0},
      {"", 3, true, 4},              {"zzz", 1, true, 1},
  };
  for (const auto& c : cases) {
    Shell s;
    SCOPED_TRACE(testing::Message() << "filter " << c.filter << " from " << (c.selected ? int(*c.selected) : -1)
                                    << (c.forward ? " down" : " up"));
    if (c.selected) s.ws->selection = s.id(*c.selected);
    s.filter_by(c.filter);
    s.log.clear();
    if (c.forward) {
      s.act(Next{});
    } else {
      s.act(Previous{});
    }
    ASSERT_TRUE(s.ws->selection);
    EXPECT_EQ(*s.ws->selection, s.id(*c.expected));
    // At an end the same connection is opened again (a new connect here).
    EXPECT_EQ(s.log.size(), std::string(c.filter) == "zzz" ? 0u : 1u);
  }

  // The numbered keys use the whole list, whatever the filter hides.
  Shell s;
  s.filter_by("e");
  s.act(SelectConnection(1));
  EXPECT_EQ(s.ws->selection, s.id(1));
  s.act(SelectConnection(5));
  EXPECT_EQ(s.ws->selection, s.id(1));
  // In another sort mode, position 0 is the first of that order.
  s.ws->state.sort = state::SortMode::Name;
  s.act(SelectConnection(0));
  const auto rows = state::visible_connections(s.ws->state, s.ws->profiles, "", s.ws->usage);
  EXPECT_EQ(s.ws->selection, s.id(rows[0]));
}

TEST(WorkspaceActions, FindClearOpenQuitAndSettings) {
  db::process_slot().set(std::nullopt);
  Shell s;
  // Find moves to the filter only with nothing selected.
  s.act(FindConnection{});
  EXPECT_EQ(QApplication::focusWidget(), s.filter);
  s.ws->select_connection(1, &s.window);
  s.filter->setFocus();
  s.act(FindConnection{});
  EXPECT_EQ(QApplication::focusWidget(), s.filter);
  s.view->setFocus();
  s.act(FindConnection{});
  EXPECT_EQ(QApplication::focusWidget(), s.view);

  // Clear empties the filter and closes the popup first, then the dialog.
  s.ws->sidebar.filter_input->set_text(std::string_view("tw"));
  s.ws->sidebar.filter_text = "tw";
  s.ws->popup = workspace_model::Popup{};
  s.ws->dialog = std::make_shared<connection::ConnectionForm>();
  s.filter->setFocus();
  s.act(Clear{});
  EXPECT_EQ(s.ws->sidebar.filter_input->text(), "");
  EXPECT_EQ(s.ws->sidebar.filter_text, "");
  EXPECT_FALSE(s.ws->popup);
  EXPECT_TRUE(s.ws->dialog);
  EXPECT_EQ(QApplication::focusWidget(), s.view);
  s.act(Clear{});
  EXPECT_FALSE(s.ws->dialog);

  // Open selects the selected connection again; with nothing selected, nothing.
  s.log.clear();
  s.act(Open{});
  EXPECT_EQ(s.log, (std::vector<std::string>{"connect 2 bk2", "cancel 2"}));
  s.act(Dashboard{});
  s.log.clear();
  s.act(Open{});
  EXPECT_TRUE(s.log.empty());

  // The update check: the prompt window first, then a check is started.
  std::vector<std::string> update_log;
  neighbours().open_prompt_window = [&] { update_log.push_back("prompt"); };
  update::testing::set_check_starter([&](std::function<void()>) { update_log.push_back("check"); });
  s.act(CheckUpdate{});
  update::testing::set_check_starter({});
  update::testing::reset_shared();
  EXPECT_EQ(update_log, (std::vector<std::string>{"prompt", "check"}));

  // Settings open through the settings module; quitting closes that window.
  QWidget* settings = nullptr;
  neighbours().open_settings_window = [&](Workspace& w) {
    settings = new QWidget;
    settings->setAttribute(Qt::WA_DeleteOnClose);
    settings->show();
    w.windows.settings_window = settings;
  };
  s.act(OpenSettings{});
  ASSERT_TRUE(settings && settings->isVisible());
  QPointer<QWidget> watch = settings;
  s.act(QuitApp{});
  EXPECT_FALSE(s.ws->windows.settings_window);
  EXPECT_TRUE(!watch || !watch->isVisible());
}

TEST(Sidebar, WidthAnimatesAndASecondToggleReversesFromTheDrawnWidth) {
  db::process_slot().set(std::nullopt);
  ui::ScopedManualTimers clock;
  Shell s;
  EXPECT_EQ(sidebar_width(*s.ws, nullptr), 270.0f);
  s.ws->zoom = 1.0f;
  clock.advance(1s);
  struct Step {
    std::chrono::milliseconds advance;
    bool toggle;
    float width;
  };
  const Step steps[] = {
      {0ms, true, 270.0f},  // t = 0: from the expanded width
      {100ms, false, 157.0f},  // t = 0.5: halfway
      {100ms, false, 44.0f},  // t = 1
      {500ms, false, 44.0f},  // and it stays
      {0ms, true, 44.0f},  // expand again
      {50ms, false, 44.0f + (270.0f - 44.0f) * 0.0625f},
      {0ms, true, 44.0f + (270.0f - 44.0f) * 0.0625f},  // reverse mid-way: from the drawn width
      {100ms, false, (44.0f + (270.0f - 44.0f) * 0.0625f + 44.0f) / 2},
      {100ms, false, 44.0f},  // the second animation lasts 0.2 s as well
  };
  for (const auto& st : steps) {
    clock.advance(st.advance);
    if (st.toggle) s.act(ToggleSidebar{});
    EXPECT_FLOAT_EQ(sidebar_width(*s.ws, nullptr), st.width) << clock.now().count();
  }
  EXPECT_TRUE(s.ws->state.collapsed);
  EXPECT_TRUE(saved_state().collapsed);
  // A zoomed workspace scales both ends.
  s.ws->zoom = 2.0f;
  s.act(ToggleSidebar{});
  clock.advance(1s);
  EXPECT_FLOAT_EQ(sidebar_width(*s.ws, nullptr), 540.0f);
  EXPECT_FALSE(saved_state().collapsed);
}

// A save confirmed just before the program ends reaches the file: the end
// waits for every queued request.
TEST(Persistence, QueuedSavesFinishBeforeTheEnd) {
  db::process_slot().set(std::nullopt);
  Shell s;
  for (int i = 0; i < 30; ++i) s.ws->select_connection(static_cast<std::size_t>(i % 5), &s.window);
  s.ws->toggle_sidebar(&s.window);
  const state::State last = s.ws->state;
  s.ws.reset();  // the window closed
  delete s.view;
  EXPECT_TRUE(persistence::wait_for_queued_saves(5s));
  std::ifstream in(paths::config_file(state::kFileName));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), state::to_json(last));
}

}  // namespace
}  // namespace orvo::shell
