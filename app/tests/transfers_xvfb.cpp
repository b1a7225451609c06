// The transfer panel in a real window on a real X server, over a list whose
// jobs run against moto: QTest clicks cancel on a running upload, cancel
// all, clear finished before and after a refresh tick, and reveal on a
// finished download (a stand-in file manager on the session bus receives
// the file's URI); hovering a shortened name shows it whole; a screen
// reader reads each row's state, progress and buttons over the
// accessibility bus. Screens in both palettes go to
// build/ui-screens/transfers/ for a person to look at.

#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "components/fitted_label.h"
#include "components/tooltip.h"
#include "framework/timers.h"
#include "support/fault_proxy.h"
#include "support/file_manager_fake.h"
#include "support/objects_namespace.h"
#include "support/qt_app.h"
#include "support/s3_server.h"
#include "support/shell_window.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "theme/theme.h"
#include "transfer/transfer_support.h"
#include "transfers/panel.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/build_tree.h"

namespace orvo::transfers {
namespace {

using namespace std::chrono_literals;
using Fault = test::FaultProxy::Fault;
using Code = TransferOutcome::Code;
namespace fs = std::filesystem;

using test::write_file;

struct PanelWindow {
  ui::ScopedManualTimers timers;
  ui::Handle<Transfers> list = std::make_shared<Transfers>();
  QWidget window;
  TransferPanel* panel = nullptr;

  PanelWindow() {
    window.setWindowTitle("transfers");
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(0, 0, 0, 0);
    panel = new TransferPanel(list, &window);
    box->addWidget(panel);
    window.resize(560, 340);
    window.show();
  }
  QWidget* find(const QString& id) const { return panel->findChild<QWidget*>(id); }
  QWidget* row(std::uint64_t id) const { return find(QString("transfer:%1").arg(id)); }
  const TransferJob* job(std::uint64_t id) const {
    for (const auto& j : list->jobs()) {
      if (j.id == id) return &j;
    }
    return nullptr;
  }
  bool outcome_is(std::uint64_t id, Code code) const {
    const auto* j = job(id);
    return j && j->state->outcome().code == code;
  }
  void tick() {
    timers.advance(kRefreshInterval);
    QTest::qWait(20);
  }
  void click(QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QTest::qWait(20);
  }
  void screens(const std::string& name) {
    for (bool light : {false, true}) {
      theme::set_light_theme(light);
      ui::update(*list, [](Transfers& l) { l.notify(); });
      QTest::qWait(60);
      test::save_screen(&window, "transfers", name + (light ? "-light" : "-dark"));
    }
    theme::set_light_theme(false);
    ui::update(*list, [](Transfers& l) { l.notify(); });
  }
};

TEST(TransfersXvfb, CancelClearRevealAndTheShortenedName) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QFont font(test::fixed_test_font());
  font.setPixelSize(13);
  QApplication::setFont(font);
  test::FakeFileManager file_manager;
  ASSERT_EQ(file_manager.start(), "");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;

  const auto& s3 = test::moto();
  const std::string bucket = test::fresh_bucket(s3);
  test::FaultProxy proxy(s3.host);
  const auto direct = test::client_for(s3, bucket);
  const auto ns = test::namespace_for(direct);
  const auto held_ns = test::namespace_for(test::client_for(s3, bucket, test::fast_policy(), false, proxy.endpoint()));
  const fs::path local = test::fresh_dir("local");
  const fs::path downloads = test::fresh_dir("Downloads");

  PanelWindow w;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
  w.screens("empty");
  EXPECT_EQ(w.panel->title(), "传输 · 0 项进行中 · 0 项上传");

