/*
 * Exercises the shared widgets as a user meets them: icon buttons, glyphs, tooltips, toasts and
 * settings field rows, then a composed page saved as an image. Most widgets come from a spec or
 * factory function that takes a theme by argument, and the tests read the resulting sizes, colours
 * and focus back from the live widget. Tests of focus or hover show and expose their window before
 * sending mouse events, because Qt settles both through an active window and its event loop. The
 * last test lays the same parts out in one column, in both palettes, and checks two facts of the
 * picture.
 */
#include <filesystem>
#include <memory>

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include "components/fitted_text.h"
#include "components/icon_widgets.h"
#include "components/layout.h"
#include "components/tooltip.h"
#include "framework/dispatch.h"
#include "framework/list_view.h"
#include "text_input/actions.h"
#include "scrollbar/list_scrollbar.h"
#include "support/qt_app.h"
#include "support/screens_dir.h"
#include "theme/theme.h"

namespace orvo::components {
namespace {

// Built from the palette constant rather than from the current theme, so the expected colours do
// not move when a test switches the light or dark setting.
theme::Theme dark() { return theme::Theme::from_palette(theme::parse_palette(theme::DARK_PALETTE)); }
theme::Theme light() { return theme::Theme::from_palette(theme::parse_palette(theme::LIGHT_PALETTE)); }

// Records presses that reach it.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  // A mouse event arrives accepted, and this override does not ignore it, so a press counted here
  // goes no further up. It counts presses of whichever button.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class Components : public ::testing::Test {
 protected:
  // The application object has to exist before a font is set or a widget made. The fixed font
  // matters because line counts and label heights below depend on its metrics.
  void SetUp() override {
    test::qt_app();
    QFont f(test::fixed_test_font());
    QApplication::setFont(f);
  }
};

// The common starting point: no click or activate handler, no focus handle and no active
// background. Each test adds just the part it is about, then gives the spec up to render() as an
// rvalue.
IconButton button_spec(const theme::Theme& t, QString id) {
  IconButton b;
  b.id = std::move(id);
  b.color = t.muted_foreground;
  b.hover_color = t.foreground;
  b.icon = Icon::Settings;
  b.icon_size = 14;
  b.size = 24;
  b.radius = 4;
  return b;
}

TEST_F(Components, IconButtonPressFocusesAndStopsThePress) {
  const theme::Theme t = dark();
  PressCounter behind;
  behind.resize(100, 100);
  IconButton spec = button_spec(t, "settings");
  spec.focus_handle = true;
  // The flag beside the colour is the selected state. With false, the background can appear
  // through focus alone, which the end of this test relies on.
  spec.active_background = std::pair{t.hover_tint, false};
  int clicks = 0;
  spec.on_click = [&](QMouseEvent&) { ++clicks; };
  IconButtonWidget* b = std::move(spec).render(&behind);
  behind.show();
  // A widget reports hasFocus() only inside the active window, so without this the focus checks
  // could fail for a reason unrelated to the button.
  QApplication::setActiveWindow(&behind);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&behind));
  // Showing a window may hand focus to its first stop, so focus is dropped to begin from a known
  // state.
  b->clearFocus();
  EXPECT_EQ(b->objectName(), "settings");
  EXPECT_FALSE(b->shows_background());

  // A right press neither focuses nor stops: the element behind gets it.
  QTest::mousePress(b, Qt::RightButton, {}, QPoint(12, 12));
  EXPECT_FALSE(b->hasFocus());
  EXPECT_EQ(behind.presses, 1);

  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(12, 12));
  EXPECT_TRUE(b->hasFocus());
  // Still the 1 left by the right press: the left press focused the button and did not travel on
  // to the widget behind.
  EXPECT_EQ(behind.presses, 1);
  EXPECT_EQ(clicks, 1);
  // Focused, it shows its active background although not selected.
  EXPECT_TRUE(b->shows_background());
}

