// The transfer list through the real engine on moto: rows, ids and the
// running limit, the events a refresh tick emits, a list that went before
// its start task answered, and speed sampling on the fake clock.

#include <gtest/gtest.h>

#include <algorithm>

#include <QTest>

#include <fmt/format.h>

#include "log/log.h"
#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "transfer/move.h"
#include "transfers/panel.h"
#include "transfer/transfer_support.h"
#include "transfers/transfers.h"
#include "transfer/upload.h"

namespace orvo::transfers {
namespace {

using namespace std::chrono_literals;
using test::write_file;
using Fault = test::FaultProxy::Fault;
using Code = TransferOutcome::Code;
namespace fs = std::filesystem;

// The records the program's log would get.
struct LogRecorder {
  // One entry per record, as "target: text", so a test can match the target and the message with a
  // single prefix.
  std::vector<std::string> lines;
  LogRecorder() {
    // The sink holds a pointer to this object, so a recorder has to stay where it was built.
    // Records below Warn are filtered out.
    log::install([this](const log::Record& r) { lines.push_back(fmt::format("{}: {}", r.target, r.text)); },
                 log::LevelFilter::Warn);
  }
  // Takes the sink out again before `lines` goes, since a later record would otherwise be written
  // into a destroyed vector.
  ~LogRecorder() { log::install(nullptr, log::LevelFilter::Off); }
};

// A list on a fake clock, with its events recorded. The order of the members matters: the manual
// timers exist before the list and outlive the fixture's handle to it, and `events` is declared
// before `sub`, so the callback never sees a vector that is already gone.
struct ListFixture : test::BucketFixture {
  ListFixture() { test::qt_app(); }
  ui::ScopedManualTimers timers;
  ui::Handle<Transfers> list = std::make_shared<Transfers>();
  std::vector<TransferEvent> events;
  ui::Subscription sub = list->subscribe([this](const TransferEvent& e) { events.push_back(e); });

  // The direct route to the bucket, past the fault proxy. Tests that want held or refused requests
  // build their namespace from `proxied` instead.
  objects::Namespace ns() const { return test::namespace_for(direct); }
  // Runs the UI thread until `done`, without a refresh tick.
  static bool settle(const std::function<bool()>& done, int ms = 60000) { return QTest::qWaitFor(done, ms); }
  // Runs the UI thread and the refresh ticks until `done`.
  bool drive(const std::function<bool()>& done, int ms = 60000) {
    // Each poll moves the fake clock one interval before it asks `done`, so the number of ticks
    // depends on how long the work takes. Tests that assert what a single tick does therefore use
    // settle() and advance the clock themselves.
    return QTest::qWaitFor(
        [&] {
          timers.advance(kRefreshInterval);
          return done();
        },
        ms);
  }
  // True for an empty list as well. Rows appear some time after upload() or download() returns, so
  // callers check the number of jobs first.
  bool all_final() const {
    for (const auto& j : list->jobs()) {
      if (!j.state->outcome().is_final()) return false;
    }
    return true;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& j : list->jobs()) out.push_back(*j.name);
    return out;
  }
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    for (const auto& j : list->jobs()) out.push_back(j.id);
    return out;
  }
  // A folder move as the browser starts one: the row, then its job.
  std::uint64_t start_move(const objects::Namespace& n, const std::string& from, const std::string& to,
                           bool cancel_first = false) {
    // The row and the job share this one state: the job writes its progress and outcome there, and
    // the list reads them at its ticks.
    auto state = std::make_shared<TransferState>(0);
    // Set before the job is started, so the move is already cancelled when it first gets to run
    // and the outcome doesn't depend on timing.
    if (cancel_first) state->cancel.store(true);
    const auto id = list->push(TransferKind::Move, "重命名 " + from, {}, std::nullopt, std::pair(from, to), state);
    // The job gets its own copy of the state and the limit and does not capture the list.
    test::start_job([state, l = list->limit(), n, from, to] { return move_between(state, l, n, from, to); });
    spawn_task(*list);
    return id;
  }
};

