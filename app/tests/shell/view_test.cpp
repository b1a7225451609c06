// The workspace's render: the pure decisions as tables (content, tab strip
// fitting, status texts, title inset), then the real widget on the offscreen
// platform with labelled stand-ins in the slots other modules fill, a fake
// browser and a recording window frame; elements are found by id.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "components/icon_widgets.h"
#include "db/open.h"
#include "format/format.h"
#include "menus/connection_menu.h"
#include "persistence/writer.h"
#include "profiles/profile.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "titlebar/caption_buttons.h"
#include "titlebar/frame_color.h"
#include "shell/render_state.h"
#include "shell/view.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using namespace workspace_model;  // the model the shell draws
namespace {

using namespace std::chrono_literals;

// Builds the expected theme from the same palette constants the theme module exports, so colour
// checks follow an edit of the palette instead of holding copied values.
theme::Theme palette(bool light) {
  return theme::Theme::from_palette(theme::parse_palette(light ? theme::LIGHT_PALETTE : theme::DARK_PALETTE));
}

// ---------------------------------------------------------------- pure parts

TEST(TabFit, EdgeCasesOfTheStrip) {
  // z = 1: available = width − inset − 48 − 138; each tab takes 120.
  const float base = 48 + 138;
  // One strip: n profiles, the picked one as an index, and the profile indices expected in drawing
  // order. The overview tab takes the first slot without being listed, so "room for n + 1" is what
  // shows all n. With three profiles and width 546, (546 − 186) / 120 gives 3 slots: the overview,
  // then profiles 0 and 1, and overflow. In the zoom case the 48 and the 120 scale while the 138
  // does not: 750 − 72 − 138 = 540, which is three tabs of 180.
  struct Case {
    const char* name;
    std::size_t n;
    float width;
    float inset;
    float z;
    std::optional<std::size_t> picked;
    std::vector<std::size_t> shown;
    bool overflow;
  } cases[] = {
      {"no profiles, wide", 0, 3000, 0, 1, {}, {}, false},
      {"no profiles, narrow", 0, 10, 0, 1, {}, {}, false},
      {"room for exactly n + 1", 3, base + 4 * 120, 0, 1, {}, {0, 1, 2}, false},
      {"room for n", 3, base + 3 * 120, 0, 1, {}, {0, 1}, true},
      {"room for n, picked hidden takes the last place", 3, base + 3 * 120, 0, 1, 2, {0, 2}, true},
      {"picked already shown", 3, base + 3 * 120, 0, 1, 0, {0, 1}, true},
      {"only the overview fits: picked stays hidden", 3, base + 120, 0, 1, 2, {}, true},
      {"narrower than one tab", 3, 50, 0, 1, {}, {}, true},
      {"inset takes room", 3, base + 4 * 120, 109, 1, {}, {0, 1}, true},
      {"zoom scales the budget", 2, 48 * 1.5f + 138 + 3 * 180, 0, 1.5f, {}, {0, 1}, false},
      {"two slots, picked replaces the one connection tab", 5, base + 2 * 120, 0, 1, 4, {4}, true},
  };
  // The case name is streamed into each failure, since all cases report from the same two lines.
  for (const auto& c : cases) {
    const TabFit fit = fit_tabs(c.n, c.width, c.inset, c.z, c.picked);
    EXPECT_EQ(fit.profiles, c.shown) << c.name;
    EXPECT_EQ(fit.overflow, c.overflow) << c.name;
  }
}

// The values fit 153·z minus the sidebar width, held at zero: 153 − 44 = 109 when collapsed, 153 −
// 100 = 53 half way, and 0 for 270, where the sidebar is wider than the 153.
TEST(TitleInset, ExpandedAndCollapsed) {
  EXPECT_EQ(title_inset(270, 1), 0);
  EXPECT_FLOAT_EQ(title_inset(44, 1), 109);
  EXPECT_FLOAT_EQ(title_inset(44 * 1.25f, 1.25f), 109 * 1.25f);
  EXPECT_FLOAT_EQ(title_inset(100, 1), 53);  // mid-animation
}

// ---------------------------------------------------------------- the widget

struct Pane : BrowserPane {
  std::vector<std::string>* log;
  // A QPointer, so it turns null if a parent widget deletes the label first. The destructor then
  // deletes null, which does nothing, instead of freeing the label twice.
  QPointer<QLabel> label;
  int relayouts = 0;
  bool back = false, forward = false;
  // The label is made without a parent: it belongs to the pane, and the view borrows it through
  // view().
  Pane(std::vector<std::string>* l, const char* id) : log(l), label(new QLabel(id)) { label->setObjectName(id); }
  ~Pane() override { delete label.data(); }
  void focus() override { log->push_back("focus"); }
  void reveal(const std::string&) override {}
  QWidget* view() override { return label; }
  bool can_go_back() const override { return back; }
  bool can_go_forward() const override { return forward; }
  // Acts like a history two pages long. Going back leaves back = false and forward = true; going
  // forward sets back and leaves forward as it was. The log entry lets a test check the order
  // against focus().
  void go_history(bool fwd) override {
    log->push_back(fwd ? "forward" : "back");
    forward = !fwd || forward;
    back = fwd;
  }
  // Counts the view's requests for a new layout, so a test can tell a stored change of width or
  // inset from a render that left the pane alone.
  void relayout() override { ++relayouts; }
};

// Keeps the caption colour values in the order they are set and drops other attributes. The vector
// belongs to the Shell, so this frame has to be uninstalled before the Shell's members go.
struct RecordingFrame : titlebar::WindowFrame {
  std::vector<std::uint32_t>* values;
  explicit RecordingFrame(std::vector<std::uint32_t>* v) : values(v) {}
  void set_color_attribute(QWidget*, std::uint32_t attribute, std::uint32_t value) override {
    if (attribute == titlebar::kCaptionColorAttribute) values->push_back(value);
  }
};

// Counts presses that reach it: the dashboard body's stand-in.
struct PressCounter : QLabel {
  int presses = 0;
  using QLabel::QLabel;
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    // Accepting ends the press here; Qt passes an ignored mouse press on to the parent widget.
    e->accept();
  }
};

