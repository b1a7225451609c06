// The program's actions and its 51 key bindings: the registry, the table in
// order after the kit's bindings, and which action a key reaches from real
// widgets nested as the main window nests them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include "browser/actions.h"
#include "framework/dispatch.h"
#include "framework/keymap.h"
#include "main/keymap.h"
#include "support/qt_app.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"
#include "workspace_model/actions.h"

namespace orvo::keymap {
namespace {

// One expected binding, kept as plain strings so the table does not depend on the code that builds
// the real one. The row order matters: the first test compares by index and derives the
// SelectConnection position from it. The second test uses only the action column.
struct Row {
  const char* context;  // "" for none
  // Parsed with ui::Keystroke::parse before comparing. The resolving tests below reach the
  // "secondary" rows with Qt::ControlModifier.
  const char* keystroke;
  // Not unique: several keys may share an action, and the eight SelectConnection rows differ only
  // in a position that this text does not hold.
  const char* action;
};

// The 42 fixed rows and the list's nine platform keys, in table order.
const std::vector<Row> kTable = {
    {"Workspace", "secondary-alt-s", "workspace::ToggleSidebar"},
    {"Workspace", "secondary-b", "workspace::ToggleSidebar"},
    {"Workspace", "secondary-1", "workspace::Dashboard"},
    {"Workspace", "secondary-f", "workspace::FindConnection"},
    {"Workspace", "up", "workspace::Previous"},
    {"Workspace", "down", "workspace::Next"},
    {"Workspace", "enter", "workspace::Open"},
    {"Workspace", "escape", "workspace::Clear"},
    {"", "secondary-,", "workspace::OpenSettings"},
    {"Workspace", "secondary-2", "SelectConnection"},
    {"Workspace", "secondary-3", "SelectConnection"},
    {"Workspace", "secondary-4", "SelectConnection"},
    {"Workspace", "secondary-5", "SelectConnection"},
    {"Workspace", "secondary-6", "SelectConnection"},
    {"Workspace", "secondary-7", "SelectConnection"},
    {"Workspace", "secondary-8", "SelectConnection"},
    {"Workspace", "secondary-9", "SelectConnection"},
    {"SettingsWindow", "secondary-w", "settings::CloseSettings"},
    {"Browser", "up", "browser::SelectPrev"},
    {"Browser", "down", "browser::SelectNext"},
    {"Browser", "shift-up", "browser::ExtendPrev"},
    {"Browser", "shift-down", "browser::ExtendNext"},
    {"Browser", "enter", "browser::Open"},
    {"Browser", "space", "browser::Activate"},
    {"Browser", "secondary-down", "browser::Open"},
    {"Browser", "backspace", "browser::GoUp"},
    {"Browser", "secondary-up", "browser::GoUp"},
    {"Browser", "secondary-[", "browser::GoBack"},
    {"Browser", "secondary-]", "browser::GoForward"},
    {"Browser", "secondary-r", "browser::Refresh"},
    {"Browser", "secondary-backspace", "browser::Delete"},
    {"Browser", "secondary-a", "browser::SelectAll"},
    {"Browser", "secondary-f", "browser::FocusFilter"},
    {"Browser", "secondary-shift-f", "browser::OpenSearch"},
    {"Browser", "escape", "browser::CloseSearch"},
    {"Browser", "f2", "browser::Rename"},
    {"Browser", "shift-f10", "browser::OpenMenu"},
    {"Browser", "contextmenu", "browser::OpenMenu"},
    {"Browser", "apps", "browser::OpenMenu"},
    {"Browser", "home", "browser::SelectFirst"},
    {"Browser", "end", "browser::SelectLast"},
    {"Browser", "shift-home", "browser::ExtendFirst"},
    {"Browser", "shift-end", "browser::ExtendLast"},
    {"Browser", "pageup", "browser::PageUp"},
    {"Browser", "pagedown", "browser::PageDown"},
    {"Browser", "shift-pageup", "browser::ExtendPageUp"},
    {"Browser", "shift-pagedown", "browser::ExtendPageDown"},
    {"Browser", "delete", "browser::Delete"},
    {"Preview", "secondary-=", "preview::ZoomIn"},
    {"Preview", "secondary--", "preview::ZoomOut"},
    {"Preview", "secondary-0", "preview::ZoomFit"},
};

// Doubles as the index of the first app row, so a binding added to or removed from the text
// input's defaults means changing this number.
constexpr std::size_t kTextInputBindings = 114;

// Installs both sets into a local keymap, so the global one stays untouched, then walks the app's
// rows at a fixed offset. Row 0 is expected at index 114 and the last of the 51 rows at index 164.
TEST(AppKeymap, TheRowsFollowTheTextInputBindingsInTableOrder) {
  ui::Keymap km;
  text_input::install_default_bindings(km);
  // Fatal on a mismatch, because a wrong offset would make every later row comparison fail with a
  // misleading message.
  ASSERT_EQ(km.bindings().size(), kTextInputBindings);
  add_app_bindings(km);
  // 114 + 51 = 165 bindings in all. Stopping here on a mismatch also keeps the indexing in the
  // loop within range.
  ASSERT_EQ(km.bindings().size(), kTextInputBindings + kTable.size());
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const auto& b = km.bindings()[kTextInputBindings + i];
    const auto& row = kTable[i];
    SCOPED_TRACE(testing::Message() << "row " << i + 1 << " " << row.keystroke);
    // The keymap holds no context object for a binding that applies everywhere, which the table
    // writes as "". The one such row is "secondary-,".
    EXPECT_EQ(b.context ? b.context->name : "", row.context);
    // Same key and the same spelling ("apps" stays "apps").
    EXPECT_EQ(b.keystroke.text(), ui::Keystroke::parse(row.keystroke)->text());
    EXPECT_EQ(b.action->name(), row.action);
    // The name check cannot tell these eight rows apart, so the position is compared too. Index 9
    // is secondary-2 and must carry position 0; index 16 is secondary-9 and must carry position 7.
    // Inserting a row before them shifts this range.
    if (i >= 9 && i < 17) EXPECT_TRUE(b.action->equals(SelectConnection(i - 9)));
  }
}

// Builds every known action by name. The names come from the key table plus four actions that have
// no key; repeats in the table just build the same action again.
TEST(AppActions, AllBuildFromJsonButSelectConnection) {
  ui::ActionRegistry reg;
  register_actions(reg);
  // The table has 38 distinct action names and the list below adds 4, giving 42. A newly
  // registered action therefore needs both this count and a name in one of the two lists.
  EXPECT_EQ(reg.size(), 42u);
  std::vector<std::string> names;
  for (auto& row : kTable) names.emplace_back(row.action);
  for (auto extra : {"workspace::CheckUpdate", "workspace::QuitApp", "settings_window::ZoomSettings",
                     "settings_window::BeginWindowMove"}) {
    names.emplace_back(extra);
  }
  for (const auto& name : names) {
    // Null, an object and a bare number: an action without data must build whatever argument it is
    // given.
    for (auto arg : {nlohmann::json(nullptr), nlohmann::json{{"any", 1}}, nlohmann::json(3)}) {
      auto a = reg.build(name, arg);
      if (name == "SelectConnection") {
        // Fatal, since the next line reads the error, which exists only when the build failed.
        ASSERT_FALSE(a.has_value());
        EXPECT_EQ(a.error().full(), "SelectConnection cannot be built from JSON");
        continue;
      }
      ASSERT_TRUE(a.has_value()) << name;
      EXPECT_EQ((*a)->name(), name);
      // Compares through the base interface, so a clone that lost its concrete type would fail
      // here.
      EXPECT_TRUE((*a)->clone()->equals(**a));
    }
  }
  // Equality: unit actions by type, SelectConnection by position as well.
  EXPECT_TRUE(workspace_model::Open{}.equals(workspace_model::Open{}));
  // The two classes share the short name Open but live in different namespaces, so they must count
  // as different actions.
  EXPECT_FALSE(workspace_model::Open{}.equals(browser::Open{}));
  EXPECT_TRUE(SelectConnection(1).equals(SelectConnection(1)));
  EXPECT_FALSE(SelectConnection(1).equals(SelectConnection(2)));
  // Checked in both directions with the next line, because each side runs its own equals and
  // either could get the foreign type wrong.
  EXPECT_FALSE(SelectConnection(1).equals(workspace_model::Open{}));
  EXPECT_FALSE(workspace_model::Open{}.equals(SelectConnection(1)));
  // The copy has to keep the position, not just the type.
  EXPECT_TRUE(SelectConnection(5).clone()->equals(SelectConnection(5)));
}

// The main window's nesting: Workspace > (filter input, Browser > (filter
// input, Preview)); the settings window on its own with an input.
struct Windows {
  // Declared before the widgets below, whose initialisers take its address; browser likewise
  // precedes list and preview. The heap-allocated children belong to their Qt parents and go with
  // them, so nothing here is deleted by hand.
  QWidget main;
  // Has no context of its own, so a key pressed here is looked up from Workspace.
  QWidget* plain = new QWidget(&main);
  text_input::TextInputView* ws_input;
  QWidget* browser = new QWidget(&main);
  text_input::TextInputView* browser_input;
  // Also without a context: it stands for the focused list and takes Browser from its parent.
  QWidget* list = new QWidget(browser);
  QWidget* preview = new QWidget(browser);
  // Has no parent, so neither Workspace nor Browser is among its contexts.
  QWidget settings;
  text_input::TextInputView* settings_input;