TEST_F(ListFixture, FolderUploadAndDownloadAddOneRowPerFileInOrder) {
  const fs::path local = test::fresh_dir("pick");
  write_file(local / "photos" / "a.jpg", "jpeg bytes");
  write_file(local / "photos" / "trip" / "b.png", "png");
  write_file(local / "photos" / "trip" / "c.txt", "");
  write_file(local / "notes.md", "# notes");
  const std::vector<fs::path> picked{local / "notes.md", local / "photos"};
  // The expected order comes from the same collector that plans an upload, so the test doesn't
  // assume how a folder is walked.
  std::vector<std::string> expected;
  for (const auto& item : collect_upload_items(picked, "in/")) expected.push_back(item.key);
  ASSERT_EQ(expected.size(), 4u);

  list->upload(ns(), picked, "in/");
  // Waiting for `refreshing()` to turn false as well means that the tick that handled the last row
  // has run.
  ASSERT_TRUE(drive([&] { return list->jobs().size() == 4 && all_final() && !list->refreshing(); }));
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  for (const auto& j : list->jobs()) {
    EXPECT_EQ(j.state->outcome(), TransferOutcome::done()) << *j.name;
    EXPECT_EQ(j.kind, TransferKind::Upload);
    // An upload's name is its whole key, so its folder follows from the name. A download's name,
    // further down, is just the file name.
    EXPECT_EQ(j.folder, parent_prefix(*j.name));
    EXPECT_FALSE(j.local_path);
  }
  EXPECT_EQ(body("in/photos/trip/b.png"), "png");
  EXPECT_EQ(body("in/notes.md"), "# notes");
  // notes.md was picked before the folder, so it is row 0.
  EXPECT_EQ(list->jobs()[0].icon_kind, file_icon::IconKind::Document);

  // The folder comes back: ids go on from the list's counter.
  const fs::path downloads = test::fresh_dir("Downloads");
  // A folder entry as a listing gives it: the path ends in a slash and `is_dir` is set. The
  // download expands it into one row for each of the three files below it.
  Entry folder;
  folder.name = "photos";
  folder.path = "in/photos/";
  folder.is_dir = true;
  list->download(ns(), {folder}, downloads);
  ASSERT_TRUE(drive([&] { return list->jobs().size() == 7 && all_final() && !list->refreshing(); }));
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  // Collected without regard to order: the three rows are checked as a set, with their positions
  // left open.
  std::multiset<std::string> downloaded;
  for (std::size_t i = 4; i < 7; ++i) {
    const auto& j = list->jobs()[i];
    EXPECT_EQ(j.kind, TransferKind::Download);
    ASSERT_TRUE(j.local_path);
    EXPECT_EQ(*j.name, j.local_path->filename().string());
    EXPECT_EQ(j.state->outcome(), TransferOutcome::done()) << *j.name;
    downloaded.insert(*j.name);
  }
  EXPECT_EQ(downloaded, (std::multiset<std::string>{"a.jpg", "b.png", "c.txt"}));
  EXPECT_EQ(test::file_text(downloads / "photos" / "trip" / "b.png"), "png");

  // Cleared rows take no id with them.
  list->clear_finished();
  // Every row was final, so clearing leaves none. The next upload still gets id 8, which shows
  // that the counter is neither reset nor derived from the number of rows.
  EXPECT_TRUE(list->jobs().empty());
  list->upload(ns(), {local / "notes.md"}, "");
  ASSERT_TRUE(drive([&] { return list->jobs().size() == 1 && all_final(); }));
  EXPECT_EQ(ids(), std::vector<std::uint64_t>{8});
}

