// The connection dialog in the workspace's real widget on the offscreen
// platform: what it shows for a form, and what its clicks, the inputs' keys
// and the workspace's Open and Clear actions do. Elements are found by id;
// nothing here reaches a server (submits are checked up to the store).

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "components/icon_widgets.h"
#include "components/tooltip.h"
#include "connection/fixture.h"
#include "connection_view/dialog.h"
#include "framework/dispatch.h"
#include "menus/connection_menu.h"
#include "providers/provider_icon.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"
#include "workspace_model/actions.h"
#include "shell/view.h"

namespace orvo::connection_view {
namespace {

using connection::ConnectionField;
using connection::test_support::Field;
using connection::test_support::Fixture;

// The loaded workspace in its view, the dialog piece installed.
struct Dialog : Fixture {
  QWidget window;
  shell::WorkspaceView* view = nullptr;

  explicit Dialog(int profiles = 2) {
    // Keys reach the inputs through the kit's keymap, as in the program.
    static const bool keys = (text_input::install_default_bindings(), ui::install_key_dispatch(), true);
    (void)keys;
    install();
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new shell::WorkspaceView(ws, &window);
    layout->addWidget(view);
    ws->windows.main_window = &window;
    window.resize(1180, 900);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    profiles::ProfileList list;
    for (int i = 0; i < profiles; ++i) {
      profiles::Profile p;
      p.name = "conn-" + std::to_string(i + 1);
      p.endpoint = "https://s3.example.com";
      p.bucket = "bk" + std::to_string(i + 1);
      list.push_back(p);
    }
    set_profiles(std::move(list));
  }
  ~Dialog() { workspace_model::view_pieces() = {}; }

  void settle() {
    ui::update(*ws, [](workspace_model::Workspace& w) { w.notify(); });
    QApplication::processEvents();
  }
  void open_form(std::optional<std::size_t> editing = std::nullopt) {
    ui::update(*ws, [&](workspace_model::Workspace& w) { connection::ConnectionForm::open(w, editing, &window); });
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const QString& id) const {
    return view->findChild<T*>(id);
  }
  ConnectionDialog* dialog() const { return view->findChild<ConnectionDialog*>(); }
  void click(const QString& id) {
    QWidget* w = find(id);
    ASSERT_TRUE(w) << id.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QApplication::processEvents();
  }
  // The tooltip a rest of the pointer on `w` shows, if any.
  std::optional<QString> hover(QWidget* w) {
    QHelpEvent event(QEvent::ToolTip, w->rect().center(), w->mapToGlobal(w->rect().center()));
    QApplication::sendEvent(w, &event);
    std::optional<QString> shown;
    for (auto* t : window.findChildren<components::Tooltip*>()) {
      if (t->isVisible()) shown = t->text();
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
    return shown;
  }
  QString note() {
    auto* label = find<QLabel>("connection-note");
    return label ? label->text() : "<missing>";
  }
  QString mark(int i) {
    auto* field = find(QString("connection-%1").arg(i));
    if (i == 5) field = find("connection-secret")->parentWidget();
    if (!field) return "<missing>";
    const auto labels = field->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    // The label first, the mark last (hidden when there is none).
    QLabel* last = labels.isEmpty() ? nullptr : labels.back();
    return last && labels.size() > 1 && last->isVisibleTo(field) ? last->text() : QString();
  }
};

TEST(ConnectionDialog, ANewDialog) {
  Dialog d;
  EXPECT_FALSE(d.dialog());
  d.open_form();
  ConnectionDialog* dialog = d.dialog();
  ASSERT_TRUE(dialog);
  for (const char* id :
       {"connection-dialog", "connection-close", "connection-body", "settings-picker-connection-provider",
        "settings-toggle-virtual-host", "connection-reveal", "connection-note", "connection-secret",
        "settings-button-cancel", "settings-button-test", "settings-button-save", "settings-button-save-connect",
        "settings-field-connection-0", "settings-field-connection-1", "settings-field-connection-2",
        "settings-field-connection-3", "settings-field-connection-4", "settings-field-connection-6"}) {
    EXPECT_TRUE(d.find(id)) << id;
  }
  EXPECT_EQ(d.find<QLabel>("connection-title")->text(), "添加连接");
  EXPECT_EQ(d.find("connection-dialog")->width(), 560);
  // The name input has the focus.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == d.find("connection-0-input"); }));

  // 22 choices, "letter" first and framed, its tooltip "字母".
  const auto tiles = d.find("connection-icons")->findChildren<QWidget*>(QRegularExpression("^avatar-choice-"));
  ASSERT_EQ(tiles.size(), 22);
  EXPECT_EQ(tiles[0]->objectName(), "avatar-choice-letter");
  EXPECT_EQ(tiles[1]->objectName(), "avatar-choice-aws");
  EXPECT_EQ(tiles[21]->objectName(), "avatar-choice-rustfs");
  EXPECT_EQ(d.hover(tiles[0]), QString("字母"));
  EXPECT_EQ(d.hover(tiles[5]), QString("腾讯云 COS"));
  EXPECT_EQ(tiles[0]->width(), 36);
  auto* avatar = d.find("connection-avatar")->findChild<providers::ProviderIcon*>();
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->avatar().key, "letter");
  EXPECT_EQ(avatar->width(), 44);