// A workspace in a 1180 × 760 window, its load done, five profiles, labelled
// stand-ins in the slots other modules fill.
struct Shell {
  // The order of the members matters, as they are destroyed in reverse: the window and the view in
  // it go before the workspace, and the log and the frames, which panes and the frame write to by
  // pointer, go last.
  std::vector<std::string> log;
  std::vector<std::uint32_t> frames;
  // Runs test::qt_app() during member initialisation, ahead of the QWidget below, because Qt
  // aborts when a widget is built before the application object.
  bool app = (test::qt_app(), true);
  ui::Handle<Workspace> ws;
  QWidget window;
  WorkspaceView* view = nullptr;
  // Points at the body made last and turns null once the view deletes it. The factory in the
  // constructor sets it again when the dashboard is rebuilt.
  QPointer<PressCounter> body;

  explicit Shell(int profiles = 5) {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    db::process_slot().set(std::nullopt);  // no database: the load does not wait for one
    titlebar::set_window_frame(std::make_unique<RecordingFrame>(&frames));
    auto& pieces = view_pieces();
    // Each factory gets the widget now in the slot and hands it back if there is one, so a render
    // keeps it; a null current asks for a new widget. This one captures this, which is why the
    // destructor has to empty the slots.
    pieces.dashboard_body = [this](Workspace&, QWidget* current) -> QWidget* {
      if (current) return current;
      body = new PressCounter("dashboard body");
      body->setObjectName("dash-body");
      return body;
    };
    pieces.migration_page = [](Workspace&, QWidget* current) -> QWidget* {
      if (current) return current;
      auto* l = new QLabel("migration page");
      l->setObjectName("migration-body");
      return l;
    };
    // An empty index stands for the overview. The object names, "tab:overview" and "tab:0"
    // onwards, are what tabs() reads back.
    pieces.dashboard_tab = [](Workspace&, std::optional<std::size_t> p, QWidget* current) -> QWidget* {
      if (current) return current;
      auto* l = new QLabel(p ? QString("tab %1").arg(*p) : QString("总览"));
      l->setObjectName(p ? QString("tab:%1").arg(*p) : QString("tab:overview"));
      l->setFixedWidth(100);
      return l;
    };
    ws = Workspace::create();
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new WorkspaceView(ws, &window);
    layout->addWidget(view);
    ws->windows.main_window = &window;
    window.resize(1180, 760);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Runs the event loop until the load is done, for up to 10 s. The profiles are added below
    // only after that, so the tests start from a known list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
    for (int i = 0; i < profiles; ++i) {
      profiles::Profile p;
      // The fifth name is two spaces, for the places that fall back to the bucket: this profile is
      // shown as "bk5".
      p.name = i == 4 ? "  " : "conn-" + std::to_string(i + 1);
      p.endpoint = "https://s3.example.com";
      p.bucket = "bk" + std::to_string(i + 1);
      ws->profiles.push_back(p);
    }
    // Makes the connections that id(i) reads. The tests use one index for both lists, so
    // connection i has to stand for profile i.
    ws->state.sync_connections(ws->profiles);
    settle();
  }
  ~Shell() {
    // Global state is put back first, while the members the slots and the frame point to are still
    // alive.
    view_pieces() = {};
    titlebar::set_window_frame(nullptr);
    // Lets queued writes finish, for up to 5 s, before another Shell points XDG_CONFIG_HOME at a
    // new directory.
    persistence::wait_for_queued_saves(5s);
  }

