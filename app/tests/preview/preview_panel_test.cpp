// The pane's geometry (width, divider, "preview-width", zoom, the drawn
// image size) and the panel's widgets on Qt's offscreen platform: header
// controls by kind and state, the body's order, the file card and the
// information pane, the header at UI scale 2.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "browser/browser.h"
#include "preview/geometry.h"
#include "preview/open.h"
#include "preview/panel.h"
#include "preview/setup.h"
#include "code_editor/code_editor.h"
#include "format/format.h"
#include "paths/paths.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace orvo::preview {
namespace {

// The pane works on a browser and its names.
using namespace orvo::browser;

// Gives Browser::create a client without any storage server running: the endpoint is a loopback
// port, and these tests work on pane state, not on stored objects.
storage::StorageClient offline_client() {
  storage::ClientConfig c;
  c.bucket = "b";
  c.endpoint = "http://127.0.0.1:9";
  return *storage::StorageClient::create(c);
}

// Reads the bytes unchanged. A missing file gives an empty string, so a comparison with saved text
// fails plainly instead of throwing.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The name is cut from path before path is moved away. Without a slash rfind gives npos, and npos
// + 1 wraps to 0, so "n.md" is its own name; "pics/a.png" gives "a.png".
Entry file(std::string path, std::uint64_t size = 10) {
  Entry e;
  e.name = path.substr(path.rfind('/') + 1);
  e.path = std::move(path);
  e.size = size;
  return e;
}

// Runs queued work, and deletes the widgets a redraw replaced.
void pump() {
  // Several rounds, because handling one event may queue another.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  // processEvents leaves DeferredDelete events alone when no event loop is running, so they are
  // sent here. Without this, findChild would still find widgets that a redraw had replaced.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A browser with no window around it. watch is declared last and so destroyed first, before the
// counter its callback writes to.
struct Pane : ::testing::Test {
  ui::Handle<Browser> b;
  int notified = 0;
  ui::Subscription watch;
  Pane() {
    test::qt_app();
    // Comes before Browser::create, which reads this file: a width saved by one test would
    // otherwise be the start width of the next.
    std::filesystem::remove(paths::config_file(kWidthFileName));
    b = Browser::create(offline_client(), shared_text("t"), "k");
    watch = b->observe([this] { ++notified; });
  }
  template <class F>
  void act(F&& f) {
    ui::update(*b, std::forward<F>(f));
  }
  std::filesystem::path width_file() const { return b->preview.width_file; }
  // Puts the image body in place directly, with no pixels behind it: label and size are enough for
  // the zoom and the information lines.
  void show_image(std::uint32_t w, std::uint32_t h) {
    ShownImage img;
    img.label = shared_text("PNG");
    img.width = w;
    img.height = h;
    b->preview.body = img;
  }
};

// The upper limit is 0.7 of the view, but the floor of 280 wins where the two cross: a view of 300
// allows 210, so 280 is drawn. An infinite width counts as the default 360 and is then limited
// like others, so in a view of 450 it becomes 315.
TEST(PaneWidth, ClampedBetween280AndSevenTenthsOfTheBrowser) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float width, view, drawn;
  } cases[] = {
      {1000, 300, 280}, {100, 300, 280}, {1000, 1200, 840}, {400, 1000, 400},
      {100, 1000, 280}, {inf, 2000, 360}, {inf, 450, 315},  {nan, 300, 280},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_width(c.width, c.view), c.drawn) << c.width << " in " << c.view;
}

// 300.1f is not exactly 300.1, yet the text must be the shortest one that names the same float.
// 100000000 must come out without an exponent.
TEST(PaneWidth, FileTextIsTheShortestPlainDecimal) {
  EXPECT_EQ(width_text(360), "360");
  EXPECT_EQ(width_text(412.5f), "412.5");
  EXPECT_EQ(width_text(315), "315");
  EXPECT_EQ(width_text(300.1f), "300.1");
  EXPECT_EQ(width_text(100000000), "100000000");
}