  // A running upload, its second piece held at the proxy, cancelled from
  // its row: enough pieces that the upload waits for that one before it
  // sends its last.
  write_file(local / "held.bin", test::pattern(56u << 20));
  proxy.push(Fault::None, 1, "PUT");
  proxy.push(Fault::Held, 1, "PUT");
  w.list->upload(held_ns, {local / "held.bin"}, "up/");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.outcome_is(1, Code::Running) && proxy.count("PUT") >= 2; }, 30000));
  w.tick();
  EXPECT_EQ(w.panel->title(), "传输 · 1 项进行中 · 1 项上传");
  w.click(w.find("cancel:1"));
  EXPECT_TRUE(w.job(1)->state->cancel.load());
  proxy.release_held();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.outcome_is(1, Code::Cancelled); }, 30000))
      << static_cast<int>(w.job(1)->state->outcome().code) << w.job(1)->state->outcome().failure << " PUTs "
      << proxy.count("PUT");
  w.tick();
  EXPECT_FALSE(w.find("cancel:1"));
  EXPECT_EQ(test::read_object(direct, "up/held.bin"), "<missing>");

  // A finished download: its row reveals the file in the file manager.
  test::put_object(direct, "docs/report.txt", "quarterly");
  Entry entry;
  entry.name = "report.txt";
  entry.path = "docs/report.txt";
  entry.size = 9;
  w.list->download(ns, {entry}, downloads);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.outcome_is(2, Code::Done); }, 30000));
  w.tick();
  QWidget* reveal = w.row(2) ? w.row(2)->findChild<QWidget*>("reveal") : nullptr;
  w.click(reveal);
  ASSERT_TRUE(file_manager.wait_for(1));
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file://" + (downloads / "report.txt").string()});
  EXPECT_EQ(test::file_text(downloads / "report.txt"), "quarterly");

  // Clear finished: a row that ended after the last tick stays until one
  // has handled it.
  write_file(local / "small.txt", "small");
  w.list->upload(ns, {local / "small.txt"}, "");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.outcome_is(3, Code::Done); }, 30000));
  w.click(w.find("clear-finished"));
  EXPECT_FALSE(w.row(1));
  EXPECT_FALSE(w.row(2));
  EXPECT_TRUE(w.row(3));
  w.tick();
  w.click(w.find("clear-finished"));
  EXPECT_FALSE(w.row(3));
  EXPECT_TRUE(w.list->jobs().empty());

  // Cancel all stops a held upload.
  proxy.clear_seen();
  proxy.push(Fault::None, 1, "PUT");
  proxy.push(Fault::Held, 1, "PUT");
  w.list->upload(held_ns, {local / "held.bin"}, "again/");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.outcome_is(4, Code::Running) && proxy.count("PUT") >= 2; }, 30000));
  w.tick();
  w.click(w.find("cancel-all"));
  proxy.release_held();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.outcome_is(4, Code::Cancelled); }, 30000));
  w.tick();
  w.click(w.find("clear-finished"));
  EXPECT_TRUE(w.list->jobs().empty());

  // A row in every outcome, one of them with a name too long for its row.
  const std::string long_name =
      "季度报告/2026/十二月/" + std::string(60, 'x') + "/final-summary-of-the-year.pdf";
  write_file(local / "long" / long_name, "pdf");
  w.list->upload(ns, {local / "long" / "季度报告"}, "");
  const auto add = [&](TransferKind kind, Code code, std::string name, std::uint64_t done, std::uint64_t total,
                       std::string failure = {}, std::optional<fs::path> path = std::nullopt) {
    auto state = std::make_shared<TransferState>(total);
    state->bytes_done.store(done);
    state->set_outcome({code, std::move(failure)});
    if (code == Code::Cancelled) state->set_current_item("stopped by the user");
    ui::update(*w.list, [&](Transfers& l) {
      l.push(kind, std::move(name), {}, std::move(path), std::nullopt, state);
      l.notify();
    });
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.outcome_is(5, Code::Done); }, 30000));
  // Listed, then deleted by someone else before the download.
  Entry gone;
  gone.name = "archive.zip";
  gone.path = "docs/archive.zip";
  gone.size = 1000;
  w.list->download(ns, {gone}, downloads);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.outcome_is(6, Code::Failed); }, 30000));
  add(TransferKind::Upload, Code::Queued, "photos/beach.jpg", 0, 2400000);
  add(TransferKind::Upload, Code::Running, "videos/clip.mp4", 1536, 3u << 20);
  add(TransferKind::Download, Code::Cancelled, "notes.md", 40, 100);
  add(TransferKind::Download, Code::Done, "report.txt", 9, 9, {}, downloads / "report.txt");
  w.tick();
  ASSERT_TRUE(w.row(5));
  auto* label = w.row(5)->findChild<components::FittedLabel*>("label");
  ASSERT_TRUE(label);
  EXPECT_TRUE(*label->truncated());
  QTest::mouseMove(label, QPoint(10, 5));
  QHelpEvent help(QEvent::ToolTip, QPoint(10, 5), label->mapToGlobal(QPoint(10, 5)));
  QCoreApplication::sendEvent(label, &help);
  QTest::qWait(100);
  auto* tip = w.window.findChild<components::Tooltip*>();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text(), QString::fromStdString(long_name));
  EXPECT_TRUE(tip->isVisible());
  // The tooltip is a window of its own: the screen holds both.
  const QRect area = w.window.frameGeometry().united(tip->frameGeometry());
  EXPECT_TRUE(w.window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                  .save(QString::fromStdString(
                      (orvo::test::binary_dir() / "ui-screens" / "transfers" / "hover-long-name.png").string())));
  QTest::mouseMove(w.find("cancel-all"));
  QTest::qWait(50);
  w.screens("every-outcome");

  // What a screen reader reads of each row: its name, its state as the
  // description, a progress value, and the row's button with its action.
  const test::AtspiTree tree = test::read_atspi_tree();
  ASSERT_EQ(tree.error, "");
  const auto lists = tree.all(
      [](const QJsonObject& n) { return n["name"].toString() == "transfers" && n["role"].toString() == "list"; });
  ASSERT_EQ(lists.size(), 1u);
  std::map<QString, QJsonObject> rows;
  for (const auto& r : lists[0]["children"].toArray()) {
    const QJsonObject o = r.toObject();
    if (o["role"].toString() == "list item") rows[o["name"].toString()] = o;
  }
  struct Expected {
    QString name, description;
    double percent;
    QString button;  // the button's name, "" for none
  };
  const Expected expected[] = {
      {"photos/beach.jpg", "排队中", 0, "取消"},
      {"videos/clip.mp4", "1.5 KB / 3.0 MB", 0, "取消"},
      {"archive.zip", "下载失败：对象已不存在（NoSuchKey）", 0, ""},
      {"notes.md", "已取消", 40, ""},
      {"report.txt", "完成 · 9 B", 100, "显示所在位置"},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(rows.contains(e.name)) << e.name.toStdString();
    const QJsonObject& row = rows[e.name];
    EXPECT_EQ(row["description"].toString(), e.description) << e.name.toStdString();
    const QJsonObject bar = test::first_child(row, "progress bar");
    EXPECT_EQ(bar["name"].toString(), "进度") << e.name.toStdString();
    EXPECT_NEAR(bar["value"].toDouble(-1), e.percent, 0.1) << e.name.toStdString();
    EXPECT_EQ(bar["maximum"].toDouble(), 100) << e.name.toStdString();
    const QJsonObject button = test::first_child(row, "push button");
    EXPECT_EQ(button["name"].toString(), e.button) << e.name.toStdString();
    if (!e.button.isEmpty()) {
      EXPECT_TRUE(test::strings(button["actions"]).contains("Press")) << e.name.toStdString();
    }
  }
}

}  // namespace
}  // namespace orvo::transfers