  // A change notification and its render.
  void settle() {
    // Tests change the model directly, which draws nothing by itself. The notification asks for a
    // render and processEvents lets it run, so a check made without settle() after a change would
    // see the old widgets.
    ui::update(*ws, [](Workspace& w) { w.notify(); });
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const char* id) const {
    // Gives null when no descendant of the view has this name and type. The popup and the tabs are
    // found this way too, as they live inside the view.
    return view->findChild<T*>(id);
  }
  bool shown(const char* id) const {
    auto* w = find(id);
    // A missing element counts as not shown, so a false result does not tell a hidden widget from
    // one that was not built. isVisibleTo asks about the widget and its parents up to the view,
    // not about the window on screen.
    return w && w->isVisibleTo(view);
  }
  std::string text(const char* id) const {
    auto* l = find<QLabel>(id);
    // Returns a readable marker for a missing label, so the comparison fails with the id in its
    // message instead of crashing on null.
    return l ? l->text().toStdString() : "<missing " + std::string(id) + ">";
  }
  std::uint64_t id(std::size_t i) const { return ws->state.connections[i].id; }
  // Registers a pane under connection i's id without rendering; the caller settles afterwards.
  // Keeping the returned pointer keeps the pane and its label alive for checks after the workspace
  // has let go of it.
  std::shared_ptr<Pane> add_browser(std::size_t i, const char* label) {
    auto pane = std::make_shared<Pane>(&log, label);
    ws->browsers.push_back({id(i), pane});
    return pane;
  }
  // Walks the layout instead of searching the children, so the result is in the order drawn.
  // Layout items without a widget, hidden tabs and anything not named "tab:" are left out. The
  // strip must exist, as it is used without a check.
  std::vector<std::string> tabs() const {
    std::vector<std::string> out;
    auto* strip = find("dashboard-tabs");
    auto* layout = strip->layout();
    for (int i = 0; i < layout->count(); ++i) {
      QWidget* w = layout->itemAt(i)->widget();
      if (w && w->isVisibleTo(view) && w->objectName().startsWith("tab:")) out.push_back(w->objectName().toStdString());
    }
    return out;
  }
  // Sends no notification: the resize itself has to bring the view up to date. The height stays
  // 760.
  void resize_to(int width) {
    window.resize(width, 760);
    QApplication::processEvents();
  }
};

TEST(WorkspaceView, ContentChoiceAndTitleLabel) {
  Shell s;
  // Dashboard: tabs in the top bar, the body, a status bar.
  EXPECT_EQ(content_kind(*s.ws), Content::Dashboard);
  EXPECT_TRUE(s.shown("dash-body"));
  EXPECT_TRUE(s.shown("dashboard-tabs"));
  EXPECT_TRUE(s.shown("dashboard-drag"));
  EXPECT_FALSE(s.shown("content-drag"));
  EXPECT_TRUE(s.shown("status-bar"));

  struct Case {
    const char* name;
    // Puts the workspace into the case's state, starting from an empty one, as the loop clears the
    // fields that the cases set.
    std::function<void(Shell&)> set;
    const char* body;  // the element shown in the content column
    std::string title;
    std::string placeholder;
    // Whether the workspace draws its own top bar and status bar. A selected browser fills the
    // column without them, so its title and placeholder are not compared.
    bool bars;
  } cases[] = {
      {"connecting to the selected connection",
       [](Shell& s) {
         s.ws->selection = s.id(1);
         s.ws->opening.connecting = s.id(1);
       },
       "placeholder", "conn-2", "正在连接…", true},
      {"connecting to another one",
       [](Shell& s) {
         s.ws->selection = s.id(1);
         s.ws->opening.connecting = s.id(2);
       },
       "placeholder", "conn-2", "", true},
      {"a blank name shows the bucket", [](Shell& s) { s.ws->selection = s.id(4); }, "placeholder", "bk5", "", true},
      {"the selected browser alone",
       [](Shell& s) {
         s.add_browser(0, "browser-0");
         s.add_browser(2, "browser-2");
         s.ws->selection = s.id(2);
       },
       "browser-2", "", "", false},
      {"the migration page over a selection",
       [](Shell& s) {
         s.ws->selection = s.id(0);
         s.ws->show_migrations = true;
       },
       "migration-body", "conn-1", "", true},
      {"the migration page alone", [](Shell& s) { s.ws->show_migrations = true; }, "migration-body", "迁移任务", "",
       true},
      {"a selection not in the list",
       [](Shell& s) {
         s.ws->selection = 999;
         s.ws->opening.connecting = 999;
       },
       "placeholder", "迁移任务", "正在连接…", true},
  };
  // The four resets make each case independent of the one before: without them a selection or a
  // browser left over would change what the next case shows.
  for (const auto& c : cases) {
    s.ws->selection.reset();
    s.ws->opening.connecting.reset();
    s.ws->show_migrations = false;
    s.ws->browsers.clear();
    c.set(s);
    s.settle();
    EXPECT_TRUE(s.shown(c.body)) << c.name;
    EXPECT_FALSE(s.shown("dash-body")) << c.name;
    EXPECT_EQ(s.shown("top-bar"), c.bars) << c.name;
    EXPECT_EQ(s.shown("status-bar"), c.bars) << c.name;
    // With the bars hidden there is no title or status text of the workspace to compare.
    if (!c.bars) continue;
    EXPECT_FALSE(s.shown("dashboard-tabs")) << c.name;
    EXPECT_TRUE(s.shown("content-drag")) << c.name;
    EXPECT_EQ(s.text("content-title"), c.title) << c.name;
    if (std::string(c.body) == "placeholder") EXPECT_EQ(s.text("placeholder-text"), c.placeholder) << c.name;
    // The status text shows under the migration page and the placeholder.
    EXPECT_EQ(s.text("status-text"), "就绪") << c.name;
  }
  // Back to the dashboard: the browser's widget stays with its pane, the
  // dashboard body is made again.
  s.ws->selection.reset();
  s.ws->show_migrations = false;
  s.settle();
  // The last case left opening.connecting at 999. Without a selection that does not matter, and
  // the dashboard shows.
  EXPECT_TRUE(s.shown("dash-body"));
}