// After trimming, one leading plus is allowed and the rest must be a number to its end: "12px",
// "+-5" and "++5" fall back to 360, while "+1e2" reads as 100. The range is not checked at this
// point, so -50 comes back as it stands; clamp_width deals with it.
TEST(PaneWidth, ReadTrimmedAsAFloatElse360) {
  const auto file = test::fresh_dir("width") / "preview-width";
  struct Case {
    const char* text;  // nullptr: no file
    float width;
  } cases[] = {{nullptr, 360}, {"412.5", 412.5f}, {" 1000\n", 1000}, {"abc", 360}, {"", 360}, {"12px", 360},
               {" +412.5 \n", 412.5f}, {"-50", -50}, {"+-5", 360}, {"++5", 360}, {"+", 360}, {"+1e2", 100}};
  for (const Case& c : cases) {
    // Removed first so that the nullptr case finds no file. For the others the temporary stream
    // closes at the end of its statement, so the text is on disk before the read.
    std::filesystem::remove(file);
    if (c.text) std::ofstream(file) << c.text;
    EXPECT_EQ(read_preview_width(file), c.width) << (c.text ? c.text : "(none)");
  }
  // Infinity passes the reader too; clamp_width is what turns it into the default.
  std::ofstream(file) << "inf";
  EXPECT_TRUE(std::isinf(read_preview_width(file)));
}

TEST_F(Pane, TheBrowserStartsFromTheStoredWidthAndDrawingLeavesTheFile) {
  // The directory must exist first, because an ofstream does not create one.
  ASSERT_TRUE(paths::create_config_dir_for(width_file()));
  std::ofstream(width_file()) << "1000";
  // The fixture's browser was created while the file was absent, so a second one is needed to read
  // "1000".
  b = Browser::create(offline_client(), shared_text("t"), "k");
  // The state keeps the stored 1000 and the limit applies when drawing: 0.7 of 1200 is 840. The
  // file must not take over the drawn value, so a wider window can use the full width again.
  EXPECT_EQ(b->preview.width, 1000);
  EXPECT_EQ(clamp_width(b->preview.width, 1200), 840);
  EXPECT_EQ(file_text(width_file()), "1000");
}

TEST_F(Pane, DividerDoublePressResetsAndSaves) {
  // The default 360 passes through the limits of each view: 450 gives 315, 2000 gives 360, and 300
  // gives the floor of 280.
  for (auto [view, want] : {std::pair{450.0f, "315"}, std::pair{2000.0f, "360"}, std::pair{300.0f, "280"}}) {
    act([&](Browser& x) {
      x.layout.width = view;
      x.preview.width = 500;
      // The last argument is the click count. A double press saves at once and starts no drag, so
      // no release follows here.
      on_divider_mouse_down(preview::Pane(x), 10, 2);
    });
    EXPECT_EQ(width_text(b->preview.width), want);
    EXPECT_FALSE(b->preview.width_drag);
    EXPECT_EQ(file_text(width_file()), want);
  }
}

TEST_F(Pane, DividerDragFollowsThePointerAndSavesOnRelease) {
  act([](Browser& x) {
    x.layout.width = 1000;
    x.preview.width = 400;
    on_divider_mouse_down(preview::Pane(x), 600, 1);
    // Moving left widens the pane: from 600 to 550 adds 50 to 400. The stop at 575 shows that
    // several moves add up to the pointer's total distance and count nothing twice.
    on_divider_mouse_move(preview::Pane(x), 575);
    on_divider_mouse_move(preview::Pane(x), 550);
  });
  EXPECT_EQ(b->preview.width, 450);
  EXPECT_FALSE(std::filesystem::exists(width_file()));  // not while dragging
  act([](Browser& x) { on_divider_released(preview::Pane(x)); });
  EXPECT_EQ(file_text(width_file()), "450");
  // Far to the left: stops at 0.7 of the browser.
  act([](Browser& x) {
    on_divider_mouse_down(preview::Pane(x), 600, 1);
    // The pane is 450 wide here, so the pointer asks for 1050; 0.7 of 1000 allows 700.
    on_divider_mouse_move(preview::Pane(x), 0);
    on_divider_released(preview::Pane(x));
  });
  EXPECT_EQ(b->preview.width, 700);

  // A release, or a move, without a drag stores nothing.
  std::filesystem::remove(width_file());
  // With no press before them, both handlers must return early. The file was removed just above,
  // so any write would show.
  act([](Browser& x) {
    on_divider_mouse_move(preview::Pane(x), 100);
    on_divider_released(preview::Pane(x));
  });
  EXPECT_EQ(b->preview.width, 700);
  EXPECT_FALSE(std::filesystem::exists(width_file()));
}

