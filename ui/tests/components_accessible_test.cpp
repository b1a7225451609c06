// The kit's self-painted components as assistive tools see them, driven only
// through their accessible interfaces: the kit's buttons, switch and picker,
// icon buttons, fitted text, tooltips,
// toasts and the list's scrollbar. Offscreen; the toast's announcement and
// the scrollbar's value events are checked in accessibility_events_xvfb.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "components/button.h"
#include "components/fitted_text.h"
#include "components/icon_widgets.h"
#include "components/layout.h"
#include "components/tooltip.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "text_input/actions.h"
#include "framework/list_view.h"
#include "scrollbar/list_scrollbar.h"
#include "support/qt_app.h"
#include "theme/theme.h"

namespace orvo::components {
namespace {

theme::Theme dark() { return theme::Theme::from_palette(theme::parse_palette(theme::DARK_PALETTE)); }

// Qt's accessibility cache owns the interface and keeps one per object, so callers must not delete
// it or use it after the object is gone. Tests hold on to the pointer and read it again after a
// change, which shows that the answers follow the widget and are not a snapshot.
QAccessibleInterface* iface(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

// Needs no focus or window activation, since presses go through the accessible interface or
// straight to the widget. The font is fixed for the process because some tests compare widths or
// rely on text being too long to fit.
struct Accessible : ::testing::Test {
  static void SetUpTestSuite() {
    test::qt_app();
    QApplication::setFont(QFont(test::fixed_test_font()));
  }
  const theme::Theme t = dark();

  TooltipSpec tip(QString text) const { return {std::move(text), t.background, t.foreground, t.border, t.background}; }
};

TEST_F(Accessible, IconButtonsAreNamedButtonsThatPress) {
  QWidget window;
  std::vector<std::pair<Qt::MouseButton, QPointF>> clicks;
  int activations = 0;

  // The three buttons differ in what they can do: this one has a click handler and a focus handle,
  // the second only an activate handler, the third neither. render is called on a moved builder,
  // so the builder is not used again, and the window owns the widget.
  IconButton refresh;
  refresh.id = "refresh";
  refresh.icon = Icon::RotateCw;
  refresh.tooltip = tip("刷新");
  refresh.focus_handle = true;
  refresh.on_click = [&](QMouseEvent& e) { clicks.emplace_back(e.button(), e.position()); };
  IconButtonWidget* clickable = std::move(refresh).render(&window);

  IconButton close;
  close.id = "close";
  close.icon = Icon::X;
  close.on_activate = [&] { ++activations; };
  IconButtonWidget* keyboard_only = std::move(close).render(&window);

  IconButton plain;
  plain.id = "plain";
  plain.tooltip = tip("装饰");
  IconButtonWidget* inert = std::move(plain).render(&window);

  QAccessibleInterface* b = iface(clickable);
  EXPECT_EQ(b->role(), QAccessible::Button);
  EXPECT_EQ(b->text(QAccessible::Name), "刷新") << "named by its tool tip's label";
  EXPECT_EQ(b->text(QAccessible::Description), "刷新");
  // The focus action is offered here because focus_handle was set. The second button below has no
  // focus handle and lists only the press action.
  EXPECT_EQ(b->actionInterface()->actionNames(),
            (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::setFocusAction()}));
  b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].first, Qt::LeftButton);
  // An accessible press carries no mouse position, so the handler receives a left click made up at
  // the middle of the 24 by 24 button.
  EXPECT_EQ(clicks[0].second, QPointF(12, 12)) << "a click at its centre";

  // A name the view gives wins; the tool tip stays the description.
  clickable->setAccessibleName("重新载入列表");
  EXPECT_EQ(b->text(QAccessible::Name), "重新载入列表");
  EXPECT_EQ(b->text(QAccessible::Description), "刷新");