TEST_F(Components, IconButtonActivateRunsItsHandlerOnce) {
  const theme::Theme t = dark();
  IconButton with = button_spec(t, "with");
  int activated = 0;
  with.on_activate = [&] { ++activated; };
  // Rendered without a parent, so the test owns the widget. Those rendered into a parent below are
  // plain pointers, since the parent deletes them.
  std::unique_ptr<IconButtonWidget> a(std::move(with).render());
  EXPECT_EQ(a->key_context(), "Button");
  EXPECT_EQ(ui::key_context(a.get()), "Button");
  EXPECT_TRUE(ui::dispatch_action(a.get(), button::ActivateButton{}));
  EXPECT_EQ(activated, 1);

  // Without a handler the action passes on to the ancestors.
  QWidget outer;
  int outer_got = 0;
  ui::on_action<button::ActivateButton>(&outer, std::function<void()>([&] { ++outer_got; }));
  IconButtonWidget* b = button_spec(t, "without").render(&outer);
  // The key context exists only together with an activate handler; without one the framework's
  // lookup gives an empty name.
  EXPECT_FALSE(b->key_context());
  EXPECT_TRUE(ui::key_context(b).empty());
  // True here because the outer widget handled the action, not the button.
  EXPECT_TRUE(ui::dispatch_action(b, button::ActivateButton{}));
  EXPECT_EQ(outer_got, 1);
  // With one, the action stops at the button.
  IconButton stops = button_spec(t, "stops");
  stops.on_activate = [&] { ++activated; };
  IconButtonWidget* c = std::move(stops).render(&outer);
  EXPECT_TRUE(ui::dispatch_action(c, button::ActivateButton{}));
  // The counter is shared with the first button: 1 from there plus 1 from this dispatch.
  EXPECT_EQ(activated, 2);
  EXPECT_EQ(outer_got, 1);

  // Selected without a focus handle: always the background.
  IconButton sel = button_spec(t, "selected");
  sel.active_background = std::pair{t.accent_tint, true};
  std::unique_ptr<IconButtonWidget> selected(std::move(sel).render());
  EXPECT_TRUE(selected->shows_background());
}

TEST_F(Components, HoverAnywhereOnTheButtonSwitchesTheIconColour) {
  const theme::Theme t = dark();
  QWidget host;
  host.resize(60, 60);
  IconButton spec = button_spec(t, "hover");
  spec.size = 40;
  IconButtonWidget* b = std::move(spec).render(&host);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  // The pointer is first parked off the 40 px button, as its starting position is unknown. The
  // retrying check then lets the event loop deliver the change.
  QTest::mouseMove(&host, QPoint(55, 55));
  QTRY_VERIFY(!b->underMouse());
  EXPECT_EQ(b->glyph()->shown_color(), t.muted_foreground);
  // A corner of the button, away from the icon.
  QTest::mouseMove(b, QPoint(2, 2));
  QTRY_VERIFY(b->underMouse());
  EXPECT_EQ(b->glyph()->shown_color(), t.foreground);
}

TEST_F(Components, SymbolGlyphFallsBackOrKeepsAnEmptySquare) {
  const theme::Theme t = dark();
  // The first name is unknown, so the second one decides the path.
  std::unique_ptr<GlyphWidget> g(SymbolGlyph{"no.such.symbol", QString("folder"), {}, t.foreground, t.foreground, 16}.render());
  EXPECT_EQ(g->path(), "icons/folder.svg");
  std::unique_ptr<GlyphWidget> empty(SymbolGlyph{"no.such", QString("nor.this"), {}, t.foreground, t.foreground, 16}.render());
  EXPECT_TRUE(empty->path().isEmpty());
  // A glyph with nothing to draw still takes its 16 px, so neighbours in a layout do not shift.
  EXPECT_EQ(empty->size(), QSize(16, 16));
}

TEST_F(Components, TooltipWrapsWithinItsWidthAndPicksItsShadow) {
  const theme::Theme t = dark();
  Tooltip over_dark("short", t.background, t.foreground, t.border, t.background);
  EXPECT_FLOAT_EQ(over_dark.shadows()[1].color.a, 0.06f);
  EXPECT_FLOAT_EQ(over_dark.shadows()[0].color.a, 0.12f);
  EXPECT_EQ(over_dark.shown_lines(), 1);
  const theme::Theme l = light();
  Tooltip over_light("short", l.background, l.foreground, l.border, l.background);
  EXPECT_FLOAT_EQ(over_light.shadows()[1].color.a, 0.03f);

  QString long_text;
  // Ten words of 13 characters and fifty of 14, trailing spaces included, make 830 characters, far
  // too many for one line.
  for (int i = 0; i < 60; ++i) long_text += "object-key-" + QString::number(i) + " ";
  Tooltip wrapped(long_text, t.background, t.foreground, t.border, t.background);
  EXPECT_EQ(wrapped.shown_lines(), 4);
  EXPECT_LE(wrapped.box().width(), Tooltip::kMaxWidth);
  // Markup is shown as text.
  Tooltip markup("<b>bold</b>", t.background, t.foreground, t.border, t.background);
  EXPECT_EQ(markup.text(), "<b>bold</b>");
}