TEST_F(Pane, ZoomStepsClampAndActOnImagesOnly) {
  show_image(800, 600);
  act([](Browser& x) {
    // A step multiplies by 1.1: 21 steps reach about 7.4, and the 22nd would reach about 8.14 and
    // stops at 8.
    for (int i = 0; i < 21; ++i) on_zoom_in(preview::Pane(x));
  });
  EXPECT_LT(b->preview.zoom, 8.0f);
  act([](Browser& x) { on_zoom_in(preview::Pane(x)); });
  EXPECT_EQ(b->preview.zoom, 8.0f);
  // Zooming out divides by 1.1 and does not subtract a tenth, so 1 becomes 0.909. 7.5 would become
  // 8.25 and 0.105 about 0.095; both stop at the limits 8 and 0.1.
  struct Case {
    float from;
    bool in;
    float to;
  } steps[] = {{7.5f, true, 8.0f}, {0.1f, false, 0.1f}, {0.105f, false, 0.1f}, {1.0f, false, 0.9090909f}};
  for (const Case& c : steps) {
    b->preview.zoom = c.from;
    act([&](Browser& x) { c.in ? on_zoom_in(preview::Pane(x)) : on_zoom_out(preview::Pane(x)); });
    EXPECT_FLOAT_EQ(b->preview.zoom, c.to) << c.from;
  }

  // A line adds 0.16 and a pixel 0.01 to a factor of 1: 3 lines give 1.48, -50 pixels give 0.5.
  // -100 pixels would give 0 and stops at 0.1. Without the control key the zoom stays as it is.
  struct Wheel {
    bool control;
    float pixels, lines, factor;
  } wheels[] = {{true, 0, 3, 1.48f}, {true, 0, -3, 0.52f}, {true, 0, 1, 1.16f}, {true, -50, 0, 0.5f},
                {false, 0, 3, 1.0f}, {true, 0, -100, 0.1f}};
  for (const Wheel& w : wheels) {
    b->preview.zoom = 1.0f;
    bool zoomed = false;
    act([&](Browser& x) { zoomed = on_wheel(preview::Pane(x), w.control, w.pixels, w.lines); });
    EXPECT_EQ(zoomed, w.control);
    EXPECT_FLOAT_EQ(b->preview.zoom, w.factor) << w.pixels << " px, " << w.lines << " lines";
  }

  // Another body: in and out change nothing and draw nothing; fit sets 1.
  b->preview.body = body::Editor{};
  b->preview.zoom = 2.0f;
  // Delivers notices still queued from the steps above, so that the count below covers just the
  // calls under test.
  pump();
  notified = 0;
  bool any = true;
  act([&](Browser& x) {
    // All three calls run as long as each returns false. The first true would cut the chain short
    // and fail the check on any.
    any = on_zoom_in(preview::Pane(x)) || on_zoom_out(preview::Pane(x)) || on_wheel(preview::Pane(x), true, 0, 3);
  });
  pump();
  EXPECT_FALSE(any);
  EXPECT_EQ(b->preview.zoom, 2.0f);
  EXPECT_EQ(notified, 0);
  act([](Browser& x) { on_zoom_fit(preview::Pane(x)); });
  EXPECT_EQ(b->preview.zoom, 1.0f);
}

// The smaller of the two side ratios decides: 800 × 600 in 400 × 300 is halved, then multiplied by
// the zoom. A small image grows, 100 × 100 to 400 × 400. An image without a size fills the body,
// an empty or NaN body gives 1 × 1, and a zoom of 20 counts as 8.
TEST(ImageFit, DrawnSizeFitsTheBodyTimesTheZoom) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::pair<float, float> body;
    float zoom;
    std::uint32_t w, h;
    QSizeF drawn;
  } cases[] = {
      {{400, 300}, 1, 800, 600, {400, 300}}, {{400, 300}, 2, 800, 600, {800, 600}},
      {{400, 600}, 1, 100, 100, {400, 400}}, {{400, 300}, 1.5f, 0, 0, {600, 450}},
      {{0, 0}, 1, 800, 600, {1, 1}},         {{nan, 300}, 1, 10, 10, {1, 1}},
      {{400, 300}, 20, 800, 600, {3200, 2400}},
  };
  for (const Case& c : cases) {
    const QSizeF got = drawn_size(c.body, c.zoom, c.w, c.h);
    EXPECT_NEAR(got.width(), c.drawn.width(), 0.01) << c.w << "x" << c.h << " zoom " << c.zoom;
    EXPECT_NEAR(got.height(), c.drawn.height(), 0.01) << c.w << "x" << c.h << " zoom " << c.zoom;
  }
}