  EXPECT_EQ(d.find<QWidget>("settings-picker-connection-provider")->accessibleName(), "自定义");
  auto* reveal = d.find<components::IconButtonWidget>("connection-reveal");
  EXPECT_EQ(reveal->label(), "显示");
  EXPECT_EQ(reveal->glyph()->shown_color(), d.ws->theme.faint_foreground);
  EXPECT_EQ(d.note(), "");
  EXPECT_EQ(d.mark(3), "");

  // A press on the secret row's padding clears the focus, as on the boxes.
  QWidget* secret = d.find("connection-secret");
  QTest::mouseClick(secret, Qt::LeftButton, {}, QPoint(2, secret->height() / 2));
  EXPECT_FALSE(d.find("connection-0-input")->hasFocus());
  EXPECT_FALSE(d.find("connection-5-input")->hasFocus());

  // Assistive tools see the painted controls as named buttons, the switch
  // as a check box that says whether it is on.
  for (const auto& [id, name, role] :
       {std::tuple{"settings-button-save-connect", "保存并连接", QAccessible::Button},
        std::tuple{"settings-toggle-virtual-host", "虚拟主机风格", QAccessible::CheckBox},
        std::tuple{"avatar-choice-letter", "字母", QAccessible::Button},
        std::tuple{"settings-picker-connection-provider", "自定义", QAccessible::Button}}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(d.find(id));
    ASSERT_TRUE(a) << id;
    EXPECT_EQ(a->role(), role) << id;
    EXPECT_EQ(a->text(QAccessible::Name), name) << id;
  }
  QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(d.find("settings-toggle-virtual-host"));
  EXPECT_TRUE(toggle->state().checkable);
  EXPECT_FALSE(toggle->state().checked);
  toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(d.form().virtual_host_style);
  d.settle();
  toggle = QAccessible::queryAccessibleInterface(d.find("settings-toggle-virtual-host"));
  EXPECT_TRUE(toggle->state().checked);
}

TEST(ConnectionDialog, ClicksAndKeysReachTheForm) {
  Dialog d;
  d.open_form(1);
  EXPECT_EQ(d.find<QLabel>("connection-title")->text(), "编辑连接");

  // The switch, then a provider pick: the switch stays as the user set it.
  EXPECT_FALSE(d.form().virtual_host_style);
  d.click("settings-toggle-virtual-host");
  EXPECT_TRUE(d.form().virtual_host_style);
  EXPECT_TRUE(d.form().virtual_host_touched);

  // The reveal button unmasks the secret and turns to "隐藏".
  d.click("connection-reveal");
  EXPECT_TRUE(d.form().secret_revealed);
  EXPECT_FALSE(d.form().input(ConnectionField::SecretAccessKey).masked);
  auto* reveal = d.find<components::IconButtonWidget>("connection-reveal");
  EXPECT_EQ(reveal->label(), "隐藏");
  EXPECT_EQ(reveal->glyph()->shown_color(), d.ws->theme.foreground);
  d.click("connection-reveal");
  EXPECT_TRUE(d.form().input(ConnectionField::SecretAccessKey).masked);

  // A tile click is the icon choice, framed at the next render.
  d.click("avatar-choice-minio");
  EXPECT_EQ(d.form().icon_choice, "minio");
  EXPECT_EQ(d.find("connection-avatar")->findChild<providers::ProviderIcon*>()->avatar().key, "minio");

  // The picker opens the provider list at the click, "自定义" ticked.
  d.form().provider.reset();
  d.click("settings-picker-connection-provider");
  ASSERT_TRUE(d.ws->popup);
  EXPECT_EQ(d.ws->popup->request.kind, 6);
  ASSERT_EQ(d.ws->popup->items.size(), 22u);
  EXPECT_EQ(d.ws->popup->items[0].label, "自定义");
  EXPECT_TRUE(d.ws->popup->items[0].ticked);
  QWidget* row = d.find("popup:5");
  ASSERT_TRUE(row);
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  QApplication::processEvents();
  EXPECT_FALSE(d.ws->popup);
  EXPECT_EQ(d.form().provider, "tencent");
  EXPECT_TRUE(d.form().virtual_host_style);  // touched: kept
  EXPECT_EQ(d.find("settings-picker-connection-provider")->accessibleName(), "腾讯云 COS");
  d.click("settings-picker-connection-provider");
  EXPECT_TRUE(d.ws->popup->items[5].ticked);
  menus::on_connection_menu(*d.ws, d.ws->popup->request, 0, &d.window);
  EXPECT_FALSE(d.form().provider);

  // Close, cancel, and Escape in an input each close without saving.
  struct Closer {
    const char* what;
    std::function<void(Dialog&)> act;
  };
  const Closer closers[] = {
      {"close button", [](Dialog& x) { x.click("connection-close"); }},
      {"cancel button", [](Dialog& x) { x.click("settings-button-cancel"); }},
      {"escape in the region",
       [](Dialog& x) {
         x.find("connection-2-input")->setFocus();
         QTest::keyClick(x.find("connection-2-input"), Qt::Key_Escape);
       }},
  };
  for (const auto& c : closers) {
    SCOPED_TRACE(c.what);
    d.open_form(0);
    d.type(Field::Name, "changed");
    c.act(d);
    QApplication::processEvents();
    EXPECT_FALSE(d.ws->dialog);
    EXPECT_FALSE(d.ws->saving);
    EXPECT_EQ(d.ws->profiles[0].name, "conn-1");
    EXPECT_EQ(QApplication::focusWidget(), d.view);
    d.settle();
    EXPECT_FALSE(d.dialog());
  }
}

TEST(ConnectionDialog, MarksNoteAndDimmedButtons) {
  Dialog d;
  d.open_form();
  d.type(Field::Endpoint, "https://<ACCOUNT_ID>.example.com");
  d.click("settings-button-save");
  EXPECT_FALSE(d.ws->saving);
  EXPECT_EQ(d.mark(1), "请把 Endpoint 里的 <…> 换成实际的值");
  EXPECT_EQ(d.mark(3), "请填写 Bucket");
  EXPECT_EQ(d.mark(0), "");
  EXPECT_EQ(d.note(), "请先修正标出的字段");
  d.type(Field::Bucket, "b");
  d.settle();
  EXPECT_EQ(d.mark(3), "");
  EXPECT_EQ(d.mark(1), "请把 Endpoint 里的 <…> 换成实际的值");
  EXPECT_EQ(d.note(), "请先修正标出的字段");
  // A mark on the secret key shows under its row.
  d.form().errors.push_back({ConnectionField::SecretAccessKey, "secret mark"});
  d.settle();
  EXPECT_EQ(d.mark(5), "secret mark");

  // A long note (a failed save names its file) wraps whole; the footer
  // grows to hold it and the buttons stay on its right.
  const std::string long_note =
      "保存失败：无法写入“/home/someone/.config/orvo/a-rather-long-folder-name/vemo-shell.json”，是一个文件夹（Is a "
      "directory）";
  QWidget* footer = d.find("connection-footer");
  const int footer_before = footer->height();
  d.form().message = long_note;
  d.settle();
  auto* note = d.find<QLabel>("connection-note");
  EXPECT_EQ(note->text(), QString::fromStdString(long_note));
  EXPECT_TRUE(note->wordWrap());
  EXPECT_GT(footer->height(), footer_before);
  EXPECT_GE(note->height(), note->heightForWidth(note->width()));
  EXPECT_LE(note->geometry().right(), d.find("settings-button-cancel")->geometry().left());

  // Testing dims "测试连接" alone; saving dims the other three.
  struct Case {
    bool testing;
    bool saving;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.testing ? "testing" : "saving");
    d.form().testing = c.testing;
    d.ws->saving = c.saving;
    d.settle();
    const std::pair<const char*, bool> dimmed[] = {{"settings-button-cancel", c.saving},
                                                   {"settings-button-test", c.testing},
                                                   {"settings-button-save", c.saving},
                                                   {"settings-button-save-connect", c.saving}};
    for (const auto& [id, dim] : dimmed) {
      auto* b = d.find(id);
      EXPECT_EQ(b->cursor().shape(), dim ? Qt::ArrowCursor : Qt::PointingHandCursor) << id;
    }
    // Clicking a dimmed button does nothing.
    const std::string before = d.form().message;
    if (c.testing) d.click("settings-button-test");
    if (c.saving) {
      d.click("settings-button-cancel");
      d.click("settings-button-save-connect");
      EXPECT_TRUE(d.ws->dialog);
    }
    EXPECT_EQ(d.form().message, before);
  }
  // While saving, Escape and the close button still close.
  d.find("connection-3-input")->setFocus();
  QTest::keyClick(d.find("connection-3-input"), Qt::Key_Escape);
  EXPECT_FALSE(d.ws->dialog);
  d.ws->saving = false;
}

TEST(ConnectionDialog, AppearanceFollowsTheForm) {
  Dialog d;
  d.open_form();
  auto shown = [&] {
    d.settle();
    return d.find("connection-avatar")->findChild<providers::ProviderIcon*>()->avatar();
  };
  auto framed = [&] {
    std::vector<std::string> out;
    for (auto* t : d.find("connection-icons")->findChildren<QWidget*>(QRegularExpression("^avatar-choice-"))) {
      if (t->property("current").toBool()) out.push_back(t->objectName().toStdString());
    }
    return out;
  };
  // An empty name takes the bucket's letter.
  d.type(Field::Bucket, "zeta");
  EXPECT_EQ(shown().letter, "Z");
  d.type(Field::Name, "alpha");
  EXPECT_EQ(shown().letter, "A");
  // A recognised endpoint moves the preview and the frame.
  d.type(Field::Endpoint, "https://oss-cn-hangzhou.aliyuncs.com");
  EXPECT_EQ(shown().key, "aliyun");
  EXPECT_EQ(framed(), std::vector<std::string>{"avatar-choice-aliyun"});
  // A chosen letter stays whatever the endpoint says.
  d.click("avatar-choice-letter");
  EXPECT_EQ(shown().key, "letter");
  EXPECT_EQ(framed(), std::vector<std::string>{"avatar-choice-letter"});
  // No choice, an unknown endpoint and a picked provider: the provider.
  d.form().icon_choice.reset();
  d.type(Field::Endpoint, "https://storage.internal.example");
  menus::on_connection_menu(*d.ws, workspace_model::PopupRequest{6, 0, 0}, 9, &d.window);
  EXPECT_EQ(d.form().provider, "b2");
  EXPECT_EQ(shown().key, "b2");
  EXPECT_EQ(framed(), std::vector<std::string>{"avatar-choice-b2"});
}

TEST(ConnectionDialog, TheBodyScrollsUnderAFixedHeaderAndFooter) {
  Dialog d;
  d.window.resize(1180, 400);
  d.open_form();
  d.settle();
  QWidget* panel = d.find("connection-dialog");
  EXPECT_LE(panel->height(), static_cast<int>(400 * 0.92));
  auto* body = d.find<QScrollArea>("connection-body");
  EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
  QWidget* header = d.find("connection-header");
  QWidget* footer = d.find("connection-footer");
  const int header_y = header->mapTo(panel, QPoint()).y();
  const int footer_y = footer->mapTo(panel, QPoint()).y();
  body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
  d.settle();
  EXPECT_EQ(header->mapTo(panel, QPoint()).y(), header_y);
  EXPECT_EQ(footer->mapTo(panel, QPoint()).y(), footer_y);
  EXPECT_EQ(header->height(), 44);
  EXPECT_EQ(footer->height(), 48);
  // A render keeps the place.
  const int at = body->verticalScrollBar()->value();
  d.type(Field::Name, "x");
  d.settle();
  EXPECT_EQ(body->verticalScrollBar()->value(), at);
  // A click on the dimmed layer leaves the dialog open.
  QTest::mouseClick(d.dialog(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(d.ws->dialog);

  // Zoom 1.25: 700 px wide, 1 px borders unscaled.
  d.ws->zoom = 1.25f;
  d.window.resize(1400, 1000);
  d.settle();
  EXPECT_EQ(d.find("connection-dialog")->width(), 700);
  EXPECT_EQ(d.find("connection-header")->height(), 55);
  EXPECT_EQ(d.find("avatar-choice-letter")->width(), 45);
  EXPECT_EQ(d.find("settings-toggle-virtual-host")->width(), 35);
}

TEST(ConnectionDialog, OpenAndClearActions) {
  Dialog d;
  d.open_form();
  d.type(Field::Bucket, "bkt-open");
  // Clear closes a popup first, then the dialog.
  d.click("settings-picker-connection-provider");
  ASSERT_TRUE(d.ws->popup);
  ui::dispatch_action(d.view, workspace_model::Clear{});
  EXPECT_FALSE(d.ws->popup);
  EXPECT_TRUE(d.ws->dialog);
  ui::dispatch_action(d.view, workspace_model::Clear{});
  EXPECT_FALSE(d.ws->dialog);
  // Open with the dialog open saves and connects.
  d.open_form();
  d.type(Field::Bucket, "bkt-open");
  ui::dispatch_action(d.view, workspace_model::Open{});
  EXPECT_TRUE(d.ws->saving);
  ASSERT_TRUE(d.wait_saved());
  EXPECT_FALSE(d.ws->dialog);
  ASSERT_EQ(d.ws->profiles.size(), 3u);
  EXPECT_EQ(d.ws->selection, d.ws->state.connections[2].id);
}

}  // namespace
}  // namespace orvo::connection_view
