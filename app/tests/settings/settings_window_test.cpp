// Opening and closing the settings window from the workspace, its frame,
// sidebar and search as widgets, and its bindings: the four actions, the
// title bars' focus press and the theme it follows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "framework/dispatch.h"
#include "icons/icon.h"
#include "main/keymap.h"
#include "platform/program_path.h"
#include "text_input/actions.h"
#include "main/launch.h"
#include "settings/actions.h"
#include "settings/button.h"
#include "settings/fixture.h"
#include "text_input/text_input_view.h"
#include "theme/theme.h"
#include "workspace_model/actions.h"
#include "shell/view.h"

namespace orvo::settings {
namespace {

using test::Fixture;

// Records what the window asks of the platform; refuses to show when told.
struct FakePlatform : window::WindowPlatform {
  // When set, show fails with this text as the inner cause. When empty, the base class really
  // shows the window, which the visibility and focus checks need.
  std::optional<std::string> refuse;
  int zooms = 0;
  int moves = 0;
  Result<void> show(QWidget* w) override {
    if (refuse) return fail(CoreError("opening the window", CoreError(*refuse)));
    return WindowPlatform::show(w);
  }
  // Zoom and move are only counted, so a test does not depend on what the desktop does with them.
  void zoom(QWidget*) override { ++zooms; }
  void begin_move(QWidget*) override { ++moves; }
};

struct WindowTest : ::testing::Test {
  static void SetUpTestSuite() {
    // A static local runs its initializer once per process, so running the suite again does not
    // register the actions and bindings twice.
    static bool once = [] {
      keymap::register_actions();
      keymap::add_app_bindings();
      return true;
    }();
    (void)once;
  }
  // Built before the constructor's body installs the fake platform and destroyed after the
  // destructor's body has removed it.
  Fixture f;
  // Does not own the platform: ownership moves to the window code in the constructor. The pointer
  // is valid until the destructor sets the platform back to null.
  FakePlatform* platform = nullptr;
  WindowTest() {
    auto p = std::make_unique<FakePlatform>();
    // Taken before the move, after which p is null.
    platform = p.get();
    window::set_window_platform(std::move(p));
  }
  ~WindowTest() override { window::set_window_platform(nullptr); }