TEST(WorkspaceView, TabStripInTheWindow) {
  Shell s;
  // 1180 − 270 = 910 of content: 910 − 186 = 724 fit 6 tabs, all five profiles and the overview.
  EXPECT_EQ(s.tabs(), (std::vector<std::string>{"tab:overview", "tab:0", "tab:1", "tab:2", "tab:3", "tab:4"}));
  EXPECT_FALSE(s.shown("dashboard-overflow"));
  // Narrower: 840 − 270 − 186 = 384 fit three tabs.
  s.resize_to(840);
  EXPECT_EQ(s.tabs(), (std::vector<std::string>{"tab:overview", "tab:0", "tab:1"}));
  EXPECT_TRUE(s.shown("dashboard-overflow"));
  // The picked tab takes the last place.
  s.ws->dashboard->key = profiles::storage_identity(s.ws->profiles[3]);
  // The strip marks its pick by storage identity, not by index. With three slots the overview and
  // tab 0 stay, and tab 3 takes the place of tab 1.
  s.settle();
  EXPECT_EQ(s.tabs(), (std::vector<std::string>{"tab:overview", "tab:0", "tab:3"}));
  // Narrower than one tab: the overview alone.
  s.resize_to(640);
  // 640 − 270 − 186 = 184 leaves one slot of 120. The overview holds it, so tab 3 stays hidden
  // even though it is still picked.
  EXPECT_EQ(s.tabs(), (std::vector<std::string>{"tab:overview"}));
  EXPECT_TRUE(s.shown("dashboard-overflow"));
}

TEST(WorkspaceView, TabStripWithoutProfiles) {
  Shell s(0);
  EXPECT_EQ(s.tabs(), (std::vector<std::string>{"tab:overview"}));
  // Overflow means that some profile is hidden. With no profiles there is nothing to list, so the
  // button stays away at 640 as well.
  EXPECT_FALSE(s.shown("dashboard-overflow"));
  s.resize_to(640);
  EXPECT_FALSE(s.shown("dashboard-overflow"));
}

TEST(WorkspaceView, StatusBarTexts) {
  Shell s;
  // Read once, so the rows and the expected texts count from the same moment; the cases go through
  // the same clock helper for their relative times.
  const std::int64_t now = format::now_unix();
  const std::string key1 = profiles::storage_identity(s.ws->profiles[0]);
  const std::string key2 = profiles::storage_identity(s.ws->profiles[1]);
  // Builds one profile's row. An empty time means never indexed, and running wins over the time: a
  // row indexed just now but running reads "正在索引 …".
  auto row = [](std::string key, std::optional<std::int64_t> at, std::int64_t objects, bool running) {
    stats::ConnectionRow r;
    r.key = std::move(key);
    r.indexed_at = at;
    r.objects = objects;
    r.running = running;
    return r;
  };
  // With tab empty the overview's text is expected, where one running row is enough for "正在索引 …".
  // With a key the text comes from that profile's row, and a key without a row reads as not
  // indexed.
  struct Case {
    const char* name;
    std::optional<std::vector<stats::ConnectionRow>> rows;  // none: nothing loaded
    std::optional<std::int64_t> latest;
    std::int64_t total;
    std::optional<std::string> tab;
    std::string want;
  } cases[] = {
      {"nothing loaded", std::nullopt, {}, 0, {}, "尚未索引"},
      {"overview, never indexed", std::vector<stats::ConnectionRow>{row(key1, {}, 0, false)}, {}, 0, {}, "尚未索引"},
      {"overview, one running",
       std::vector<stats::ConnectionRow>{row(key1, now - 60, 5, false), row(key2, {}, 0, true)}, now - 60, 5, {},
       "正在索引 …"},
      {"overview, indexed", std::vector<stats::ConnectionRow>{row(key1, now - 120, 1234567, false)}, now - 120,
       1234567, {}, "索引于 " + format::relative_time(now - 120, workspace_model::shown_clock(now)) + " · 1,234,567 个对象"},
      {"tab, row missing", std::vector<stats::ConnectionRow>{row(key1, now, 3, false)}, now, 3, key2, "尚未索引"},
      {"tab, running", std::vector<stats::ConnectionRow>{row(key2, now, 3, true)}, now, 3, key2, "正在索引 …"},
      {"tab, indexed", std::vector<stats::ConnectionRow>{row(key2, now - 7200, 42, false)}, now - 7200, 42, key2,
       "索引于 " + format::relative_time(now - 7200, workspace_model::shown_clock(now)) + " · 42 个对象"},
      {"tab, negative count shows 0", std::vector<stats::ConnectionRow>{row(key2, now - 7200, -5, false)},
       now - 7200, -5, key2, "索引于 " + format::relative_time(now - 7200, workspace_model::shown_clock(now)) + " · 0 个对象"},
      {"tab, never indexed", std::vector<stats::ConnectionRow>{row(key2, {}, 0, false)}, {}, 0, key2, "尚未索引"},
  };
  for (const auto& c : cases) {
    s.ws->dashboard->key = c.tab;
    // Drops the stats of the case before, so a case without rows really has nothing loaded.
    s.ws->dashboard->stats.reset();
    if (c.rows) {
      stats::DashboardStats st;
      // Rows, latest time and total are filled in separately and nothing here derives one from
      // another, so a new case has to keep them in step.
      st.summary.rows = *c.rows;
      st.summary.latest_indexed_at = c.latest;
      st.summary.objects = c.total;
      s.ws->dashboard->stats = st;
    }
    s.settle();
    EXPECT_EQ(s.text("status-text"), c.want) << c.name;
  }
}

