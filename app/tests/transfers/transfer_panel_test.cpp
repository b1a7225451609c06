// The transfer panel on the offscreen platform over a list whose states the
// test sets: texts per outcome, the bar, which button each row shows, the
// header's counts, and the buttons clicked with QTest.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QLabel>
#include <QTest>
#include <QWheelEvent>

#include "components/fitted_label.h"
#include "framework/list_view.h"
#include "support/qt_app.h"
#include "transfers/panel.h"

namespace orvo::transfers {
namespace {

using namespace std::chrono_literals;
using Code = TransferOutcome::Code;
constexpr std::uint64_t kMiB = 1u << 20;

// The failure text is optional because only a Failed outcome puts it in the status line; the other
// codes leave it empty.
TransferOutcome outcome_of(Code c, std::string failure = {}) { return {c, std::move(failure)}; }

TEST(TransferPanelText, StatusLinePerOutcome) {
  struct Case {
    TransferKind kind;
    TransferOutcome outcome;
    std::uint64_t done, total;
    double speed;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto up = TransferKind::Upload, down = TransferKind::Download, move = TransferKind::Move;
  // Sizes step by 1024, so 1536 reads "1.5 KB". A rate loses its fraction: 1023.9 gives "1023
  // B/s", and 0.99 comes to zero whole bytes, so no rate is shown. With 0 bytes done even a rate
  // of 2.5 MiB/s is left off. A Done row shows the total alone, which is why 5 of 3 MiB still
  // reads "3.0 MB".
  const Case cases[] = {
      {up, outcome_of(Code::Queued), 0, 10, 0, "排队中"},
      {up, outcome_of(Code::Running), 1536, 3 * kMiB, 1023.9, "1.5 KB / 3.0 MB · 1023 B/s"},
      // No rate until one is measured, and never "0 B/s" beside bytes sent.
      {up, outcome_of(Code::Running), 72 * kMiB, 500 * kMiB, 0, "72.0 MB / 500.0 MB"},
      {down, outcome_of(Code::Running), 1023, 1024, nan, "1023 B / 1.0 KB"},
      {down, outcome_of(Code::Running), 1023, 1024, 0.99, "1023 B / 1.0 KB"},
      {up, outcome_of(Code::Running), 0, 0, -5.0, "0 B / 0 B"},
      {up, outcome_of(Code::Running), 0, 1, 2.5 * kMiB, "0 B / 1 B"},
      {down, outcome_of(Code::Done), 5, 3 * kMiB, 0, "完成 · 3.0 MB"},
      // What failed, and why in Chinese with the cause kept as the detail.
      {up, TransferOutcome::failed(CoreError("PutObject", CoreError("denied", ErrorKind::AccessDenied))), 0, 1, 0,
       "上传失败：没有权限（denied）"},
      {down, TransferOutcome::failed(CoreError("GetObject", CoreError("gone", ErrorKind::NotFound))), 0, 1, 0,
       "下载失败：不存在（gone）"},
      // A move's failure is a sentence already: not said twice.
      {move, TransferOutcome::failed(CoreError("重命名失败：目标已存在")), 0, 1, 0, "重命名失败：目标已存在"},
      {up, outcome_of(Code::Failed, "no such bucket"), 0, 1, 0, "失败：no such bucket"},
      {down, outcome_of(Code::Cancelled), 0, 1, 0, "已取消"},
      {move, outcome_of(Code::Cancelled), 0, 1, 0, "已取消"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line(c.kind, c.outcome, c.done, c.total, c.speed), c.text) << c.text;

  struct Speed {
    double speed;
    std::uint64_t bytes;
  };
  // Converting a double that a 64-bit integer can't hold is undefined in C++, so the ends are
  // pinned here: NaN, negatives and minus infinity give 0, while 1e30 and infinity stop at the
  // largest value.
  const Speed speeds[] = {{1023.9, 1023}, {0.99, 0}, {nan, 0}, {-1.0, 0}, {-std::numeric_limits<double>::infinity(), 0},
                          {1e30, std::numeric_limits<std::uint64_t>::max()},
                          {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& s : speeds) EXPECT_EQ(speed_bytes(s.speed), s.bytes) << s.speed;
}

TEST(TransferPanelText, ProgressFraction) {
  struct Case {
    Code code;
    std::uint64_t done, total;
    float fraction;
  };
  // A total of 0 must not be divided by: it gives an empty bar, or a full one once Done. More
  // bytes than the total (9 of 4) stops at 1, and a failed or cancelled job keeps the share it
  // reached, 3 of 4 being 0.75.
  const Case cases[] = {
      {Code::Queued, 0, 0, 0.0f},  {Code::Running, 5, 0, 0.0f}, {Code::Done, 0, 0, 1.0f},
      {Code::Failed, 0, 0, 0.0f},  {Code::Running, 1, 4, 0.25f}, {Code::Running, 9, 4, 1.0f},
      {Code::Failed, 2, 4, 0.5f},  {Code::Cancelled, 3, 4, 0.75f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(progress_fraction(outcome_of(c.code), c.done, c.total), c.fraction)
        << static_cast<int>(c.code) << " " << c.done << "/" << c.total;
  }
}

// Holds one list and one panel over it. Tests push jobs with add(), build the panel once with
// show(), then find rows and buttons by object name. Jobs may be added before or after show().
struct PanelFixture : ::testing::Test {
  // The application has to exist before a widget is made. revealer() hands back a replaceable
  // function, so a reveal click records its path here and opens nothing.
  PanelFixture() {
    test::qt_app();
    revealer() = [this](const std::filesystem::path& p) { revealed.push_back(p); };
  }
  // The panel goes first, while the list and the timers it works with are still alive; deleting
  // null is fine when a test never called show(). The recording function captures this fixture, so
  // it is replaced before the fixture is gone.
  ~PanelFixture() override {
    delete panel;
    revealer() = [](const std::filesystem::path&) {};
  }
  // Time moves only through advance(), so a test decides exactly which changes come before a
  // refresh tick and which after.
  ui::ScopedManualTimers timers;
  ui::Handle<Transfers> list = std::make_shared<Transfers>();
  std::vector<std::filesystem::path> revealed;
  TransferPanel* panel = nullptr;

  // Ids follow the order of the calls, starting at 1, and tests look rows up by that number. The
  // returned state is shared with the job, so a test can change an outcome later, as a transfer
  // would.
  std::shared_ptr<TransferState> add(TransferKind kind, Code code, std::string name,
                                     std::optional<std::filesystem::path> local = std::nullopt,
                                     std::uint64_t total = 100) {
    auto state = std::make_shared<TransferState>(total);
    state->set_outcome(outcome_of(code, code == Code::Failed ? "denied" : ""));
    ui::update(*list, [&](Transfers& l) {
      l.push(kind, std::move(name), {}, std::move(local),
             kind == TransferKind::Move ? std::optional(std::pair<std::string, std::string>("a/", "b/")) : std::nullopt,
             state);
      spawn_task(l);
      l.notify();
    });
    return state;
  }
  // Call it once per test: a second call would lose the first panel. Pending events are run so
  // that layout is finished before rows are looked up.
  void show(int width = 600, int height = 400) {
    panel = new TransferPanel(list);
    panel->resize(width, height);
    panel->show();
    QCoreApplication::processEvents();
  }
  // Null when the row has no widget, either because its job was cleared or because it is scrolled
  // out of view.
  QWidget* row(std::uint64_t id) const { return panel->findChild<QWidget*>(QString("transfer:%1").arg(id)); }
  QString status(std::uint64_t id) const {
    auto* r = row(id);
    if (!r) return "<no row>";
    // Returns on the first pass: the status has to be the first QLabel found in the row.
    for (auto* l : r->findChildren<QLabel*>()) return l->text();
    return "<no status>";
  }
  // A missing widget ends only this helper, as ASSERT returns from the function it stands in; the
  // calling test goes on with the failure recorded.
  void click(const QString& id) {
    auto* w = panel->findChild<QWidget*>(id);
    ASSERT_TRUE(w) << id.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
};

TEST_F(PanelFixture, HeaderCountsAndTheButtonsOfEachRow) {
  show();
  EXPECT_EQ(panel->title(), "传输 · 0 项进行中 · 0 项上传");
  EXPECT_TRUE(panel->findChild<QWidget*>("cancel-all"));
  EXPECT_TRUE(panel->findChild<QWidget*>("clear-finished"));
  EXPECT_EQ(panel->row_widgets(), 0u);

  struct Case {
    TransferKind kind;
    Code code;
    bool local;
    RowButton button;
  };
  const Case cases[] = {
      {TransferKind::Upload, Code::Queued, false, RowButton::Cancel},
      {TransferKind::Upload, Code::Running, false, RowButton::Cancel},
      {TransferKind::Upload, Code::Done, false, RowButton::None},
      {TransferKind::Upload, Code::Failed, false, RowButton::None},
      {TransferKind::Download, Code::Done, true, RowButton::Reveal},
      {TransferKind::Download, Code::Running, true, RowButton::Cancel},
      {TransferKind::Download, Code::Failed, true, RowButton::None},
      {TransferKind::Download, Code::Cancelled, true, RowButton::None},
      {TransferKind::Move, Code::Done, false, RowButton::None},
  };
  for (const auto& c : cases) {
    add(c.kind, c.code, "f.txt", c.local ? std::optional<std::filesystem::path>("/tmp/f.txt") : std::nullopt);
  }
  // Queued counts as in progress, so rows 1, 2 and 6 make 3. The upload count takes every upload
  // whatever its outcome: rows 1 to 4.
  EXPECT_EQ(panel->title(), "传输 · 3 项进行中 · 4 项上传");
  // All nine rows need widgets for this loop: the 364 px below the header hold 8.3 rows of 44 px,
  // and the cut ninth is built too.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::uint64_t id = i + 1;
    QWidget* r = row(id);
    ASSERT_TRUE(r) << id;
    const bool cancel = r->findChild<QWidget*>(QString("cancel:%1").arg(id));
    // Reveal buttons carry no id in their name, so they are told apart only by searching inside
    // the row.
    const bool reveal = r->findChild<QWidget*>("reveal");
    EXPECT_EQ(cancel, cases[i].button == RowButton::Cancel) << id;
    EXPECT_EQ(reveal, cases[i].button == RowButton::Reveal) << id;
    EXPECT_TRUE(r->findChild<QWidget*>("label")) << id;
  }
  EXPECT_EQ(status(3), "完成 · 100 B");
  EXPECT_EQ(status(4), "失败：denied");

  // Three finished uploads and one running download.
  auto three = std::make_shared<Transfers>();
  for (int i = 0; i < 3; ++i) {
    auto s = std::make_shared<TransferState>();
    s->set_outcome(TransferOutcome::done());
    three->push(TransferKind::Upload, "u", {}, std::nullopt, std::nullopt, s);
  }
  auto running = std::make_shared<TransferState>();
  running->set_outcome(TransferOutcome::running());
  three->push(TransferKind::Download, "d", {}, "/tmp/d", std::nullopt, running);
  EXPECT_EQ(title_text(three->jobs()), "传输 · 1 项进行中 · 3 项上传");
}

TEST_F(PanelFixture, CancelClearAndRevealClicks) {
  auto queued = add(TransferKind::Upload, Code::Queued, "q.bin");
  auto running = add(TransferKind::Upload, Code::Running, "r.bin");
  auto done = add(TransferKind::Download, Code::Done, "d.bin", "/home/u/Downloads/d.bin");
  auto failed = add(TransferKind::Upload, Code::Failed, "x.bin");
  show();
  click("cancel:2");
  // The click only raises a flag. No transfer is running here to act on it, so job 2 stays Running
  // to the end of the test.
  EXPECT_TRUE(running->cancel.load());
  EXPECT_FALSE(queued->cancel.load());

  click("reveal");
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{"/home/u/Downloads/d.bin"});

  // Cancel all: finished rows keep what they show.
  const QString done_text = status(3), failed_text = status(4);
  click("cancel-all");
  for (auto& s : {queued, running, done, failed}) EXPECT_TRUE(s->cancel.load());
  EXPECT_EQ(done->outcome(), TransferOutcome::done());
  EXPECT_EQ(status(3), done_text);
  EXPECT_EQ(status(4), failed_text);
  EXPECT_TRUE(row(3)->findChild<QWidget*>("reveal"));

  // Finished after the last tick: kept until a tick has handled it.
  timers.advance(kRefreshInterval);
  // Jobs 3 and 4 had ended before the tick and can be cleared; job 1 ends only now, so it stays
  // beside the running job 2.
  queued->set_outcome(TransferOutcome::cancelled());
  click("clear-finished");
  std::vector<std::uint64_t> ids;
  for (const auto& j : list->jobs()) ids.push_back(j.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(row(3));
  EXPECT_TRUE(row(1));
  // The clear redraws the rows, so the new state shows although no tick has run since.
  EXPECT_EQ(status(1), "已取消");
  timers.advance(kRefreshInterval);
  click("clear-finished");
  ASSERT_EQ(list->jobs().size(), 1u);
  EXPECT_EQ(list->jobs()[0].id, 2u);
  EXPECT_EQ(panel->title(), "传输 · 1 项进行中 · 1 项上传");

  // The list goes: the panel's buttons do nothing.
  QWidget* cancel_all = panel->findChild<QWidget*>("cancel-all");
  QWidget* cancel_two = panel->findChild<QWidget*>("cancel:2");
  ASSERT_TRUE(cancel_two);
  // Earlier clicks left the flag raised. It is lowered so that a click still reaching the job
  // would show, and `running` keeps the state readable after the list is gone.
  running->cancel.store(false);
  list.reset();
  QTest::mouseClick(cancel_all, Qt::LeftButton, {}, cancel_all->rect().center());
  QTest::mouseClick(cancel_two, Qt::LeftButton, {}, cancel_two->rect().center());
  click("clear-finished");
  EXPECT_FALSE(running->cancel.load());
}

TEST_F(PanelFixture, OnlyRowsInViewExistAndTheScrollSurvivesRedraws) {
  for (int i = 0; i < 1000; ++i) add(TransferKind::Upload, Code::Queued, "f" + std::to_string(i));
  show(600, 200);
  // 164 px below the header over 44 px rows, the last one cut.
  EXPECT_EQ(panel->row_widgets(), 4u);
  EXPECT_TRUE(row(1));
  // 440 px is exactly ten rows of 44, so rows 1 to 10 leave and row 11 lands at the top edge.
  QWheelEvent wheel(QPointF(10, 10), panel->list_view()->mapToGlobal(QPointF(10, 10)), QPoint(0, -440), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(panel->list_view(), &wheel);
  EXPECT_FALSE(row(1));
  EXPECT_TRUE(row(11));
  EXPECT_EQ(panel->row_widgets(), 4u);
  timers.advance(kRefreshInterval);
  ui::update(*list, [](Transfers& l) { l.notify(); });
  // The index counts from 0, so item 10 is the row with id 11. Neither the tick nor the notify may
  // send the list back to the top.
  EXPECT_EQ(list->list_state()->scroll_top().item_ix, 10u);
  EXPECT_TRUE(row(11));
  EXPECT_EQ(row(11)->geometry(), QRect(0, 0, 600, 44));
}

TEST_F(PanelFixture, ALongNameIsShortenedAndOffersItsFullText) {
  // 236 characters, far more than a 400 px panel can show.
  const std::string long_name = "a/very/long/folder/" + std::string(200, 'x') + "/final-report.pdf";
  add(TransferKind::Upload, Code::Queued, long_name);
  add(TransferKind::Upload, Code::Queued, "short.txt");
  show(400, 200);
  auto label = [&](std::uint64_t id) { return row(id)->findChild<components::FittedLabel*>("label"); };
  ASSERT_TRUE(label(1));
  QCoreApplication::processEvents();
  EXPECT_TRUE(*label(1)->truncated());
  EXPECT_FALSE(*label(2)->truncated());
  // The cut falls inside the name: the leading folders and the extension both stay readable around
  // the ellipsis.
  const std::string shown = label(1)->text()->fitted_text();
  EXPECT_NE(shown.find("…"), std::string::npos);
  EXPECT_TRUE(shown.starts_with("a/very/")) << shown;
  EXPECT_TRUE(shown.ends_with(".pdf")) << shown;
  // The label keeps the whole name apart from the fitted one.
  EXPECT_EQ(label(1)->text()->text(), long_name);
}

}  // namespace
}  // namespace orvo::transfers