  // A key press on `target` as the program's key filter resolves it.
  static bool press(QWidget* target, Qt::Key key, const QString& text) {
    // Control is held in every press here, so callers pass only the key and its text.
    QKeyEvent e(QEvent::KeyPress, key, Qt::ControlModifier, text);
    ui::UpdateScope scope;
    return ui::dispatch_key(target, e);
  }
  std::string search_typed(const char* text) {
    SettingsView& v = f.view();
    // Replaces the whole text as one edit, the way typing would, so the view hears of it. What is
    // returned is the view's own search text, already normalised, not what was passed in.
    ui::update(*v.search_input, [&](text_input::TextInput& i) { i.replace_range(0, i.text().size(), text, false, false); });
    return v.search_text;
  }
};

TEST_F(WindowTest, OpeningFieldsAndFrame) {
  f.open();
  auto* win = f.window();
  ASSERT_TRUE(win);
  SettingsView& v = f.view();
  // The window is there before agent.json has been read. The checks that follow describe this
  // early state: no forms, no error and a mount counter of 1.
  EXPECT_TRUE(v.loading);
  EXPECT_EQ(v.section, std::optional<std::string_view>("工作区"));
  EXPECT_FALSE(v.section_general);
  EXPECT_TRUE(v.search_text.empty());
  EXPECT_FLOAT_EQ(v.ui_scale, 1.15f);
  EXPECT_EQ(v.palette.background, f.ws->theme.background);
  EXPECT_EQ(v.selected, 0u);
  EXPECT_EQ(v.next_mount_id, 1u);
  EXPECT_FALSE(v.status);
  EXPECT_EQ(v.status_seq, 0u);
  EXPECT_FALSE(v.form_error);
  EXPECT_TRUE(v.forms.empty());
  EXPECT_FALSE(v.open_picker || v.restore_conflict);
  // Only the fixed inputs exist at first; those for mounts need the ids that the load hands out.
  ASSERT_EQ(v.inputs.size(), 8u);
  for (std::string_view id : kFixedInputs) {
    auto in = input_by_id(v, id);
    ASSERT_TRUE(in) << id;
    EXPECT_EQ(*in->placeholder, *placeholder_for(id)) << id;
    // Sizes follow the view's scale: 13 becomes 14.95 and the line height 18 becomes 20.7.
    EXPECT_FLOAT_EQ(in->style.font_size, 13 * 1.15f) << id;
    EXPECT_FLOAT_EQ(in->style.line_height, 18 * 1.15f) << id;
  }
  EXPECT_EQ(*v.search_input->placeholder, "搜索");
  EXPECT_FLOAT_EQ(v.search_input->style.font_size, 13 * 1.15f);
  // The first render listed the selected section alone, titled by it.
  ASSERT_EQ(v.pages.size(), 1u);
  EXPECT_EQ(v.pages[0].title, "工作区");
  EXPECT_EQ(f.find<QLabel>("settings-content-title")->text().toStdString(), "工作区");
  // With a single page the title bar already names it, so the page gets no heading of its own.
  EXPECT_FALSE(f.find("settings-page-heading-工作区"));
  // The focus handle for the categories points at the selected row's widget, not at the list
  // around it.
  EXPECT_TRUE(f.find("settings-section-工作区") == v.categories_focus.data());

  EXPECT_EQ(win->windowTitle().toStdString(), "设置");
  EXPECT_EQ(win->accessibleName().toStdString(), "设置");
  EXPECT_TRUE(win->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(win->size(), QSize(1040, 780));
  EXPECT_EQ(win->minimumSize(), QSize(740, 480));
  EXPECT_EQ(win->geometry().center(), QGuiApplication::primaryScreen()->geometry().center());
  EXPECT_EQ(ui::key_context(win), "SettingsWindow");
  for (const char* id : {"caption-min", "caption-max", "caption-close", "resize-left", "resize-bottom-right",
                         "settings-sidebar-titlebar", "settings-content-titlebar", "settings-search",
                         "settings-categories"}) {
    EXPECT_TRUE(f.find(id)) << id;
  }
  EXPECT_EQ(f.find("caption-close")->height(), 32);
  EXPECT_EQ(win->focusWidget(), v.focus_handle.data());
  EXPECT_EQ(f.ws->windows.settings_window.data(), win);
  // Waited for last, because the checks above hold only before the load's result arrives.
  ASSERT_TRUE(f.wait_loaded());
}

TEST_F(WindowTest, ReuseBringsTheSameWindowWithoutReading) {
  test::write_agent(test::workspaces({"甲"}));
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  auto* first = f.window();
  search_typed("agent");
  // The focus is moved away from the view first, so that the check below proves the second open
  // brought it back.
  first->findChild<QWidget*>("settings-search-input")->setFocus();
  // The file changes behind the open window. Opening again must still show the one old form "甲"
  // and keep the search, which shows that nothing was read or reset.
  test::write_agent(test::workspaces({"乙", "丙"}));
  f.open();
  EXPECT_EQ(f.window(), first);
  EXPECT_EQ(Fixture::settings_windows(), 1);
  EXPECT_EQ(first->focusWidget(), f.view().focus_handle.data());
  EXPECT_FALSE(f.view().loading);
  ASSERT_EQ(f.view().forms.size(), 1u);
  EXPECT_EQ(f.view().forms[0].name, "甲");
  EXPECT_EQ(f.view().search_text, "agent");
}

TEST_F(WindowTest, AFreshViewAfterEachWayOfClosing) {
  test::write_agent(test::workspaces({"甲"}));
  struct Way {
    const char* name;
    void (*close)(Fixture&);
  };
  // Three paths to the same end: the key binding, the title bar's button and a close from the
  // system. Each has to clear the record and free the window.
  const Way ways[] = {
      {"CloseSettings", [](Fixture& f) { press(f.view().focus_handle, Qt::Key_W, "w"); }},
      {"close button",
       [](Fixture& f) { QTest::mouseClick(f.find("caption-close"), Qt::LeftButton); }},
      {"the system", [](Fixture& f) { f.window()->close(); }},
  };
  int generation = 0;
  for (const Way& way : ways) {
    f.open();
    ASSERT_TRUE(f.wait_loaded()) << way.name;
    ASSERT_EQ(f.view().forms.size(), 1u) << way.name;
    // The file is rewritten in the first round, so only that round starts with "甲".
    EXPECT_EQ(f.view().forms[0].name, generation == 0 ? "甲" : "乙") << way.name;
    search_typed("缓存");
    // A QPointer turns null when its widget is deleted, so it can be asked safely afterwards.
    QPointer<QWidget> old = f.window();
    way.close(f);
    // The record is cleared at once, while the widget itself waits for the deferred delete. An
    // open command in between must therefore not find the closing window.
    EXPECT_FALSE(f.ws->windows.settings_window) << way.name;
    Fixture::flush_deletes();
    EXPECT_FALSE(old) << way.name;
    // Written between closing and opening, so the new name can only come from a fresh read.
    test::write_agent(test::workspaces({"乙"}));
    // secondary-, in the main window opens a new one, read afresh.
    shell::WorkspaceView main_view(f.ws);
    ASSERT_TRUE(press(&main_view, Qt::Key_Comma, ","));
    ASSERT_TRUE(f.window()) << way.name;
    EXPECT_NE(f.window(), old.data());
    EXPECT_TRUE(f.view().search_text.empty()) << way.name;
    EXPECT_EQ(f.view().section, std::optional<std::string_view>("工作区"));
    EXPECT_TRUE(f.view().loading) << way.name;
    ASSERT_TRUE(f.wait_loaded());
    EXPECT_EQ(f.view().forms[0].name, "乙") << way.name;
    // The next round has to begin without a window, otherwise its open would reuse this one.
    f.window()->close();
    Fixture::flush_deletes();
    ++generation;
  }
}

TEST_F(WindowTest, QuitAndTheMainWindowsCloseCloseItFirst) {
  shell::WorkspaceView main_view(f.ws);
  struct Way {
    const char* name;
    void (*run)(Fixture&, QWidget*);
  };
  const Way ways[] = {
      {"QuitApp", [](Fixture&, QWidget* main) { ui::dispatch_action(main, workspace_model::QuitApp{}); }},
      {"main window close", [](Fixture& f, QWidget*) { EXPECT_TRUE(app::on_window_update(ui::WeakHandle(f.ws))); }},
  };
  for (const Way& way : ways) {
    f.open();
    QPointer<QWidget> win = f.window();
    ASSERT_TRUE(win);
    {
      // The scope ends before the checks, so they see the state after the whole update and not a
      // point inside it.
      ui::UpdateScope scope;
      way.run(f, &main_view);
    }
    EXPECT_FALSE(f.ws->windows.settings_window) << way.name;
    // The window may already be deleted or merely hidden; both will do until the deletes have run.
    EXPECT_FALSE(win && win->isVisible()) << way.name;
    Fixture::flush_deletes();
    EXPECT_FALSE(win) << way.name;
  }
  // Without a settings window they close nothing.
  EXPECT_TRUE(app::on_window_update(ui::WeakHandle(f.ws)));
  EXPECT_EQ(Fixture::settings_windows(), 0);
}

TEST_F(WindowTest, AWindowThatCannotOpenLeavesNoRecord) {
  // Set before opening, so the very first show fails.
  platform->refuse = "no display";
  f.open();
  EXPECT_FALSE(f.ws->windows.settings_window);
  // The status names only the outer step. The inner cause, "no display", is left out of the line.
  EXPECT_EQ(*f.ws->status, "无法打开设置：opening the window");
  Fixture::flush_deletes();
  // A window that was made but could not be shown must be freed as well, not left hidden.
  EXPECT_EQ(Fixture::settings_windows(), 0);
  // The next command tries again from the start.
  platform->refuse.reset();
  f.open();
  ASSERT_TRUE(f.window());
  EXPECT_TRUE(f.wait_loaded());
}

TEST_F(WindowTest, TheToolServerIsLookedUpAtEachOpening) {
  const auto dir = orvo::test::fresh_dir("bin");
  // The source is shared by the whole program. The lambda copies the folder's path, so it does not
  // depend on this local.
  program_path_source() = [dir]() -> Result<std::filesystem::path> { return dir / "orvo"; };
  f.open();
  EXPECT_FALSE(f.view().agent_found);
  EXPECT_EQ(f.view().agent_exe, "orvo-agent");
  // The tool appears only now, after the first lookup has failed, so a later success proves that a
  // new lookup took place.
  std::ofstream(dir / "orvo-agent") << "x";
  f.open();  // the open window does not look again
  EXPECT_FALSE(f.view().agent_found);
  f.window()->close();
  // No deletes are flushed in between: closing has already cleared the record, so this makes a new
  // window and with it a new lookup.
  f.open();
  EXPECT_TRUE(f.view().agent_found);
  EXPECT_EQ(f.view().agent_exe, (dir / "orvo-agent").string());
  // Puts the real lookup back for the tests that run later.
  program_path_source() = [] { return platform::program_path(); };
}

TEST_F(WindowTest, RowsSearchAndCompactLayout) {
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  SettingsView& v = f.view();
  // Reads the selection from the row widgets instead of the view's fields, so it also proves that
  // the rows were updated. A row that is missing counts as not selected.
  auto selected_rows = [&] {
    std::vector<std::string> out;
    for (const auto& s : kSections) {
      auto* row = f.find(("settings-section-" + std::string(s.title)).c_str());
      if (row && row->property("selected").toBool()) out.push_back(std::string(s.title));
    }
    return out;
  };
  EXPECT_EQ(selected_rows(), std::vector<std::string>{"工作区"});
  // A glyph name the kit does not know draws an empty square.
  for (const auto& s : kSections) EXPECT_TRUE(components::symbol_icon(s.glyph).has_value()) << s.title;
  EXPECT_EQ(f.find("settings-section-共享缩略图")->accessibleName().toStdString(), "缩略图");

  // The key is trimmed and lower-cased. A search takes the mark off the rows, lists the four agent
  // pages and gives them headings, since the title now reads "搜索".
  EXPECT_EQ(search_typed("  Agent "), "agent");
  EXPECT_TRUE(selected_rows().empty());
  EXPECT_EQ(v.pages.size(), 4u);
  EXPECT_EQ(f.find<QLabel>("settings-content-title")->text().toStdString(), "搜索");
  EXPECT_TRUE(f.find("settings-page-heading-活动"));

  search_typed("没有这个");
  auto* placeholder = f.find<QLabel>("settings-placeholder");
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->text().toStdString(), "没有匹配的设置");
  // Loading outranks the failed search. The label fetched above is read again afterwards, so the
  // text has to change in place and the label must not be replaced.
  ui::update(v, [](SettingsView& s) {
    s.loading = true;
    s.notify();
  });
  EXPECT_EQ(placeholder->text().toStdString(), "正在读取工作区…");
  ui::update(v, [](SettingsView& s) {
    s.loading = false;
    s.notify();
  });

  // A row's click empties the box without a Changed event and shows that
  // section alone, from its top, with the focus on the view.
  search_typed("缓存");
  int events = 0;
  // Subscribed after the search was typed, so only events caused by the click are counted.
  ui::Subscription counter = v.search_input->subscribe([&](const text_input::TextInputEvent&) { ++events; });
  // The click has to clear both the box and the view's search text. As the box raises no event,
  // the view cannot learn of it that way and a leftover key would still filter the pages.
  QTest::mouseClick(f.find("settings-section-限额"), Qt::LeftButton);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(v.search_input->text(), "");
  EXPECT_TRUE(v.search_text.empty());
  EXPECT_EQ(v.section, std::optional<std::string_view>("限额"));
  ASSERT_EQ(v.pages.size(), 1u);
  EXPECT_EQ(v.pages[0].title, "限额");
  EXPECT_FALSE(f.find("settings-page-heading-限额"));
  EXPECT_EQ(f.window()->focusWidget(), v.focus_handle.data());
  // The activate action does the same.
  f.find("settings-section-关于")->setFocus();
  {
    ui::UpdateScope scope;
    // Keyboard users come this way, so the action must be handled and lead to the same state as a
    // click. This section is in the other group, so the group flag has to follow.
    EXPECT_TRUE(ui::dispatch_action(f.find("settings-section-关于"), button::ActivateButton{}));
  }
  EXPECT_EQ(v.section, std::optional<std::string_view>("关于"));
  EXPECT_TRUE(v.section_general);
  EXPECT_EQ(f.find<QLabel>("settings-content-title")->text().toStdString(), "关于");

  // The layout stacks below 660 px of width.
  auto* view_widget = f.window()->view_widget();
  // The view is resized directly because the window itself has a minimum width of 740 and could
  // not get this narrow. The two widths sit on either side of the limit: 659 stacks, 660 does not.
  for (int width : {659, 660}) {
    view_widget->resize(width, 600);
    const bool compact = width < 660;
    EXPECT_EQ(v.compact, compact) << width;
    // Stacked, the sidebar takes the full width and the content starts at 0. Side by side, the
    // sidebar is 253 wide and the content begins where it ends.
    EXPECT_EQ(f.find("settings-sidebar")->width(), compact ? width : 253) << width;
    EXPECT_EQ(f.find("settings-heading-agent")->isVisibleTo(view_widget), !compact) << width;
    EXPECT_EQ(f.find("settings-content")->x(), compact ? 0 : 253) << width;
  }
}

TEST_F(WindowTest, ActionsTitleBarsAndTheme) {
  shell::WorkspaceView main_view(f.ws);
  f.open();
  auto* win = f.window();
  SettingsView& v = f.view();
  QWidget* search = win->findChild<QWidget*>("settings-search-input");

  // secondary-, inside the window focuses its view; nothing opens.
  search->setFocus();
  // The same key opens the window from the main view. Here the settings window's own binding has
  // to win, moving the focus instead of opening a second window.
  ASSERT_TRUE(press(search, Qt::Key_Comma, ","));
  EXPECT_EQ(win->focusWidget(), v.focus_handle.data());
  EXPECT_EQ(Fixture::settings_windows(), 1);

  // Zoom and move dispatched by name reach the platform.
  main::dispatch_by_name("settings_window::ZoomSettings", v.focus_handle);
  main::dispatch_by_name("settings_window::BeginWindowMove", v.focus_handle);
  EXPECT_EQ(platform->zooms, 1);
  EXPECT_EQ(platform->moves, 1);

  // A left press on either title bar focuses the view; a right one does not.
  for (const char* bar : {"settings-sidebar-titlebar", "settings-content-titlebar"}) {
    // Each bar starts with the focus in the search box, or the second bar would pass on the focus
    // left by the first.
    search->setFocus();
    QTest::mousePress(f.find(bar), Qt::RightButton);
    QTest::mouseRelease(f.find(bar), Qt::RightButton);
    EXPECT_EQ(win->focusWidget(), search) << bar;
    QTest::mousePress(f.find(bar), Qt::LeftButton);
    QTest::mouseRelease(f.find(bar), Qt::LeftButton);
    EXPECT_EQ(win->focusWidget(), v.focus_handle.data()) << bar;
  }

  // The main window's theme switch reaches the view at the next
  // notification, the inputs made before with it.
  const auto before_search = v.search_input->style.text_color;
  const auto before_name = input_by_id(v, "workspace-name")->style.text_color;
  // The current choice is read and then reversed, so the switch is a real change whichever theme
  // is active; the last line restores it.
  const bool light = f.ws->state.light_theme;
  ui::update(*f.ws, [&](workspace_model::Workspace& w) {
    w.state.light_theme = !light;
    w.notify();
  });
  theme::set_light_theme(!light);
  const theme::Theme now = theme::current_theme();
  EXPECT_EQ(v.palette.background, now.background);
  // Makes sure the active theme differs from a default-built one, so the palette check cannot pass
  // on a view that kept the default.
  EXPECT_NE(now.background, theme::Theme{}.background);
  EXPECT_NE(v.search_input->style.text_color, before_search);
  EXPECT_NE(input_by_id(v, "workspace-name")->style.text_color, before_name);
  EXPECT_EQ(input_by_id(v, "workspace-name")->style.text_color, input_style(now, v.ui_scale).text_color);
  // An input made after the switch must take the new colours too, not those the view started with.
  ui::update(v, [](SettingsView& s) { ensure_input(s, "mount-9-name"); });
  EXPECT_NE(input_by_id(v, "mount-9-name")->style.text_color, before_name);
  theme::set_light_theme(light);
}

TEST_F(WindowTest, PlacedInputsKeepTheirWidgetAndFocusAcrossRebuilds) {
  int built = 0;
  // Returning null leaves the other sections without a page from this hook. The counter shows how
  // often the workspace page is rebuilt.
  page_hooks().agent_page = [&](SettingsView& v, std::string_view title) -> QWidget* {
    if (title != "工作区") return nullptr;
    ++built;
    auto* page = new QWidget;
    auto* name = input_view(v, "workspace-name");
    // The input's widget is moved into the new page, not created with it. This is what lets it
    // outlive the page it was in before.
    name->setParent(page);
    // Before the load there is no such input, and input_view returns null for an unknown id, so
    // the id is checked before the result is used.
    if (v.inputs.contains("mount-1-name")) input_view(v, "mount-1-name")->setParent(page);
    return page;
  };
  test::write_agent(test::workspaces({"甲"}));
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  SettingsView& v = f.view();
  QPointer<QWidget> name = f.find("workspace-name");
  ASSERT_TRUE(name);
  EXPECT_EQ(input_view(v, "no-such-input"), nullptr);
  name->setFocus();
  ASSERT_EQ(f.window()->focusWidget(), name.data());
  // How often the page was built up to here is not fixed, so the test compares with this count
  // instead of a number.
  const int before = built;
  search_typed("工作区");  // four pages now: the workspace page is made again
  EXPECT_GT(built, before);
  EXPECT_EQ(f.find("workspace-name"), name.data());
  // Changing a widget's parent can cost it the focus, so the rebuild has to give it back;
  // otherwise typing would stop whenever the pages change.
  EXPECT_EQ(f.window()->focusWidget(), name.data()) << f.window()->focusWidget()->objectName().toStdString();
  EXPECT_TRUE(f.find("settings-page-heading-工作区"));
  // A mount input that goes takes its widget with it.
  QPointer<QWidget> mount = f.find("mount-1-name");
  ASSERT_TRUE(mount);
  ui::update(v, [](SettingsView& s) {
    // Without forms no mount id is in use, so the sync drops the mount inputs. The dirty flag and
    // the notification then have the pages built again without them.
    s.forms.clear();
    sync_mount_inputs(s);
    s.pages_dirty = true;
    s.notify();
  });
  Fixture::flush_deletes();
  EXPECT_FALSE(mount);
  // The input for the workspace name is a fixed one and keeps its widget even with no form left.
  EXPECT_TRUE(name);
  page_hooks() = {};
}

TEST_F(WindowTest, SettingsButtonsEnabledAndDisabled) {
  f.open();
  SettingsView& v = f.view();
  // Owns both buttons once they are given to it. As it is not part of the window, they outlive the
  // window and can still be clicked at the end.
  QWidget page;
  int runs = 0;
  QWidget* enabled = settings_button(v, "add-workspace", "添加", [&](SettingsView& s) {
    EXPECT_EQ(&s, &v);
    ++runs;
  });
  // An empty handler is what makes a button disabled: it gets no key context and no focus and does
  // not answer the activate action.
  QWidget* disabled = settings_button(v, "save-workspace", "保存", {});
  enabled->setParent(&page);
  disabled->setParent(&page);
  EXPECT_EQ(enabled->objectName().toStdString(), "settings-button-add-workspace");
  EXPECT_EQ(disabled->objectName().toStdString(), "settings-button-save-workspace");
  // 24 × 1.15 is 27.6, which is rounded up to 28.
  EXPECT_EQ(enabled->height(), 28);  // 24 × 1.15
  for (QWidget* b : {enabled, disabled}) EXPECT_FALSE(b->accessibleName().isEmpty());
  EXPECT_EQ(enabled->accessibleName().toStdString(), "添加");
  EXPECT_EQ(ui::key_context(enabled), "Button");
  EXPECT_EQ(ui::key_context(disabled), "");
  EXPECT_EQ(enabled->focusPolicy(), Qt::TabFocus);
  EXPECT_EQ(disabled->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(disabled->isEnabled());

  QTest::mouseClick(enabled, Qt::LeftButton);
  QTest::mouseClick(enabled, Qt::RightButton);
  {
    ui::UpdateScope scope;
    EXPECT_TRUE(ui::dispatch_action(enabled, button::ActivateButton{}));
    EXPECT_FALSE(ui::dispatch_action(disabled, button::ActivateButton{}));
  }
  QTest::mouseClick(disabled, Qt::LeftButton);
  // The left click and the action on the enabled button make two. The right click and both tries
  // on the disabled one add nothing.
  EXPECT_EQ(runs, 2);
  // Once the view is gone the handler does nothing.
  f.window()->close();
  Fixture::flush_deletes();
  // The handler would take the view by reference, so the button must notice that the view is gone
  // and skip the call.
  QTest::mouseClick(enabled, Qt::LeftButton);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace orvo::settings