TEST(WorkspaceView, TitleInsetBrowserWidthAndCaptionsFollowTheSidebarAndZoom) {
  Shell s;
  auto pane = s.add_browser(1, "browser-1");
  s.ws->selection = s.id(1);
  s.settle();
  // 1180 for the window less 270 for the open sidebar.
  EXPECT_FLOAT_EQ(pane->available_width, 910);
  EXPECT_FLOAT_EQ(pane->title_inset, 0);
  // The first render stores the width and asks the pane for one layout; the counts below build on
  // this.
  EXPECT_EQ(pane->relayouts, 1);
  EXPECT_EQ(s.find("title-bar")->width(), 270);

  // Less than half a pixel: stored nothing, no new render of the browser.
  s.ws->zoom = 1.001f;  // the sidebar grows by 0.27 px
  s.settle();
  EXPECT_FLOAT_EQ(pane->available_width, 910);
  EXPECT_EQ(pane->relayouts, 1);
  s.ws->zoom = 1.0f;
  // The zoom is set back without a notification, so the resize brings the render that sees both:
  // 1181 − 270 = 911, one pixel more than stored and enough for a new layout.
  s.resize_to(1181);
  EXPECT_FLOAT_EQ(pane->available_width, 911);
  EXPECT_EQ(pane->relayouts, 2);

  // Collapsed: the left box reaches 109 px into the content and is filled.
  s.ws->state.collapsed = true;
  s.settle();
  EXPECT_FLOAT_EQ(pane->title_inset, 109);
  // Width and inset both change when the sidebar collapses, yet the pane is laid out just once.
  EXPECT_EQ(pane->relayouts, 3);
  // 44 px of collapsed sidebar and the 109 px that reach into the content.
  EXPECT_EQ(s.find("title-bar")->width(), 153);
  s.ws->selection.reset();
  s.settle();
  // The bar's own 12 px of margin is added to the space covered on each side: the inset on the
  // left, three caption buttons of 46 px, 138 in all, on the right.
  EXPECT_EQ(s.find("top-bar")->layout()->contentsMargins().left(), 12 + 109);
  EXPECT_EQ(s.find("top-bar")->layout()->contentsMargins().right(), 12 + 138);
  // The divider is the last pixel column of the 44 px sidebar, so it starts at 43.
  EXPECT_EQ(s.find("sidebar-divider")->geometry(), QRect(43, 0, 1, 760));

  // Zoom 1.25: the caption height follows 32z, the buttons keep 46 px.
  s.ws->zoom = 1.25f;
  s.settle();
  for (const char* id : {"caption-min", "caption-max", "caption-close"}) {
    auto* b = s.find<titlebar::CaptionButton>(id);
    ASSERT_TRUE(b) << id;
    EXPECT_EQ(b->size(), QSize(46, 40)) << id;
    EXPECT_EQ(b->glyph_rect().size(), QSize(10, 10)) << id;
  }
  // QRect::right() is the last column inside the rectangle, so 1180 means flush with the edge of
  // the 1181 px window.
  EXPECT_EQ(s.find("caption-buttons")->geometry().right(), 1180);
  EXPECT_EQ(s.find("top-bar")->height(), 40);
  EXPECT_EQ(s.find("status-bar")->height(), 35);
}

TEST(WorkspaceView, ABrowsersWidgetOutlivesTheView) {
  Shell s;
  auto pane = s.add_browser(0, "browser-0");
  s.ws->selection = s.id(0);
  s.settle();
  ASSERT_TRUE(s.shown("browser-0"));
  // The view must give the label back before Qt deletes the view's children. After this line
  // s.view dangles, so find(), shown(), text() and tabs() must not be called.
  delete s.view;
  ASSERT_TRUE(pane->label);  // still the pane's
  // No parent left, so the pane alone deletes the label.
  EXPECT_EQ(pane->label->parent(), nullptr);
}