TEST_F(Components, TooltipBuilderKeepsItsThemeAndBuildsAFreshViewEachCall) {
  theme::set_light_theme(false);
  const auto make = tooltip_view("切换侧栏", theme::current_theme());
  theme::set_light_theme(true);  // a later switch does not reach the builder
  std::unique_ptr<Tooltip> a(make());
  std::unique_ptr<Tooltip> b(make());
  ASSERT_TRUE(a && b);
  // Both tooltips are alive at this point, so different addresses prove two objects and not a
  // reused one.
  EXPECT_NE(a.get(), b.get());
  const theme::Theme t = dark();
  for (const Tooltip* tip : {a.get(), b.get()}) {
    EXPECT_EQ(tip->text(), "切换侧栏");
    EXPECT_EQ(tip->background(), theme::blend(t.hover_tint, t.background));
    // The tint is blended into the background beforehand, so the tooltip is opaque and nothing
    // beneath shows through.
    EXPECT_EQ(tip->background().a, 1.0f);
    EXPECT_EQ(tip->text_color(), t.foreground);
    EXPECT_EQ(tip->border_color(), t.border);
    EXPECT_EQ(tip->backdrop(), t.background);
  }
  std::unique_ptr<Tooltip> empty(tooltip_view("", light())());
  EXPECT_EQ(empty->text(), "");
  EXPECT_EQ(empty->backdrop(), light().background);
  // The light setting is shared between tests, so it goes back to dark for those that run later.
  theme::set_light_theme(false);
}

TEST_F(Components, ToastShapes) {
  const theme::Theme t = dark();
  std::unique_ptr<QWidget> success(toast(ToastKind::Success, "已保存", std::nullopt, t, 1));
  EXPECT_EQ(success->findChild<QWidget*>("toast-text")->maximumWidth(), 360);
  EXPECT_FALSE(success->findChild<QWidget*>("workspace-toast-body"));

  std::unique_ptr<QWidget> warning(toast(ToastKind::Warning, "line1\nline2\nline3\nline4\nline5",
                                         QString("detail"), t, 1.25f));
  // The zoom multiplies the width limit: 420 × 1.25 = 525. The success toast above has its own
  // limit of 360 at zoom 1.
  EXPECT_EQ(warning->findChild<QWidget*>("toast-text")->maximumWidth(), 525);
  auto* message = warning->findChild<QLabel*>("toast-message");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->textFormat(), Qt::PlainText);
  // The message has five lines, but the label may grow no taller than three.
  EXPECT_LE(message->maximumHeight(), 3 * QFontMetrics(message->font()).lineSpacing());
  auto* body = warning->findChild<QScrollArea*>("workspace-toast-body");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->maximumHeight(), 150);
}

TEST_F(Components, FieldBoxesScaleWithZoom) {
  const theme::Theme t = dark();
  std::unique_ptr<QWidget> fixed(field_row(t, 1.25f, "name", new QLabel("x"), 180.0f));
  EXPECT_EQ(fixed->objectName(), "settings-field-name");
  // 180 × 1.25 = 225. Equal minimum and maximum mean a layout can neither stretch nor squeeze the
  // box.
  EXPECT_EQ(fixed->minimumWidth(), 225);
  EXPECT_EQ(fixed->maximumWidth(), 225);
  EXPECT_EQ(fixed->height(), 30);
  std::unique_ptr<QWidget> area(choice_row(t, 1, "notes", new QLabel("x"), 100.0f));
  EXPECT_EQ(area->objectName(), "settings-area-notes");
  // The box is 18 px taller than the 100 px asked for its content.
  EXPECT_EQ(area->minimumHeight(), 118);
  EXPECT_EQ(area->maximumHeight(), 118);
}

TEST_F(Components, FieldRowPressClearsFocusBeforeTheControlSeesIt) {
  const theme::Theme t = dark();
  QWidget window;
  auto* col = new QVBoxLayout(&window);
  auto* other = new QLineEdit;
  auto* control = new QLineEdit;
  col->addWidget(other);
  col->addWidget(field_row(t, 1, "key", control, 200.0f));
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  other->setFocus();
  ASSERT_TRUE(other->hasFocus());
  // A press on the box's padding leaves nothing focused.
  QWidget* box = window.findChild<QWidget*>("settings-field-key");
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(2, box->height() / 2));
  EXPECT_FALSE(other->hasFocus());
  EXPECT_FALSE(control->hasFocus());
  // A press on the control ends with the control focused.
  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, 5));
  // This holds only if the row clears focus before the control handles the press; in the reverse
  // order the control would lose the focus it had just taken.
  EXPECT_TRUE(control->hasFocus());
}