  // The parent owns the view; the returned pointer is only for reaching it.
  static text_input::TextInputView* input(QWidget* parent) {
    return new text_input::TextInputView(text_input::TextInput::create({}), parent);
  }
  Windows() {
    ui::set_key_context(&main, "Workspace");
    ui::set_key_context(browser, "Browser");
    ui::set_key_context(preview, "Preview");
    ui::set_key_context(&settings, "SettingsWindow");
    ws_input = input(&main);
    browser_input = input(browser);
    settings_input = input(&settings);
  }
};

TEST(AppKeymap, KeysReachTheDeepestContextFromRealWidgets) {
  // Qt needs an application object before any widget is constructed, so this comes ahead of
  // Windows.
  test::qt_app();
  ui::Keymap km;
  text_input::install_default_bindings(km);
  add_app_bindings(km);
  Windows w;

  struct Case {
    // A pointer to member, so the table can be written without naming a Windows object. Null
    // stands for ws_input, whose TextInputView* member does not fit this type.
    QWidget* Windows::*focus;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* expected;  // "" for no binding
  };
  QWidget* Windows::*const plain = &Windows::plain;
  QWidget* Windows::*const list = &Windows::list;
  QWidget* Windows::*const preview = &Windows::preview;
  // Text inputs are reached through a cast of the member below.
  const Case cases[] = {
      // A single-line input in the workspace keeps enter and escape; up and
      // down are not its keys and reach the workspace.
      {nullptr, Qt::Key_Return, {}, "text_input::Submit"},
      {nullptr, Qt::Key_Escape, {}, "text_input::Cancel"},
      {nullptr, Qt::Key_Up, {}, "workspace::Previous"},
      {nullptr, Qt::Key_Down, {}, "workspace::Next"},
      {plain, Qt::Key_Return, {}, "workspace::Open"},
      {plain, Qt::Key_Escape, {}, "workspace::Clear"},
      {plain, Qt::Key_F, Qt::ControlModifier, "workspace::FindConnection"},
      {plain, Qt::Key_B, Qt::ControlModifier, "workspace::ToggleSidebar"},
      {plain, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier, "workspace::ToggleSidebar"},
      {plain, Qt::Key_1, Qt::ControlModifier, "workspace::Dashboard"},
      {plain, Qt::Key_2, Qt::ControlModifier, "SelectConnection"},
      {plain, Qt::Key_9, Qt::ControlModifier, "SelectConnection"},
      {plain, Qt::Key_0, Qt::ControlModifier, ""},
      {plain, Qt::Key_W, Qt::ControlModifier, ""},
      {plain, Qt::Key_Comma, Qt::ControlModifier, "workspace::OpenSettings"},
      {plain, Qt::Key_Equal, Qt::ControlModifier, ""},
      // In a browser its own rows win.
      {list, Qt::Key_Up, {}, "browser::SelectPrev"},
      {list, Qt::Key_Down, {}, "browser::SelectNext"},
      {list, Qt::Key_Return, {}, "browser::Open"},
      {list, Qt::Key_Down, Qt::ControlModifier, "browser::Open"},
      {list, Qt::Key_Escape, {}, "browser::CloseSearch"},
      {list, Qt::Key_F, Qt::ControlModifier, "browser::FocusFilter"},
      {list, Qt::Key_Backspace, {}, "browser::GoUp"},
      {list, Qt::Key_Up, Qt::ControlModifier, "browser::GoUp"},
      {list, Qt::Key_F10, Qt::ShiftModifier, "browser::OpenMenu"},
      {list, Qt::Key_Menu, {}, "browser::OpenMenu"},
      {list, Qt::Key_0, Qt::ControlModifier, ""},
      {list, Qt::Key_2, Qt::ControlModifier, "SelectConnection"},
      // The platform's list keys; ctrl+Backspace and Delete both delete.
      {list, Qt::Key_Home, {}, "browser::SelectFirst"},
      {list, Qt::Key_End, Qt::ShiftModifier, "browser::ExtendLast"},
      {list, Qt::Key_PageDown, {}, "browser::PageDown"},
      {list, Qt::Key_PageUp, Qt::ShiftModifier, "browser::ExtendPageUp"},
      {list, Qt::Key_Delete, {}, "browser::Delete"},
      {list, Qt::Key_Backspace, Qt::ControlModifier, "browser::Delete"},
      // Zoom only inside a preview.
      {preview, Qt::Key_0, Qt::ControlModifier, "preview::ZoomFit"},
      {preview, Qt::Key_Equal, Qt::ControlModifier, "preview::ZoomIn"},
      {preview, Qt::Key_Minus, Qt::ControlModifier, "preview::ZoomOut"},
      {preview, Qt::Key_Up, {}, "browser::SelectPrev"},
  };
  // Looks a key up without sending it: the event only serves to build the keystroke, and the focus
  // is a plain argument, so no window has to be shown. For example, Ctrl+2 on the list finds no
  // Browser row and falls back to Workspace's SelectConnection, while Ctrl+0 there finds nothing,
  // as only Preview binds it.
  auto resolve = [&](QWidget* focus, Qt::Key key, Qt::KeyboardModifiers mods) -> std::string {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    auto* b = km.resolve(ui::Keystroke::from_event(e), ui::context_stack(focus));
    return b ? std::string(b->action->name()) : "";
  };
  for (const auto& c : cases) {
    QWidget* focus = c.focus ? w.*c.focus : w.ws_input;
    EXPECT_EQ(resolve(focus, c.key, c.mods), c.expected) << QTest::toString(QKeySequence(c.key | c.mods));
  }
  // An input inside a browser: backspace edits, up and down move the list.
  EXPECT_EQ(resolve(w.browser_input, Qt::Key_Backspace, {}), "text_input::Backspace");
  // The single-line input does not take this key, and Browser is nearer than Workspace, so
  // workspace::Previous must not win.
  EXPECT_EQ(resolve(w.browser_input, Qt::Key_Up, {}), "browser::SelectPrev");
  EXPECT_EQ(resolve(w.browser_input, Qt::Key_Down, {}), "browser::SelectNext");
  // Its own Home, End and Delete stay in the text.
  EXPECT_EQ(resolve(w.browser_input, Qt::Key_Home, {}), "text_input::Home");
  EXPECT_EQ(resolve(w.browser_input, Qt::Key_End, Qt::ShiftModifier), "text_input::SelectEnd");
  // Were the input's own binding not preferred, the key would reach browser::Delete while the user
  // edits text.
  EXPECT_EQ(resolve(w.browser_input, Qt::Key_Delete, {}), "text_input::Delete");
  // Only the settings window closes with secondary-w; secondary-, works there too.
  EXPECT_EQ(resolve(w.settings_input, Qt::Key_W, Qt::ControlModifier), "settings::CloseSettings");
  // Found although Workspace is not an ancestor, because this row has no context.
  EXPECT_EQ(resolve(&w.settings, Qt::Key_Comma, Qt::ControlModifier), "workspace::OpenSettings");
  EXPECT_EQ(resolve(&w.settings, Qt::Key_Down, {}), "");
}

// Through the application's key filter: a real key press reaches the
// listener with the action's data.
TEST(AppKeymap, RealKeyPressesDispatchSelectConnectionWithItsPosition) {
  test::qt_app();
  // The dispatcher installed below is handed no keymap, so the bindings go into the global one. It
  // is cleared first so that bindings left by other tests cannot answer the keys.
  auto& km = ui::Keymap::global();
  km.clear();
  add_app_bindings(km);
  ui::install_key_dispatch();
  Windows w;
  std::vector<std::size_t> got;
  int menus = 0;
  // Registered on the outermost widget while the keys go to the list, so the action has to travel
  // up through browser to get here.
  ui::on_action<SelectConnection>(&w.main, std::function<void(const SelectConnection&, ui::ActionContext&)>(
                                               [&](const SelectConnection& a, ui::ActionContext&) {
                                                 got.push_back(a.position);
                                               }));
  ui::on_action<browser::OpenMenu>(w.browser, [&] { ++menus; });
  w.list->setFocusPolicy(Qt::StrongFocus);
  w.main.show();
  // A widget holds the application's focus only in the active window, and that may need a turn of
  // the event loop, hence the wait below.
  QApplication::setActiveWindow(&w.main);
  w.list->setFocus();
  QTest::qWaitFor([&] { return QApplication::focusWidget() == w.list; });
  QTest::keyClick(w.list, Qt::Key_2, Qt::ControlModifier);
  QTest::keyClick(w.list, Qt::Key_9, Qt::ControlModifier);
  // Bound to workspace::Dashboard, so it must add nothing to the recorded positions.
  QTest::keyClick(w.list, Qt::Key_1, Qt::ControlModifier);
  QTest::keyClick(w.list, Qt::Key_Menu);
  // Ctrl+2 gives 0 and Ctrl+9 gives 7, in the order pressed.
  EXPECT_EQ(got, (std::vector<std::size_t>{0, 7}));
  EXPECT_EQ(menus, 1);
  // The global keymap outlives this test. The checks above are non-fatal, so a failed one still
  // lets this run.
  km.clear();
}

}  // namespace
}  // namespace orvo::keymap