TEST(WorkspaceView, ThemeSwitchRecoloursInputsOnceAndSetsTheFrameEveryRender) {
  Shell s;
  const auto dark = palette(false), light = palette(true);
  // The Shell starts in the dark theme, so the change to light below is a real switch.
  EXPECT_EQ(s.ws->sidebar.filter_input->style.text_color.l, dark.foreground.l);
  // Drops the colours set while the Shell was starting, so the count below covers this test's own
  // renders.
  s.frames.clear();
  s.ws->state.light_theme = true;
  s.settle();
  EXPECT_EQ(s.ws->theme.background, light.background);
  EXPECT_EQ(s.ws->sidebar.filter_input->style.text_color.l, light.foreground.l);
  EXPECT_EQ(s.ws->sidebar.filter_input->style.placeholder_color.a, light.faint_foreground.a);
  EXPECT_FLOAT_EQ(s.ws->sidebar.filter_input->style.font_size, 12);
  // A render without a switch leaves the inputs alone.
  s.ws->sidebar.filter_input->style.text_color.h = 0.123f;
  s.settle();
  // The odd hue written above serves as a marker: had the render applied the theme to the input
  // again, it would be overwritten.
  EXPECT_FLOAT_EQ(s.ws->sidebar.filter_input->style.text_color.h, 0.123f);
  const int renders = s.view->renders();
  s.settle();
  EXPECT_EQ(s.view->renders(), renders + 1);
  // Three settles since the clear, so at least three values: the caption colour is set on each
  // render, also when the theme has not changed.
  ASSERT_GE(s.frames.size(), 3u);
  EXPECT_EQ(s.frames.back(), titlebar::colorref(light.background));
  // A Win32 COLORREF holds its bytes as 0x00BBGGRR, so this is red F0, green F0, blue F5. The
  // literal pins the byte order, which the line above would miss if colorref() itself swapped it.
  EXPECT_EQ(s.frames.back(), 0xF5F0F0u);
}

TEST(WorkspaceView, HistoryButtons) {
  Shell s;
  // Looks the button up at each use, so the test does not rely on a render keeping the same
  // widget.
  auto back = [&] { return s.find<components::IconButtonWidget>("history-back"); };
  auto fwd = [&] { return s.find<components::IconButtonWidget>("history-forward"); };
  // The state is read from a dynamic property that the view sets, not from QWidget::isEnabled().
  auto enabled = [](QWidget* w) { return w->property("enabled-history").toBool(); };
  // A dim button keeps the glyph's colour at 35 % of its alpha.
  const auto dim = s.ws->theme.muted_foreground.a * 0.35f;
  // No selection: both dim; a click does nothing.
  ASSERT_TRUE(back() && fwd());
  EXPECT_FALSE(enabled(back()));
  EXPECT_FLOAT_EQ(back()->glyph()->shown_color().a, dim);
  QTest::mouseClick(back(), Qt::LeftButton);
  EXPECT_TRUE(s.log.empty());
  // A selection without a browser: still dim.
  s.ws->selection = s.id(0);
  s.settle();
  EXPECT_FALSE(enabled(back()));
  // A browser one step deep.
  auto pane = s.add_browser(0, "browser-0");
  pane->back = true;
  s.settle();
  EXPECT_TRUE(enabled(back()));
  EXPECT_FALSE(enabled(fwd()));
  EXPECT_FLOAT_EQ(back()->glyph()->shown_color().a, s.ws->theme.muted_foreground.a);
  QTest::mouseClick(fwd(), Qt::LeftButton);  // dim: nothing
  EXPECT_TRUE(s.log.empty());
  QTest::mouseClick(back(), Qt::LeftButton);
  // The view moves the history first and then gives the browser the focus, so that typing goes on
  // there after the click.
  EXPECT_EQ(s.log, (std::vector<std::string>{"back", "focus"}));
  // The click changed the pane's flags, not the workspace, so the buttons need a render to follow:
  // back is used up and forward has opened.
  s.settle();
  EXPECT_TRUE(enabled(fwd()));
  EXPECT_FALSE(enabled(back()));
  // The migration page over it: no browser shown, both dim.
  s.ws->show_migrations = true;
  s.settle();
  EXPECT_FALSE(enabled(fwd()));
}

TEST(WorkspaceView, SidebarToggleButton) {
  Shell s;
  auto* toggle = s.find<components::IconButtonWidget>("sidebar-toggle");
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->label(), "切换侧栏 Ctrl+Alt+S");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(s.ws->state.collapsed);
  // The file is written through a queue; reading it before the queue is empty could find the
  // earlier state.
  EXPECT_TRUE(persistence::wait_for_queued_saves(5s));
  EXPECT_TRUE(test::read_state_file().collapsed);
}

// ---------------------------------------------------------------- popups

std::vector<std::string> labels(const Workspace& w) {
  std::vector<std::string> out;
  if (!w.popup) return out;
  for (const auto& item : w.popup->items) out.push_back((item.ticked ? "✓  " : "    ") + item.label);
  return out;
}

// Opens a list at the fixed point (300, 200) and renders it. The tests use kind 0 for sorting, 1
// for the scope list, 2 for the theme, 3 for grouping and 5 for a connection's own menu, the one
// whose items act on the connection id.
void open_popup(Shell& s, std::uint8_t kind, std::uint64_t connection = 0) {
  ui::update(*s.ws, [&](Workspace& w) { menus::picker_options(w, workspace_model::PopupRequest{kind, 0, connection}, 300, 200); });
  QApplication::processEvents();
}