// Paints a row of the screenshot list.
void paint_row(QPainter& p, std::size_t ix, const QRectF& r, const theme::Theme& t) {
  // Odd rows get a fill and even ones show the page through, which gives stripes.
  if (ix % 2) p.fillRect(r, t.subtle_fill.to_qcolor());
  p.setPen(t.foreground.to_qcolor());
  p.drawText(r.adjusted(8, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("row %1 · 对象 %1.parquet").arg(ix));
}

// Builds the sample page without a parent, so the caller owns it; widgets added to its layouts
// become its children and go with it.
QWidget* screen(const theme::Theme& t, std::vector<std::unique_ptr<QObject>>& keep) {
  auto* page = new QWidget;
  // A plain child or page paints its palette's window colour dependably only with this set, and
  // the background pixel check needs that colour.
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, t.background.to_qcolor());
  page->setPalette(pal);
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(12);

  auto* buttons = new QHBoxLayout;
  const Icon icons[] = {Icon::Folder, Icon::Search, Icon::Settings, Icon::Trash, Icon::Refresh, Icon::PanelLeft,
                        Icon::TerminalStack, Icon::Broadcast, Icon::Restore, Icon::LayoutSplit2x2};
  int i = 0;
  for (Icon icon : icons) {
    IconButton b = button_spec(t, QStringLiteral("b%1").arg(i));
    b.icon = icon;
    // Every button carries the tint, but only index 2, the settings icon, is flagged selected and
    // drawn in the accent colour.
    b.active_background = std::pair{t.accent_tint, i == 2};
    b.color = i == 2 ? t.accent : t.muted_foreground;
    buttons->addWidget(std::move(b).render());
    ++i;
  }
  buttons->addStretch(1);
  col->addLayout(buttons);

  auto* fitted = new text_fit::FittedText("quarterly-report-final-version-with-appendix-2026.pdf");
  fitted->set_color(t.foreground);
  fitted->set_font_size(13);
  // Narrow for a name of 53 characters, so the picture shows the shortened form.
  fitted->setFixedWidth(220);
  col->addWidget(fitted);

  col->addWidget(new Tooltip("完整名称：quarterly-report-final-version-with-appendix-2026.pdf — shown because the "
                             "label was shortened",
                             t.background, t.foreground, t.border, t.background),
                 0, Qt::AlignLeft);
  col->addWidget(toast(ToastKind::Success, "已复制链接", std::nullopt, t, 1), 0, Qt::AlignLeft);
  col->addWidget(toast(ToastKind::Warning, "索引未完成：列表可能不全。这条消息比较长，用来检查它在四百二十像素处换行，并且最多显示三行，其余部分被裁掉而不会撑高提示框。再多写一些文字，确保超过三行。", std::nullopt, t, 1),
                 0, Qt::AlignLeft);
  col->addWidget(toast(ToastKind::Error, "上传失败：connection reset by peer", QString("bucket/key.bin: 503 SlowDown"),
                       t, 1),
                 0, Qt::AlignLeft);

  auto state = std::make_shared<ui::ListState>(5000, 24);
  auto* list = new ui::ListView(state);
  // The theme is captured by value because the painter lives on in the list after this function
  // has returned.
  list->set_row_painter([t](QPainter& p, std::size_t ix, const QRectF& r) { paint_row(p, ix, r, t); });
  list->setMinimumHeight(160);
  // Starting well below the top puts the scrollbar thumb at a y above zero, which the screenshot
  // test checks.
  state->set_scroll_top({1200, 6});
  auto scroll_state = std::make_shared<scrollbar::ListScrollbarState>();
  // The stretch factor of 1 gives the list the height left over by the rows above it.
  col->addWidget(scrollbar::list_with_scrollbar(list, scroll_state, t.faint_foreground), 1);
  (void)keep;
  return page;
}

TEST_F(Components, ScreenshotsInBothPalettes) {
  const std::filesystem::path dir = orvo::test::screens_dir();
  std::filesystem::create_directories(dir);
  for (const auto& [name, t] : {std::pair{"dark", dark()}, std::pair{"light", light()}}) {
    std::vector<std::unique_ptr<QObject>> keep;
    std::unique_ptr<QWidget> page(screen(t, keep));
    page->resize(520, 560);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    page->grab();  // a first frame measures the list rows and the thumb
    const QImage image = page->grab().toImage();
    const auto path = dir / (std::string("widgets-") + name + ".png");
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
    // The page is painted in the palette's background.
    EXPECT_EQ(image.pixelColor(2, 2).rgb(), t.background.to_qcolor().rgb());
    auto* strip = page->findChild<scrollbar::ScrollbarStrip*>("list-scrollbar");
    // The thumb is known only after the strip has painted, hence the check before it is read.
    ASSERT_TRUE(strip && strip->last_thumb());
    EXPECT_GT(strip->last_thumb()->y(), 0);
  }
}

}  // namespace
}  // namespace orvo::components