TEST_F(ListFixture, TheSeventhJobWaitsForOneOfSixWhileAnotherListRuns) {
  const fs::path local = test::fresh_dir("seven");
  std::vector<fs::path> picked;
  for (int i = 0; i < 7; ++i) {
    picked.push_back(local / fmt::format("f{}.bin", i));
    // The index seeds the content, so the seventh object can be told from the others when it is
    // read back.
    write_file(picked.back(), test::pattern(1000, i));
  }
  // Exactly six PUTs are held, one for each running slot. The seventh finds no fault left in the
  // queue and goes through once a slot is free.
  proxy.push(Fault::Held, 6, "PUT");
  list->upload(test::namespace_for(proxied), picked, "");
  ASSERT_TRUE(settle([&] { return list->jobs().size() == 7; }));
  // Six requests at the proxy prove that six jobs hold their slots, so the counts below don't race
  // with the start of the jobs.
  ASSERT_TRUE(proxy.wait_seen("PUT", 6));
  auto count = [&](Code c) {
    return std::count_if(list->jobs().begin(), list->jobs().end(),
                         [&](const TransferJob& j) { return j.state->outcome().code == c; });
  };
  EXPECT_EQ(count(Code::Running), 6);
  EXPECT_EQ(count(Code::Queued), 1);

  // Another browser's list has its own six.
  auto other = std::make_shared<Transfers>();
  // Sent by the direct route, so the held requests can't stop it. It finishes while the first list
  // is full, which it could not do if the two shared one limit.
  other->upload(ns(), {picked[0]}, "other/");
  ASSERT_TRUE(drive([&] { return other->jobs().size() == 1 && other->jobs()[0].state->outcome().is_final(); }));
  EXPECT_EQ(other->jobs()[0].state->outcome(), TransferOutcome::done());
  EXPECT_EQ(other->jobs()[0].id, 1u);
  // The other list's finished job freed nothing here: the seventh row is still queued and the
  // proxy has seen no further PUT.
  EXPECT_EQ(count(Code::Queued), 1);
  EXPECT_EQ(proxy.count("PUT"), 6u);

  proxy.release_held();
  ASSERT_TRUE(drive([&] { return all_final() && !list->refreshing(); }));
  EXPECT_EQ(count(Code::Done), 7);
  EXPECT_EQ(body("f6.bin"), test::pattern(1000, 6));
}

TEST_F(ListFixture, UploadEventsGroupByExactFolderPerTick) {
  const fs::path local = test::fresh_dir("grouped");
  write_file(local / "b" / "x.txt", "x");
  write_file(local / "b" / "y.txt", "yy");
  write_file(local / "z.txt", "zzz");
  // Both batches finish before the first tick.
  list->upload(ns(), {local / "b"}, "a/");
  // settle() leaves the fake clock alone, so the rows finish while no tick has looked at them.
  ASSERT_TRUE(settle([&] { return list->jobs().size() == 2; }));
  list->upload(ns(), {local / "z.txt"}, "a/");
  ASSERT_TRUE(settle([&] { return list->jobs().size() == 3 && all_final(); }));
  EXPECT_TRUE(events.empty());
  // One tick sees three finished uploads and emits two events, because "a/" and "a/b/" are
  // different folders even though one lies within the other.
  timers.advance(kRefreshInterval);
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 2u);
  // Returns a copy, and std::get throws if the event is of another kind.
  auto files_of = [&](std::size_t i) { return std::get<TransferEvent::Uploaded>(events[i].value); };
  EXPECT_EQ(files_of(0).folder, "a/b/");
  // Kept in a local because each call of files_of() makes a new copy: begin() and end() from two
  // calls would belong to different vectors.
  const auto files = files_of(0).files;
  // The two uploads may finish in either order, so the files are compared as a multiset. The
  // numbers are sizes: "x" is 1 byte and "yy" is 2.
  std::multiset<std::pair<std::string, std::uint64_t>> first(files.begin(), files.end());
  EXPECT_EQ(first, (std::multiset<std::pair<std::string, std::uint64_t>>{{"a/b/x.txt", 1}, {"a/b/y.txt", 2}}));
  EXPECT_EQ(files_of(1), (TransferEvent::Uploaded{"a/", {{"a/z.txt", 3}}}));
  EXPECT_FALSE(list->refreshing());

  // The same folder in two ticks: two events. A failed upload: none.
  events.clear();
  list->upload(ns(), {local / "b" / "x.txt"}, "a/b/");
  ASSERT_TRUE(settle([&] { return list->jobs().size() == 4 && all_final(); }));
  // This tick reports x.txt before y.txt is started, which splits the same folder over two events.
  timers.advance(kRefreshInterval);
  list->upload(ns(), {local / "b" / "y.txt"}, "a/b/");
  ASSERT_TRUE(settle([&] { return list->jobs().size() == 5 && all_final(); }));
  // Ten refusals, so the upload would still fail if the PUT were tried several times.
  proxy.push(Fault::Status403, 10, "PUT");
  list->upload(test::namespace_for(proxied), {local / "z.txt"}, "a/b/");
  ASSERT_TRUE(settle([&] { return list->jobs().size() == 6 && all_final(); }));
  EXPECT_EQ(list->jobs()[5].state->outcome().code, Code::Failed);
  // y.txt and the refused z.txt are both handled in this tick, yet it adds one event, with y.txt
  // alone in it.
  timers.advance(kRefreshInterval);
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (TransferEvent{TransferEvent::Uploaded{"a/b/", {{"a/b/x.txt", 1}}}}));
  EXPECT_EQ(events[1], (TransferEvent{TransferEvent::Uploaded{"a/b/", {{"a/b/y.txt", 2}}}}));
}