QWidget* row_at(const Shell& s, int i) { return s.view->findChild<QWidget*>(QString("popup:%1").arg(i)); }

TEST(Popups, ItemsTicksAndAnchor) {
  Shell s;
  s.ws->state.sort = state::SortMode::Name;
  s.ws->state.light_theme = true;
  s.ws->state.grouped = true;
  // The filter must not narrow the scope list: kind 1 below still expects all five profiles.
  s.ws->sidebar.filter_text = "conn-1";  // the sidebar hides most connections
  struct Case {
    std::uint8_t kind;
    std::vector<std::string> want;
  } cases[] = {
      {0, {"    手动", "✓  名称", "    最近使用", "    存储用量"}},
      {1, {"    总览", "    conn-1", "    conn-2", "    conn-3", "    conn-4", "    bk5"}},
      {2, {"    深色", "✓  浅色"}},
      {3, {"✓  按服务商分组"}},
      {5, {"    打开", "    编辑", "    复制", "    关闭连接", "    删除"}},
  };
  for (const auto& c : cases) {
    open_popup(s, c.kind, s.id(0));
    EXPECT_EQ(labels(*s.ws), c.want) << int(c.kind);
    // Drawn in item order, each row's text the mark and the label.
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      auto* row = row_at(s, static_cast<int>(i));
      ASSERT_TRUE(row) << int(c.kind) << " " << i;
      EXPECT_TRUE(row->isVisibleTo(s.view));
      // The accessible name has no padding, so "    手动" is compared as "手动", while a ticked item
      // keeps its mark.
      EXPECT_EQ(static_cast<QWidget*>(row)->accessibleName().toStdString(),
                QString::fromStdString(c.want[i]).trimmed().toStdString());
    }
    // No row past the last item, which also shows that a longer list opened before left none of
    // its rows behind.
    EXPECT_FALSE(row_at(s, static_cast<int>(c.want.size())));
    auto* card = s.find("popup-layer")->findChild<QWidget*>("card");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->pos(), QPoint(300, 200));
    // The layer covers the whole view, so a press anywhere beside the card lands on it.
    EXPECT_EQ(s.find("popup-layer")->geometry(), s.view->rect());
  }
  // Near the bottom right corner the card moves up and left to fit.
  ui::update(*s.ws, [&](Workspace& w) {
    // The anchor is 5 px from both edges, too close for the card to fit at that point.
    menus::picker_options(w, workspace_model::PopupRequest{1, 0, 0}, s.view->width() - 5, s.view->height() - 5);
  });
  QApplication::processEvents();
  auto* card = s.find("popup-layer")->findChild<QWidget*>("card");
  EXPECT_TRUE(s.view->rect().contains(card->geometry())) << card->geometry().x() << "," << card->geometry().y();
  EXPECT_EQ(card->geometry().bottom(), s.view->rect().bottom());
  // Dark theme, grouping off: the ticks move.
  s.ws->state.light_theme = false;
  s.ws->state.grouped = false;
  open_popup(s, 2);
  EXPECT_EQ(labels(*s.ws), (std::vector<std::string>{"✓  深色", "    浅色"}));
  open_popup(s, 3);
  EXPECT_EQ(labels(*s.ws), (std::vector<std::string>{"    按服务商分组"}));
}

TEST(Popups, BackdropPresses) {
  Shell s;
  ASSERT_TRUE(s.body);
  // Worked out in the view's coordinates, which serve for the layer too, since it covers the view
  // from the same corner.
  const QPoint on_body = s.body->mapTo(s.view, QPoint(20, 20));
  open_popup(s, 0);
  // A right press outside: nothing, and nothing under it sees the press.
  QTest::mousePress(s.find("popup-layer"), Qt::RightButton, {}, on_body);
  QApplication::processEvents();
  EXPECT_TRUE(s.ws->popup);
  // A left press inside the card: stays open.
  auto* card = s.find("popup-layer")->findChild<QWidget*>("card");
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(2, 2));
  QApplication::processEvents();
  EXPECT_TRUE(s.ws->popup);
  // A left press outside closes it without reaching the body.
  QTest::mousePress(s.find("popup-layer"), Qt::LeftButton, {}, on_body);
  QApplication::processEvents();
  EXPECT_FALSE(s.ws->popup);
  // Covers the presses made so far: neither the ignored right press nor the closing left press got
  // through to the body.
  EXPECT_EQ(s.body->presses, 0);
  QApplication::processEvents();
  EXPECT_FALSE(s.shown("popup-layer"));
  // Once closed, the body takes presses again.
  QTest::mousePress(s.body, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(s.body->presses, 1);
}