// Keeps the controls' order, so the comparisons below check the order as well as the set.
std::vector<std::string> labels(const Browser& b) {
  std::vector<std::string> out;
  for (const auto& c : header_controls(PaneLook(b))) out.emplace_back(c.label);
  return out;
}

TEST_F(Pane, HeaderControlsByKindAndState) {
  using V = std::vector<std::string>;
  // With no entry there is nothing to download, share or delete, so closing is all that is left.
  EXPECT_EQ(labels(*b), V{"关闭"});
  const V entry_tail{"下载", "分享", "在浏览器中打开", "删除", "关闭"};
  auto with_tail = [&](V head) {
    head.insert(head.end(), entry_tail.begin(), entry_tail.end());
    return head;
  };
  b->preview.entry = file("n.md");
  b->preview.kind = PreviewKind::Markdown;
  EXPECT_EQ(labels(*b), with_tail({"预览", "源码"}));
  // Markdown can be edited only while its source is shown; the code file at the end needs no such
  // switch.
  EXPECT_FALSE(editable(b->preview));
  b->preview.show_source = true;
  EXPECT_EQ(labels(*b), with_tail({"预览", "源码", "编辑"}));
  EXPECT_TRUE(editable(b->preview));
  b->preview.editing = true;
  EXPECT_EQ(labels(*b), with_tail({"预览", "源码", "保存", "放弃"}));
  // The conflict bar carries 放弃; the header does not repeat it.
  b->preview.conflict = true;
  EXPECT_EQ(labels(*b), with_tail({"预览", "源码", "保存"}));
  b->preview.conflict = false;
  b->preview.editing = false;

  b->preview.show_source = false;
  b->preview.entry = file("site/index.HTML");
  b->preview.kind = PreviewKind::Web;
  EXPECT_EQ(labels(*b), with_tail({"允许脚本"}));
  // An ".htm" inside the name must not bring the script switch back for a file of kind Code.
  b->preview.entry = file("notes.htm.txt");
  b->preview.kind = PreviewKind::Code;
  EXPECT_EQ(labels(*b), with_tail({"编辑"}));
  EXPECT_TRUE(editable(b->preview));
}

TEST_F(Pane, CardAndInformationTexts) {
  // Taken once and passed to each call, so the expected age and the shown one cannot fall on
  // different sides of a second.
  const std::int64_t now = format::now_unix();
  PreviewState& p = b->preview;
  // With nothing loaded the lines stay in place as empty strings, and the two lists name a missing
  // type differently.
  EXPECT_EQ(file_card_lines(p, now), (std::vector<std::string>{format::human_size(0), "文件", ""}));
  EXPECT_EQ(info_lines(p, now), (std::vector<std::string>{format::human_size(0), "未知类型", "", ""}));
  p.entry = file("pics/a.png", 1536);
  p.loaded_size = 1536;
  p.loaded_content_type = "image/png";
  p.loaded_modified = now - 7200;
  show_image(800, 600);
  const std::string age = format::relative_time(now - 7200, now);
  EXPECT_FALSE(age.empty());
  EXPECT_EQ(info_lines(p, now), (std::vector<std::string>{"1.5 KB", "image/png", age, "pics/a.png", "800 × 600 · PNG"}));
  EXPECT_EQ(file_card_lines(p, now), (std::vector<std::string>{"1.5 KB", "image/png", age}));
  show_image(0, 0);
  // An image without a size drops its line altogether, which leaves four.
  EXPECT_EQ(info_lines(p, now).size(), 4u);
}