TEST_F(ListFixture, ADownloadWhoseObjectIsGoneSaysSoAndStalesItsFolder) {
  put("docs/here.txt", "here");
  const auto entry = [](std::string key) {
    Entry e;
    e.path = key;
    // Takes what follows the last slash: "docs/here.txt" gives "here.txt". For a key without a
    // slash, rfind gives npos, npos + 1 wraps to 0 and the whole key is the name.
    e.name = key.substr(key.rfind('/') + 1);
    e.size = 4;
    return e;
  };
  // Listed, then deleted by someone else before the download ran.
  list->download(ns(), {entry("docs/here.txt"), entry("docs/gone.txt"), entry("other/gone.txt")},
                 test::fresh_dir("Downloads"));
  ASSERT_TRUE(drive([&] { return list->jobs().size() == 3 && all_final() && !list->refreshing(); }));
  QCoreApplication::processEvents();
  std::vector<std::string> texts;
  for (const auto& j : list->jobs()) texts.push_back(view::transfer_rows(j).status);
  EXPECT_EQ(texts, (std::vector<std::string>{"完成 · 4 B", "下载失败：对象已不存在（NoSuchKey）",
                                             "下载失败：对象已不存在（NoSuchKey）"}));
  // One event per folder, in the order the two downloads happened to end.
  std::vector<std::string> gone;
  for (const auto& e : events) {
    if (const auto* g = std::get_if<TransferEvent::Gone>(&e.value)) gone.push_back(g->folder);
  }
  std::sort(gone.begin(), gone.end());
  // Counts events of every kind, so together with the two folders found it shows that the
  // successful download emitted nothing.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(gone, (std::vector<std::string>{"docs/", "other/"}));

  // Another failure of a download is no reason to list its folder again.
  events.clear();
  proxy.push(Fault::Status403, 10, "GET");
  list->download(test::namespace_for(proxied), {entry("docs/here.txt")}, test::fresh_dir("Denied"));
  ASSERT_TRUE(drive([&] { return list->jobs().size() == 4 && all_final() && !list->refreshing(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(list->jobs()[3].state->outcome().code, Code::Failed);
  EXPECT_TRUE(events.empty());
}

TEST_F(ListFixture, AFolderMoveGivesExactlyOneMovedEvent) {
  // write_keys answers with an error text, empty on success. "taken/1" is there to make the second
  // move's destination exist.
  ASSERT_EQ(test::write_keys(direct, {"src/1", "src/2", "taken/1", "slow/1", "slow/2", "slow/3", "slow/4"}), "");
  // Done, Failed, cancelled in the queue; each handled once over many ticks.
  start_move(ns(), "src/", "dst/");
  start_move(ns(), "dst/", "taken/");
  start_move(ns(), "src/", "never/", true);
  // No tick runs until the three moves are final, so the first tick handles them together and the
  // events come in the order of the rows.
  ASSERT_TRUE(settle([&] { return all_final(); }));
  // Four ticks more than needed: a row that was not marked as handled would emit its event again
  // and break the count of three.
  for (int i = 0; i < 5; ++i) timers.advance(kRefreshInterval);
  EXPECT_FALSE(list->refreshing());
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 3u);
  // No message means that the move succeeded. The failed and the cancelled move carry their text
  // in the same field.
  EXPECT_EQ(events[0], (TransferEvent{TransferEvent::Moved{std::nullopt, "src/", "dst/"}}));
  EXPECT_EQ(events[1], (TransferEvent{TransferEvent::Moved{"重命名失败：目标已存在", "dst/", "taken/"}}));
  EXPECT_EQ(events[2], (TransferEvent{TransferEvent::Moved{kMoveCancelled, "src/", "never/"}}));
  EXPECT_EQ(*list->jobs()[0].name, "重命名 src/");
  EXPECT_EQ(list->jobs()[0].icon_kind, file_icon::IconKind::Folder);

  // Stopped while copying: the job's stop text.
  events.clear();
  // The first copy goes through and the later ones are held, so the move is stopped partway, with
  // some objects copied and others not.
  proxy.push(Fault::None, 1, "PUT");
  proxy.push(Fault::Held, 3, "PUT");
  const auto id = start_move(test::namespace_for(proxied), "slow/", "moved/");
  ASSERT_TRUE(proxy.wait_seen("PUT", 2));
  // Cancelled while a copy is still held. Released first, the job could finish its four objects
  // before the cancel reached it.
  list->cancel_one(id);
  proxy.release_held();
  ASSERT_TRUE(drive([&] { return all_final() && !list->refreshing(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 1u);
  const auto& moved = std::get<TransferEvent::Moved>(events[0].value);
  ASSERT_TRUE(moved.message);
  // The event repeats the text the job left in its state, so the row and whoever receives the
  // event show the same reason.
  EXPECT_EQ(*moved.message, list->jobs().back().state->current_item());
  EXPECT_TRUE(moved.message->starts_with("重命名未完成：")) << *moved.message;
}

TEST_F(ListFixture, NothingToDoStopsAtTheFirstTickAndAGoneListStartsNothing) {
  list->upload(ns(), {test::fresh_dir("empty")}, "");
  // An empty folder still starts the refresh task, though it never adds a row. The first tick
  // finds nothing to wait for and ends it.
  ASSERT_TRUE(settle([&] { return list->refreshing(); }));
  EXPECT_TRUE(list->jobs().empty());
  timers.advance(kRefreshInterval);
  EXPECT_FALSE(list->refreshing());
  // Checks the timer itself too: a stopped task must not leave one ticking.
  EXPECT_EQ(timers.active(), 0u);

  // A planning failure: one log line, no row.
  LogRecorder log;
  // No method is named, so whatever request the planning makes is refused.
  proxy.push(Fault::Status403, 20);
  Entry folder;
  folder.name = "x";
  folder.path = "x/";
  folder.is_dir = true;
  list->download(test::namespace_for(proxied), {folder}, test::fresh_dir("dl"));
  ASSERT_TRUE(settle([&] { return !log.lines.empty(); }));
  EXPECT_TRUE(log.lines[0].starts_with("orvo_next::transfer: download planning failed: ")) << log.lines[0];
  EXPECT_TRUE(list->jobs().empty());

  // The list goes before its expansion answers: nothing is uploaded.
  const fs::path file = test::fresh_dir("gone") / "f.txt";
  write_file(file, "f");
  list->upload(ns(), {file}, "gone/");
  // Drops the fixture's handle while the expansion is still under way. `list` is null from here
  // on, so the fixture's helpers that read it can't be used in the rest of this test.
  list.reset();
  // Nothing signals that an upload did not happen, so the test gives a wrong one some real time to
  // show up.
  QTest::qWait(300);
  EXPECT_EQ(body("gone/f.txt"), "<missing>");
}

// Speed samples on the fake clock, with states the test moves itself.
TEST(TransferSpeed, SampledEveryHalfSecondAndSmoothed) {
  test::qt_app();
  ui::ScopedManualTimers timers;
  auto list = std::make_shared<Transfers>();
  // No job runs behind these states: the test sets outcomes and byte counts by hand, so each speed
  // follows from the table alone.
  auto running = std::make_shared<TransferState>(1000000);
  auto quick = std::make_shared<TransferState>(10);
  running->set_outcome(TransferOutcome::running());
  quick->set_outcome(TransferOutcome::running());
  list->push(TransferKind::Upload, "big", "", std::nullopt, std::nullopt, running);
  list->push(TransferKind::Upload, "quick", "", std::nullopt, std::nullopt, quick);
  spawn_task(*list);
  const auto& jobs = list->jobs();
  struct Step {
    std::uint64_t done;  // bytes_done before the tick
    double speed;        // of "big" after it
  };
  // A sample is taken at every third tick, as 0.2 s ticks first pass half a second at 0.6 s. At
  // 1.2 s the rate is (1800 - 600) / 0.6 = 2000, and 0.4 * 2000 + 0.6 * 1000 = 1400. At 1.8 s the
  // rate is 0, which leaves 0.6 * 1400 = 840.
  const Step steps[] = {
      {100, 0.0},      // 0.2 s: too soon
      {200, 0.0},      // 0.4 s
      {600, 1000.0},   // 0.6 s: the first sample is taken whole (600 B / 0.6 s)
      {700, 1000.0},   // 0.8 s
      {800, 1000.0},   // 1.0 s
      {1800, 1400.0},  // 1.2 s: 2000 B/s weighs 0.4 against 0.6 of 1000
      {1900, 1400.0},  // 1.4 s
      {2000, 1400.0},  // 1.6 s
      {0, 840.0},      // 1.8 s: fewer bytes than sampled is a rate of 0
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // Stored before the clock moves, since the tick reads the count as it stands then.
    running->bytes_done.store(steps[i].done);
    // Ends "quick" before the 0.4 s tick, ahead of the first sample, so its speed stays 0 and the
    // row is marked as handled.
    if (i == 1) quick->set_outcome(TransferOutcome::done());
    timers.advance(kRefreshInterval);
    EXPECT_DOUBLE_EQ(jobs[0].speed, steps[i].speed) << "tick " << i + 1;
  }
  EXPECT_EQ(jobs[1].speed, 0.0);
  EXPECT_TRUE(jobs[1].handled);
  // "big" is still running, so the task goes on although the other row is done.
  EXPECT_TRUE(list->refreshing());
  // A list that is gone ends its task at the next tick.
  list.reset();
  // The task notices at its next tick that the list is gone, so the clock has to move once more
  // before the timer count drops to 0.
  timers.advance(kRefreshInterval);
  EXPECT_EQ(timers.active(), 0u);
}

// Early in a transfer the row shows its bytes but no rate until a sample
// has measured one: never "0 B/s" beside bytes sent.
TEST(TransferSpeed, RowShowsARateOnlyOnceOneIsMeasured) {
  test::qt_app();
  ui::ScopedManualTimers timers;
  auto list = std::make_shared<Transfers>();
  // 500 * 2^20 bytes, shown as "500.0 MB": the row's MB is 2^20 bytes, which also makes the rate
  // below come out even.
  auto state = std::make_shared<TransferState>(500u << 20);
  state->set_outcome(TransferOutcome::running());
  list->push(TransferKind::Upload, "big", "", std::nullopt, std::nullopt, state);
  spawn_task(*list);
  // Builds the row anew at each call, so it shows the state of that moment. It reads through
  // `list` and must not be called after the reset.
  const auto status = [&] { return view::transfer_rows(list->jobs()[0]).status; };
  EXPECT_EQ(status(), "0 B / 500.0 MB");
  state->bytes_done.store(72u << 20);
  timers.advance(kRefreshInterval);  // 0.2 s: too soon to sample
  EXPECT_EQ(status(), "72.0 MB / 500.0 MB");
  // Two intervals in one step bring the clock to 0.6 s, past the half second a sample needs: 72 /
  // 0.6 = 120.
  timers.advance(2 * kRefreshInterval);  // 0.6 s: 72 MiB / 0.6 s
  EXPECT_EQ(status(), "72.0 MB / 500.0 MB · 120.0 MB/s");
  list.reset();
  // Lets the task see that its list is gone and end before the manual timers are destroyed.
  timers.advance(kRefreshInterval);
}

TEST(TransferRowIcon, FromTheLastComponent) {
  struct Case {
    const char* name;
    file_icon::IconKind kind;
  };
  // A trailing slash decides before the extension does: "a/b.png/" is a folder, not an image. An
  // empty name and one without an extension get the plain file icon.
  const Case cases[] = {
      {"a/b/c.png", file_icon::IconKind::Image}, {"c.zip", file_icon::IconKind::Archive},
      {"a/b/", file_icon::IconKind::Folder},     {"a/b.png/", file_icon::IconKind::Folder},
      {"", file_icon::IconKind::File},           {"a/README", file_icon::IconKind::File},
  };
  for (const auto& c : cases) EXPECT_EQ(row_icon(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace orvo::transfers