TEST(Popups, ChoicesRunAndSave) {
  Shell s;
  // Picks row n with a real click on the drawn list, and checks that the list closes. The ASSERT
  // leaves this lambda alone, so after a missing row the test goes on with the next choice.
  auto choose = [&](std::uint8_t kind, int n, std::uint64_t connection = 0) {
    open_popup(s, kind, connection);
    auto* row = row_at(s, n);
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_FALSE(s.ws->popup);
  };
  choose(0, 2);
  EXPECT_EQ(s.ws->state.sort, state::SortMode::Recent);
  EXPECT_TRUE(persistence::wait_for_queued_saves(5s));
  // Reads the file back, as the model alone would not show that the choice was saved.
  EXPECT_EQ(test::read_state_file().sort, state::SortMode::Recent);

  choose(2, 1);
  EXPECT_TRUE(s.ws->state.light_theme);
  EXPECT_EQ(s.ws->theme.background, palette(true).background);
  choose(2, 0);
  EXPECT_FALSE(s.ws->state.light_theme);

  choose(3, 0);
  EXPECT_TRUE(s.ws->state.grouped);
  // The grouping list has a single item that flips the setting, so choosing it twice ends where it
  // began.
  choose(3, 0);
  EXPECT_FALSE(s.ws->state.grouped);
  EXPECT_TRUE(persistence::wait_for_queued_saves(5s));
  const auto saved = test::read_state_file();
  EXPECT_FALSE(saved.light_theme);
  EXPECT_FALSE(saved.grouped);

  // The scope list: a profile's tab by its storage identity, the overview.
  choose(1, 3);
  // Row 0 is the overview, so row 3 is the profile at index 2.
  EXPECT_EQ(s.ws->dashboard->key, profiles::storage_identity(s.ws->profiles[2]));
  choose(1, 0);
  EXPECT_FALSE(s.ws->dashboard->key);

  // "打开" selects; "关闭连接" on the selected one drops its browser and shows the dashboard.
  choose(5, 0, s.id(3));
  EXPECT_EQ(s.ws->selection, s.id(3));
  // Two browsers, so that closing one shows the other is kept.
  s.add_browser(3, "browser-3");
  s.add_browser(1, "browser-1");
  s.settle();
  EXPECT_TRUE(s.shown("browser-3"));
  choose(5, 3, s.id(3));
  EXPECT_FALSE(s.ws->selection);
  ASSERT_EQ(s.ws->browsers.size(), 1u);
  EXPECT_EQ(s.ws->browsers[0].id, s.id(1));
  EXPECT_TRUE(s.shown("dash-body"));
  // Closing one that is not selected keeps the selection.
  s.ws->selection = s.id(0);
  choose(5, 3, s.id(1));
  EXPECT_EQ(s.ws->selection, s.id(0));
  EXPECT_TRUE(s.ws->browsers.empty());
  // A connection that is gone: nothing.
  choose(5, 0, 999);
  EXPECT_EQ(s.ws->selection, s.id(0));
}

TEST(Popups, AChoiceWhileLoadingOrSavingOnlyCloses) {
  Shell s;
  // Two rounds, the first with just loading set and the second with just saving, so each flag has
  // to block the choices by itself.
  for (bool loading : {true, false}) {
    s.ws->loading = loading;
    s.ws->saving = !loading;
    for (std::uint8_t kind : {0, 1, 2, 3, 5}) {
      open_popup(s, kind, s.id(0));
      // Calls the handler directly with row 1. In an idle workspace that row would sort by name,
      // pick the first profile's tab or turn the theme light.
      ui::update(*s.ws, [&](Workspace& w) { menus::on_connection_menu(w, w.popup->request, 1, &s.window); });
      EXPECT_FALSE(s.ws->popup) << int(kind);
    }
    // The values a new Shell starts with, so any choice that got through shows up here.
    EXPECT_EQ(s.ws->state.sort, state::SortMode::Manual);
    EXPECT_FALSE(s.ws->state.light_theme);
    EXPECT_FALSE(s.ws->state.grouped);
    EXPECT_FALSE(s.ws->dashboard->key);
  }
  // The flags were set by hand, with no load or save behind them to clear them again.
  s.ws->loading = s.ws->saving = false;
}

TEST(Popups, OverflowOpensTheScopeListAtTheClick) {
  Shell s;
  s.resize_to(840);
  auto* overflow = s.find<components::IconButtonWidget>("dashboard-overflow");
  ASSERT_TRUE(overflow && overflow->isVisibleTo(s.view));
  QTest::mouseClick(overflow, Qt::LeftButton, {}, QPoint(3, 4));
  QApplication::processEvents();
  ASSERT_TRUE(s.ws->popup);
  EXPECT_EQ(s.ws->popup->request.kind, 1);
  // The view fills the window without margins, so window coordinates are also the popup's.
  const QPoint at = overflow->mapTo(&s.window, QPoint(3, 4));
  EXPECT_FLOAT_EQ(s.ws->popup->x, at.x());
  EXPECT_FLOAT_EQ(s.ws->popup->y, at.y());
  // The overview and all five profiles, though the strip has room for just two of them at 840: the
  // list offers the visible tabs as well as the hidden ones.
  EXPECT_EQ(labels(*s.ws).size(), 6u);
}

}  // namespace
}  // namespace orvo::shell