  // Without a click handler, pressing runs the activate handler; without a
  // tool tip the view names it.
  QAccessibleInterface* k = iface(keyboard_only);
  EXPECT_EQ(k->text(QAccessible::Name), "");
  keyboard_only->setAccessibleName("关闭");
  EXPECT_EQ(k->text(QAccessible::Name), "关闭");
  EXPECT_EQ(k->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  k->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(activations, 1);

  // Nothing to press, nothing offered; a disabled button neither.
  EXPECT_FALSE(iface(inert)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // The press is still sent to the disabled button, not just looked for in the list: a tool may
  // call doAction on an action it read earlier. The count must stay at 1.
  clickable->setEnabled(false);
  b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_TRUE(b->state().disabled);
}

TEST_F(Accessible, BoundWidgetsAreButtonsThatPress) {
  QWidget button;
  int presses = 0;
  // A press from the accessible interface counts as a keyboard press. The check inside the handler
  // proves nothing if the handler never runs, so presses is counted too.
  ui::bind_button<button::ActivateButton>(&button, [&](const ui::ButtonPress& p) {
    EXPECT_TRUE(p.from_keyboard);
    ++presses;
  });
  // Named once bound: naming asks for the interface, which is then kept.
  button.setAccessibleName("保存");
  QAccessibleInterface* b = iface(&button);
  EXPECT_EQ(b->role(), QAccessible::Button);
  EXPECT_EQ(b->text(QAccessible::Name), "保存");
  b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(presses, 1);
  // A plain widget stays what it was.
  QWidget plain;
  EXPECT_NE(iface(&plain)->role(), QAccessible::Button);
}

// The kit's Button, Switch and PickerButton through their one interface:
// role, name, states and actions follow the control; clicks, the activate
// action and the interface's press run one handler, never while disabled.
TEST_F(Accessible, KitButtonsSwitchAndPickerReadAndPress) {
  QWidget window;
  auto* save = new Button("save", button_look(t, ButtonKind::Default), &window);
  save->set_metrics(24, 10);
  save->set_label("保存");
  std::vector<bool> presses;
  save->set_handler([&](const ui::ButtonPress& p) { presses.push_back(p.from_keyboard); });
  // Kept from before the relabelling, to show further down that the button grows with its text.
  const int width = save->width();
  QAccessibleInterface* b = iface(save);
  EXPECT_EQ(b->role(), QAccessible::Button);
  EXPECT_EQ(b->text(QAccessible::Name), "保存");
  EXPECT_TRUE(b->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  EXPECT_TRUE(b->state().focusable);
  b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QTest::mouseClick(save, Qt::LeftButton);
  QTest::mouseClick(save, Qt::RightButton);
  EXPECT_TRUE(ui::dispatch_action(save, button::ActivateButton{}));
  // Four attempts give three entries: the accessible press reports keyboard (true), the left click
  // mouse (false), the right click adds nothing, and the dispatched action reports keyboard
  // (true).
  EXPECT_EQ(presses, (std::vector<bool>{true, false, true}));
  // Relabelled: wider, and named by its new label.
  save->set_label("保存并连接");
  EXPECT_GT(save->width(), width);
  EXPECT_EQ(b->text(QAccessible::Name), "保存并连接");
  // Disabled: dimmed to the tools, nothing to press, nothing runs.
  save->set_enabled(false);
  EXPECT_TRUE(b->state().disabled);
  EXPECT_FALSE(b->state().focusable);
  EXPECT_TRUE(b->actionInterface()->actionNames().isEmpty());
  // The three ways in that worked before are tried again while disabled. The count staying at 3
  // shows that none reached the handler.
  b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QTest::mouseClick(save, Qt::LeftButton);
  ui::dispatch_action(save, button::ActivateButton{});
  EXPECT_EQ(presses.size(), 3u);
  EXPECT_EQ(save->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(save->focusPolicy(), Qt::NoFocus);
  // Without a handler: no key context, nothing offered.
  auto* inert = new Button("inert", button_look(t, ButtonKind::Subtle), &window);
  inert->set_label("下载页");
  EXPECT_TRUE(ui::key_context(inert).empty());
  EXPECT_FALSE(iface(inert)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

  auto* sw = new Switch("toggle", t, 1, 0, &window);
  sw->setAccessibleName("虚拟主机风格");
  int flips = 0;
  // The handler does the flipping. If the switch also flipped itself, the two changes would cancel
  // out and the checked state expected after one toggle would not hold.
  sw->set_handler([&](const ui::ButtonPress&) { sw->set_checked(!sw->checked()); ++flips; });
  QAccessibleInterface* s = iface(sw);
  EXPECT_EQ(s->role(), QAccessible::CheckBox);
  EXPECT_EQ(s->text(QAccessible::Name), "虚拟主机风格");
  EXPECT_TRUE(s->state().checkable);
  EXPECT_FALSE(s->state().checked);
  EXPECT_TRUE(s->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  EXPECT_FALSE(s->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  s->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(s->state().checked);
  // When on, the knob rests two pixels inside the right edge.
  EXPECT_EQ(sw->knob().right(), sw->width() - 2.0);
  QTest::mouseClick(sw, Qt::LeftButton);
  EXPECT_FALSE(s->state().checked);
  EXPECT_EQ(flips, 2);

  auto* picker = new PickerButton("picker", t, 1, &window);
  picker->set_handler([](const ui::ButtonPress&) {});
  // 80 pixels are too few for the long name set next, so what is painted gets shortened while the
  // accessible name must not.
  picker->resize(80, 24);
  picker->set_name("阿里云 OSS（华东一区，杭州，长名称）");
  EXPECT_EQ(iface(picker)->role(), QAccessible::Button);
  EXPECT_EQ(iface(picker)->text(QAccessible::Name), "阿里云 OSS（华东一区，杭州，长名称）");
  EXPECT_NE(picker->shown(), picker->name());  // shortened on screen, read whole
}

TEST_F(Accessible, ShortenedTextIsReadWhole) {
  const std::string full = "quarterly-report-final-version-with-appendix-2026.pdf";
  text_fit::FittedText label(full);
  label.set_font_size(13);
  label.setFixedWidth(120);
  // Stops the test if the label is wide enough for the whole name, because reading it whole would
  // then prove nothing about shortening.
  ASSERT_NE(label.fitted_text(), full) << "the label shows it shortened";
  QAccessibleInterface* l = iface(&label);
  EXPECT_EQ(l->role(), QAccessible::StaticText);
  EXPECT_EQ(l->text(QAccessible::Name), QString::fromStdString(full));
  // The same interface pointer is read again, so the name has to come from the label's present
  // text.
  label.set_text("短名.txt");
  EXPECT_EQ(l->text(QAccessible::Name), "短名.txt");

  Tooltip tooltip(tip("完整名称：报告.pdf"));
  EXPECT_EQ(iface(&tooltip)->role(), QAccessible::ToolTip);
  EXPECT_EQ(iface(&tooltip)->text(QAccessible::Name), "完整名称：报告.pdf");
}

TEST_F(Accessible, ToastsAreAlertsWithTheirText) {
  // The toast is created without a parent, so the test owns it through the unique_ptr. The message
  // becomes the accessible name and the optional detail the description.
  std::unique_ptr<QWidget> error(toast(ToastKind::Error, "上传失败", QString("bucket/key.bin: 503 SlowDown"), t, 1));
  QAccessibleInterface* e = iface(error.get());
  EXPECT_EQ(e->role(), QAccessible::AlertMessage);
  EXPECT_EQ(e->text(QAccessible::Name), "上传失败");
  EXPECT_EQ(e->text(QAccessible::Description), "bucket/key.bin: 503 SlowDown");

  // A success toast's message may be painted shortened; it is read whole.
  const QString long_message = QString("已复制链接：") + QString(200, QChar('x'));
  std::unique_ptr<QWidget> success(toast(ToastKind::Success, long_message, std::nullopt, t, 1));
  EXPECT_EQ(iface(success.get())->text(QAccessible::Name), long_message);
  // The label inside the toast is an accessible object of its own, so a tool that walks into the
  // toast must get the full message there as well.
  EXPECT_EQ(iface(success->findChild<QWidget*>("toast-message"))->text(QAccessible::Name), long_message);
}

TEST_F(Accessible, ScrollbarValueIsTheListScrollOffset) {
  // 100000 rows of 20 pixels make 2,000,000 pixels. Less the 200 visible ones, the largest scroll
  // offset is 1,999,800.
  auto state = std::make_shared<ui::ListState>(100000, 20);
  auto* list = new ui::ListView(state);
  list->set_row_text([](std::size_t ix) { return QString::number(ix); });
  std::unique_ptr<QWidget> box(
      scrollbar::list_with_scrollbar(list, std::make_shared<scrollbar::ListScrollbarState>(), t.faint_foreground));
  box->resize(300, 200);
  box->show();
  // The range depends on the height of the visible part, so the box is sized and shown before the
  // scrollbar is asked for its values.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  auto* strip = box->findChild<scrollbar::ScrollbarStrip*>("list-scrollbar");
  QAccessibleInterface* s = iface(strip);
  EXPECT_EQ(s->role(), QAccessible::ScrollBar);
  auto* value = s->valueInterface();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->minimumValue().toDouble(), 0);
  EXPECT_EQ(value->maximumValue().toDouble(), 100000 * 20 - 200);
  EXPECT_EQ(value->minimumStepSize().toDouble(), 20);
  EXPECT_EQ(value->currentValue().toDouble(), 0);
  // An offset of 5000 at 20 pixels a row puts row 250 at the top, and the list's first accessible
  // child is the first visible row. Both the shared state and the list must have moved.
  value->setCurrentValue(5000.0);
  EXPECT_FLOAT_EQ(state->scroll_offset(), 5000);
  EXPECT_EQ(iface(list)->child(0)->text(QAccessible::Name), "250") << "the list's rows followed";
  value->setCurrentValue(1e12);
  EXPECT_EQ(value->currentValue().toDouble(), 100000 * 20 - 200) << "clamped";
  // QVariant turns such a string into 0, so using the converted number unchecked would jump to the
  // top. The value must stay at the maximum reached before.
  value->setCurrentValue(QString("not a number"));
  EXPECT_EQ(value->currentValue().toDouble(), 100000 * 20 - 200);
}

}  // namespace
}  // namespace orvo::components