struct PanelWidgets : Pane {
  std::unique_ptr<PreviewPanel> panel;
  PanelWidgets() {
    b->layout.inspector_open = true;
    panel = std::make_unique<PreviewPanel>(b);
    panel->resize(360, 600);
    // isVisible() is true only when a widget's ancestors are shown as well, so body_shows()
    // depends on this call.
    panel->show();
    panel->render();
  }
  // The panel goes before the base class lets go of the browser it was built on.
  ~PanelWidgets() override { panel.reset(); }
  QWidget* child(const char* id) const { return panel->findChild<QWidget*>(id); }
  // The body's child that is shown.
  QString body_shows() {
    // Renders first, then pumps, so that replaced widgets are gone before the search. The result
    // is the first visible id, or an empty string if none is shown.
    panel->render();
    pump();
    for (const char* id : {"preview-message", "preview-editor", "preview-image", "preview-web", "preview-card"}) {
      if (auto* w = child(id); w && w->isVisible()) return id;
    }
    return {};
  }
  QString message_text() {
    // A missing label gives an empty text, so a test fails on the comparison and not on a null
    // pointer.
    auto* l = panel->findChild<QLabel*>("preview-message-text");
    return l ? l->text() : QString();
  }
};

TEST_F(PanelWidgets, BodyShowsErrorThenLoadingThenTheBody) {
  PreviewState& p = b->preview;
  EXPECT_EQ(body_shows(), "preview-card");
  p.body = body::Editor{};
  EXPECT_EQ(body_shows(), "preview-editor");
  EXPECT_TRUE(p.editor->read_only());
  // loading alone keeps the former body on screen; the message needs show_loading too. This spares
  // quick reads a flicker.
  p.loading = true;
  EXPECT_EQ(body_shows(), "preview-editor");  // not yet 150 ms
  p.show_loading = true;
  EXPECT_EQ(body_shows(), "preview-message");
  EXPECT_EQ(message_text().toStdString(), "读取中…");
  // Set while both loading flags are still on, which shows that an error outranks the loading
  // message. The text must reach the label unescaped.
  p.error = shared_text("read failed: <b>x</b>");
  EXPECT_EQ(body_shows(), "preview-message");
  EXPECT_EQ(message_text().toStdString(), "read failed: <b>x</b>");
  EXPECT_NE(child("重试"), nullptr);
  p.error = nullptr;
  p.loading = false;
  show_image(80, 60);
  EXPECT_EQ(body_shows(), "preview-image");
  EXPECT_NE(child("preview-image-frame"), nullptr);
  // A web body whose view was removed shows the card.
  p.body = body::WebView{};
  p.webview.reset();
  EXPECT_EQ(body_shows(), "preview-card");
}

TEST_F(PanelWidgets, HeaderKeepsItsHeightAtScaleTwo) {
  b->preview.entry = file("a.txt");
  b->preview.kind = PreviewKind::Code;
  b->layout.ui_scale = 2.0f;
  panel->render();
  pump();
  auto* header = child("preview-header");
  ASSERT_NE(header, nullptr);
  // The header stays at 32 although the scale is 2, while the buttons inside it are 48 wide.
  EXPECT_EQ(header->height(), 32);
  for (const char* id : {"下载", "在浏览器中打开", "删除", "关闭"}) {
    auto* box = child(id);
    ASSERT_NE(box, nullptr) << id;
    // The control's box carries the label as its object name; the button inside adds the prefix
    // "icon-button-".
    EXPECT_EQ(box->findChild<QWidget*>(QStringLiteral("icon-button-") + QString::fromUtf8(id))->width(), 48) << id;
  }
  auto* name = child("preview-name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(child("未选择文件"), nullptr);
}

TEST_F(PanelWidgets, InfoButtonOpensTheInformationPane) {
  b->preview.entry = file("pics/a.png", 1536);
  b->preview.loaded_size = 1536;
  panel->render();
  // Checked before the click, so that the pane found later is known to come from the button.
  EXPECT_EQ(child("preview-info"), nullptr);
  auto* info = child("信息");
  ASSERT_NE(info, nullptr);
  QTest::mouseClick(info, Qt::LeftButton);
  pump();
  EXPECT_TRUE(b->preview.show_info);
  panel->render();
  pump();
  // Counted from 0, so this is the fourth of info_lines: size, type, age, path. Type and age are
  // not loaded here, but they keep their places and the path stays at 3.
  auto* line = panel->findChild<QLabel*>("preview-info-line:3");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text().toStdString(), "pics/a.png");
}

}  // namespace
}  // namespace orvo::preview
