// Rename and move through the browser model against moto (the fault proxy
// where a request must fail or wait), a real favorites.json and a real
// metadata database file; rclone checks the bucket after each move.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "browser/operations.h"
#include "browser/operations_fixture.h"
#include "favorites/favorites.h"
#include "framework/prompt.h"
#include "log/log.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "store/listing_jobs.h"
#include "store/totals.h"
#include "support/process.h"
#include "browser/data.h"
#include "db/connection.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using Fault = test::FaultProxy::Fault;
using Tree = std::set<std::string>;

struct BrowserMove : OperationsFixture {
  ui::ScopedRecordedPrompts prompts;
  std::vector<BrowserEvent> events;
  ui::Subscription sub;

  ui::Handle<Browser> watched(bool indexed, const storage::StorageClient& client, std::string folder = {}) {
    auto b = browser(indexed, client, std::move(folder));
    sub = b->subscribe([this](const BrowserEvent& e) { events.push_back(e); });
    return b;
  }
  // Pumps the event loop (the prompt's answer comes through it) until the
  // proxy has seen `n` requests of `method`.
  bool seen(const std::string& method, std::size_t n) {
    return test::pump_until([&] { return proxy.count(method) >= n; });
  }
  Tree tree() { return test::rclone_tree(srv, bucket); }
  // The notice of the next set_status (a later load replaces the status
  // line's text, never the notice).
  std::uint64_t seen_status = 0;
  std::string notice(Browser& b) {
    EXPECT_TRUE(test::pump_until([&] { return b.status.generation > seen_status; }));
    seen_status = b.status.generation;
    return b.status.notice ? *b.status.notice->second : std::string("<none>");
  }
  std::string ns_clause(Browser& b) { return " AND d.ns = " + std::to_string(*b.namespace_id); }
  // The id of an index row, by its folder and name; 0 when absent.
  std::int64_t row_id(Browser& b, const std::string& dir, const std::string& name) {
    return sql("SELECT COALESCE(MAX(o.id), 0) FROM objects o JOIN dirs d ON o.dir = d.id WHERE d.path = '" + dir +
               "' AND o.name = '" + name + "'" + ns_clause(b));
  }
  void answer_move(Browser& b, std::vector<Entry> entries, std::string destination, bool rename = false) {
    ui::update(b, [&](Browser& x) {
      operations::confirm_move(Work(x), std::move(entries), std::move(destination), rename, nullptr);
    });
    ASSERT_FALSE(prompts.shown.empty());
    prompts.answer(0);
  }
};

// The drop filter, one table: what stays of a drag onto a target.
TEST(MovableEntries, Filter) {
  struct Case {
    const char* what;
    std::vector<std::string> dragged;
    std::string target;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"already in the target", {"d/a.txt", "b.txt"}, "d/", {"b.txt"}},
      {"a folder onto itself", {"d/"}, "d/", {}},
      {"a folder onto its subfolder", {"d/", "x.txt"}, "d/e/f/", {"x.txt"}},
      {"a folder onto the folder holding it", {"p/d/"}, "p/", {}},
      {"a file inside a dragged folder", {"p/f.txt", "p/", "q.txt"}, "r/", {"p/", "q.txt"}},
      {"a sibling whose name begins the same", {"ab.txt", "a/"}, "z/", {"ab.txt", "a/"}},
      {"the top level as target", {"d/x.txt", "y.txt"}, "", {"d/x.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> dragged;
    for (const auto& p : c.dragged) dragged.push_back(entry(p));
    std::vector<std::string> kept;
    for (const Entry& e : operations::movable_entries(dragged, c.target)) kept.push_back(e.path);
    EXPECT_EQ(kept, c.kept);
  }
}

// A file renamed through the name editor: the prompt, no transfer row, the
// status, the bucket, and the index row moved with its id.
TEST_F(BrowserMove, RenameAFileFromTheEditor) {
  put("a/c.txt", "body");
  put("a/keep.txt", "k");
  auto b = watched(true, direct, "a/");
  ASSERT_TRUE(db_jobs::upsert_entry(database(), {{"a/c.txt", 4, 1}}, *b->namespace_id, 1).wait());
  const std::int64_t id = row_id(*b, "a/", "c.txt");
  ASSERT_GT(id, 0);

  ui::update(*b, [&](Browser& x) {
    operations::begin_rename(operations::NameEditing(x), {NameEdit::Rename{entry("a/c.txt")}}, nullptr);
  });
  type(*b, " d.txt ");
  ASSERT_TRUE(checked(*b));
  submit(*b);
  EXPECT_FALSE(b->name_editor.edit);
  ASSERT_EQ(prompts.shown.size(), 1u);
  const auto& request = prompts.shown[0].request;
  EXPECT_EQ(request.level, ui::PromptLevel::Warning);
  EXPECT_EQ(request.message, "确认重命名？");
  EXPECT_EQ(request.detail, "先复制全部内容，再删除原对象。文件夹操作可在传输面板取消。");
  EXPECT_EQ(request.answers, (std::vector<std::string>{"继续", "取消"}));
  prompts.answer(0);
  EXPECT_EQ(notice(*b), "移动完成");
  EXPECT_EQ(b->status.notice->first, StatusKind::Info);
  EXPECT_TRUE(b->transfers->jobs().empty());
  EXPECT_FALSE(b->layout.transfers_open);
  EXPECT_EQ(tree(), (Tree{"a/", "a/d.txt", "a/keep.txt"}));
  EXPECT_EQ(body("a/d.txt"), "body");
  // One parent, listed once and cached; the row kept its id.
  ASSERT_TRUE(test::pump_until([&] { return b->listing.cache.contains("a/"); }));
  EXPECT_EQ(b->listing.cache.folders(), 1u);
  EXPECT_EQ(row_id(*b, "a/", "d.txt"), id);
  EXPECT_EQ(row_id(*b, "a/", "c.txt"), 0);
  EXPECT_FALSE(b->busy());

  // "取消" and a closed prompt move nothing.
  for (int refusal = 0; refusal < 2; ++refusal) {
    ui::update(*b,
               [&](Browser& x) { operations::confirm_move(Work(x), {entry("a/d.txt")}, "a/e.txt", true, nullptr); });
    refusal == 0 ? prompts.answer(1) : prompts.close();
  }
  pump_for(1000ms);
  EXPECT_EQ(body("a/d.txt"), "body");
  EXPECT_EQ(body("a/e.txt"), "<missing>");
}

// A folder renamed: a transfer row, the panel, and the finish: history and
// current folder follow (not "a/" for "ab/"), favourites move with their
// event, the index rows below move with their ids.
TEST_F(BrowserMove, RenameAFolderFollowsEverything) {
  put("a/b/x/1.txt", "1");
  put("a/b/2.txt", "2");
  put("ab/3.txt", "3");
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  const std::string mine = "ns-" + bucket;
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"),
                                     favorites::to_json({{mine, "a/b/x/", true}, {"other", "a/b/x/", true}})));
  auto b = watched(true, direct, "a/b/x/");
  b->history.back = {"", "a/", "a/b/", "ab/"};
  b->history.forward = {"a/bb/", "a/b/x/"};
  ASSERT_TRUE(db_jobs::upsert_entry(database(), {{"a/b/x/1.txt", 1, 1}, {"a/b/2.txt", 1, 1}}, *b->namespace_id, 1)
                  .wait());
  const std::int64_t id = row_id(*b, "a/b/x/", "1.txt");

  answer_move(*b, {entry("a/b/")}, "a/c/", true);
  ASSERT_TRUE(test::pump_until([&] { return !b->transfers->jobs().empty(); }));
  EXPECT_TRUE(b->layout.transfers_open);
  const auto& row = b->transfers->jobs()[0];
  EXPECT_EQ(*row.name, "重命名 a/b/");
  EXPECT_EQ(row.kind, transfers::TransferKind::Move);
  EXPECT_EQ(row.move_pair, (std::pair<std::string, std::string>{"a/b/", "a/c/"}));
  EXPECT_EQ(notice(*b), "移动完成");
  EXPECT_EQ(tree(), (Tree{"a/", "a/c/", "a/c/x/", "a/c/x/1.txt", "a/c/2.txt", "ab/", "ab/3.txt"}));
  EXPECT_EQ(b->folder, "a/c/x/");
  EXPECT_EQ(b->history.back, (std::vector<std::string>{"", "a/", "a/c/", "ab/"}));
  EXPECT_EQ(b->history.forward, (std::vector<std::string>{"a/bb/", "a/c/x/"}));
  ASSERT_TRUE(test::pump_until([&] { return events.size() == 1; }));
  EXPECT_TRUE(std::holds_alternative<BrowserEvent::FavoritesChanged>(events[0].value));
  EXPECT_EQ(*favorites::load(), (favorites::FavoriteList{{mine, "a/c/x/", true}, {"other", "a/b/x/", true}}));
  ASSERT_TRUE(test::pump_until([&] { return row_id(*b, "a/c/x/", "1.txt") == id; }));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM dirs d WHERE d.path LIKE 'a/b/%'" + ns_clause(*b)), 0);
  ASSERT_TRUE(test::pump_until([&] { return b->listing.cache.contains("a/"); }));
  EXPECT_FALSE(b->busy());

  // A moved file rewrites nothing, even where a folder begins with its path.
  put("f", "x");
  b->folder = "f/";
  answer_move(*b, {entry("f")}, "g", true);
  EXPECT_EQ(notice(*b), "移动完成");
  EXPECT_EQ(b->folder, "f/");
}

// One drop of files and a folder: one prompt, one row, every file its own
// status; names moved byte for byte; to the top level as well.
TEST_F(BrowserMove, DropManyAndOntoTheTop) {
  put("s/1.txt", "1");
  put("s/2.txt ", "2");
  put("s/dir/in.txt", "i");
  put("d/", "");
  auto b = watched(false, direct, "s/");
  std::vector<std::string> statuses;
  auto observe = b->observe([&] {
    if (b->status.notice && (statuses.empty() || statuses.back() != *b->status.notice->second))
      statuses.push_back(*b->status.notice->second);
  });
  ui::update(*b, [&](Browser& x) {
    operations::drop_on_folder(Work(x), {entry("s/1.txt"), entry("s/2.txt "), entry("s/dir/"), entry("s/dir/in.txt")},
                               "d/", nullptr);
  });
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].request.message, "移动所选对象？");
  prompts.answer(0);
  ASSERT_TRUE(test::pump_until([&] { return tree() == Tree{"d/", "d/1.txt", "d/2.txt ", "d/dir/", "d/dir/in.txt"}; }));
  ASSERT_TRUE(test::pump_until([&] { return !b->busy(); }));
  pump_for(300ms);
  EXPECT_EQ(b->transfers->jobs().size(), 1u);
  EXPECT_GE(statuses.size(), 1u);

  // Dropped on the top level: the name alone, "/" after a folder's.
  ui::update(*b, [&](Browser& x) {
    operations::drop_on_folder(Work(x), {entry("d/1.txt"), entry("d/dir/")}, "", nullptr);
  });
  prompts.answer(0);
  ASSERT_TRUE(test::pump_until([&] { return tree().contains("1.txt") && tree().contains("dir/in.txt"); }));
  // Nothing left to move: no prompt.
  const auto shown = prompts.shown.size();
  ui::update(*b, [&](Browser& x) { operations::drop_on_folder(Work(x), {entry("1.txt")}, "", nullptr); });
  EXPECT_EQ(prompts.shown.size(), shown);
}

// What goes wrong, and what the user reads; nothing is lost.
TEST_F(BrowserMove, FailuresKeepEveryObject) {
  put("f/a.txt", "a");
  put("f/taken.txt", "t");
  put("g/d/x.txt", "x");
  put("g/e/y.txt", "y");
  auto b = watched(false, proxied, "f/");

  // Targets that exist: file and folder.
  answer_move(*b, {entry("f/a.txt")}, "f/taken.txt", true);
  EXPECT_EQ(notice(*b), "移动失败：目标已存在");
  EXPECT_EQ(b->status.notice->first, StatusKind::Error);
  answer_move(*b, {entry("g/d/")}, "g/e/", true);
  EXPECT_EQ(notice(*b), "重命名失败：目标已存在");
  EXPECT_EQ(body("f/a.txt"), "a");
  EXPECT_EQ(body("f/taken.txt"), "t");
  EXPECT_EQ(body("g/d/x.txt"), "x");

  // A copy refused: the source stays.
  proxy.push(Fault::Status403, 1, "PUT");
  answer_move(*b, {entry("f/a.txt")}, "f/b.txt", true);
  EXPECT_EQ(notice(*b), "移动未完成：已复制 0 项，原文件保留");
  EXPECT_EQ(body("f/a.txt"), "a");

  // The source delete refused after the copy: the copy is there.
  proxy.push(Fault::DeleteRefusedIn200, 1, "POST");
  answer_move(*b, {entry("f/a.txt")}, "f/b.txt", true);
  EXPECT_EQ(notice(*b), "移动未完成：部分原文件已删除，两边的列表已刷新");
  EXPECT_EQ(body("f/b.txt"), "a");
  EXPECT_EQ(body("f/a.txt"), "a");
}

// A file deleted by someone else before its rename: the text says it is
// gone, and its folder is listed again so that its row goes.
TEST_F(BrowserMove, RenameOfAVanishedFile) {
  put("v/gone.txt", "g");
  put("v/stay.txt", "s");
  auto b = watched(false, direct, "v/");
  ui::update(*b, [](Browser& x) { data::load_listing(x); });
  auto names = [&] {
    std::set<std::string> out;
    if (b->folder_model.rows) {
      for (std::size_t i = 0; i < b->folder_model.rows->size(); ++i) out.insert((*b->folder_model.rows)[i].entry.name);
    }
    return out;
  };
  ASSERT_TRUE(test::pump_until([&] { return names() == std::set<std::string>{"gone.txt", "stay.txt"}; }));
  auto removed = test::run({"rclone", "deletefile", "t:" + bucket + "/v/gone.txt"}, test::rclone_env(srv));
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  answer_move(*b, {entry("v/gone.txt")}, "v/new.txt", true);
  EXPECT_EQ(notice(*b), "重命名“gone.txt”失败：对象已不存在（HTTP 404）");
  EXPECT_EQ(b->status.notice->first, StatusKind::Error);
  EXPECT_TRUE(test::pump_until([&] { return names() == std::set<std::string>{"stay.txt"}; }));
  EXPECT_EQ(body("v/new.txt"), "<missing>");
}

// Folder rows cancelled while queued and part way; objects written into the
// source during a move survive it.
TEST_F(BrowserMove, FolderRowsCancelled) {
  for (int i = 0; i < 4; ++i) put("q/" + std::to_string(i) + ".txt", "q");
  auto b = watched(false, proxied, "");

  // Queued behind six held transfers: cancelled before it copies anything.
  std::vector<runtime::Semaphore::Permit> held;
  for (int i = 0; i < 6; ++i) held.push_back(*b->transfers->limit()->try_acquire());
  answer_move(*b, {entry("q/")}, "r/", true);
  ASSERT_TRUE(test::pump_until([&] { return !b->transfers->jobs().empty(); }));
  EXPECT_TRUE(b->busy());
  b->transfers->cancel_one(b->transfers->jobs()[0].id);
  held.clear();
  EXPECT_EQ(notice(*b), "已取消，原内容仍在");
  EXPECT_EQ(tree(), (Tree{"q/", "q/0.txt", "q/1.txt", "q/2.txt", "q/3.txt"}));

  // Part way: the copies made stay, the source is complete.
  proxy.clear_seen();
  proxy.push(Fault::Held, 1, "PUT");
  answer_move(*b, {entry("q/")}, "r/", true);
  ASSERT_TRUE(seen("PUT", 1));
  ASSERT_TRUE(test::pump_until([&] { return b->transfers->jobs().size() == 2; }));
  b->transfers->cancel_one(b->transfers->jobs()[1].id);
  proxy.release_held();
  const std::string stopped = notice(*b);
  EXPECT_TRUE(stopped.starts_with("重命名未完成：已复制 ")) << stopped;
  EXPECT_TRUE(stopped.ends_with(" 项，原文件保留")) << stopped;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(body("q/" + std::to_string(i) + ".txt"), "q");

}

// A folder move holds the index stale from before its first copy until its
// index rows have moved, so a kill in between leaves a stale index; a move
// that ends well leaves indexed_at as it was, one that fails leaves it stale.
TEST_F(BrowserMove, FolderMoveHoldsTheIndexStaleWhileItRuns) {
  put("h/1.txt", "1");
  put("h/2.txt", "2");
  auto b = watched(true, proxied, "");
  ASSERT_TRUE(db_jobs::upsert_entry(database(), {{"h/1.txt", 1, 1}, {"h/2.txt", 1, 1}}, *b->namespace_id, 1).wait());
  const std::string ns = std::to_string(*b->namespace_id);
  const std::int64_t fresh = platform::unix_seconds() - 60;
  ASSERT_EQ(sql(fmt::format("UPDATE namespaces SET indexed_at = {} WHERE id = {} RETURNING indexed_at", fresh, ns)),
            fresh);
  auto indexed_at = [&] { return sql("SELECT COALESCE(indexed_at, -1) FROM namespaces WHERE id = " + ns); };
  auto holds = [&] { return sql("SELECT COUNT(*) FROM index_holds WHERE ns = " + ns); };

  proxy.push(Fault::Held, 1, "PUT");
  answer_move(*b, {entry("h/")}, "k/", true);
  ASSERT_TRUE(seen("PUT", 1));
  EXPECT_LE(indexed_at(), platform::unix_seconds() - store::kStaleBy);
  EXPECT_EQ(holds(), 1);
  proxy.release_held();
  EXPECT_EQ(notice(*b), "移动完成");
  ASSERT_TRUE(test::pump_until([&] { return holds() == 0; }));
  EXPECT_EQ(indexed_at(), fresh);

  proxy.push(Fault::Status403, 1, "PUT");
  answer_move(*b, {entry("k/")}, "m/", true);
  EXPECT_TRUE(notice(*b).starts_with("重命名未完成："));
  ASSERT_TRUE(test::pump_until([&] { return holds() == 0 && !b->busy(); }));
  EXPECT_LE(indexed_at(), platform::unix_seconds() - store::kStaleBy);
}

// The handle of the browser's transfers keeps the index, leaves a move's
// rows to the browser's refresh, and writes its multipart uploads down, so
// a killed upload can be aborted.
TEST_F(BrowserMove, TransferHandleWritesItsUploadsDown) {
  auto b = watched(true, direct, "");
  const objects::Namespace ns = operations::transfer_namespace(Work(*b));
  EXPECT_TRUE(ns.db);
  EXPECT_TRUE(ns.move_rows_at_end);
  auto writer = test::await([&] { return ns.client.open_write("big.bin"); });
  ASSERT_TRUE(writer);
  const std::string part(ns.client.config().policy.part_size, 'b');
  ASSERT_TRUE(test::await([&] { return writer->write(part); }));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM multipart_uploads WHERE key = 'big.bin'"), 1);
  ASSERT_TRUE(test::await([&] { return writer->abort(); }));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM multipart_uploads WHERE key = 'big.bin'"), 0);
}

// A folder and a file uploaded through the browser: the index holds each
// file under its folders with the folder totals, stamped with the time of
// recording, and the journal stays empty (the desktop's own change).
TEST_F(BrowserMove, UploadedFilesReachTheIndex) {
  const std::filesystem::path local = test::fresh_dir("upload");
  std::filesystem::create_directories(local / "u" / "s");
  auto write = [](const std::filesystem::path& p, std::string_view body) {
    ASSERT_TRUE(platform::replace_file(p, body));
  };
  write(local / "u" / "a.txt", "abc");
  write(local / "u" / "s" / "b.bin", "bbbbb");
  write(local / "top.txt", "t");
  // Shown elsewhere: no reload of the uploaded folders writes listings back.
  auto b = watched(true, direct, "z/");
  const std::int64_t before = platform::unix_seconds();
  ui::update(*b, [&](Browser& x) {
    operations::start_transfer(operations::TransferParts(x), {local / "u", local / "top.txt"}, "in/");
  });
  const std::string ns = std::to_string(*b->namespace_id);
  ASSERT_TRUE(test::pump_until([&] {
    return !b->busy() &&
           sql("SELECT COUNT(*) FROM objects o JOIN dirs d ON o.dir = d.id WHERE o.is_dir = 0 AND d.ns = " + ns) == 3;
  }));
  const std::int64_t after = platform::unix_seconds();

  auto rows = [&] {
    std::vector<std::string> out;
    auto c = db::open_connection(file().path);
    EXPECT_TRUE(c);
    auto read = [&](const std::string& statement) {
      auto st = c->prepare(statement);
      ASSERT_TRUE(st) << st.error().full();
      for (;;) {
        auto row = st->step();
        ASSERT_TRUE(row);
        if (!*row) break;
        std::string line;
        for (int i = 0; i < st->column_count(); ++i) {
          if (i) line += " ";
          line += st->is_null(i) ? "-" : std::string(st->text(i));
        }
        out.push_back(std::move(line));
      }
    };
    const std::string stamped = fmt::format("BETWEEN {} AND {}", before, after);
    read("SELECT 'dir', path, bytes, files, folders, listed_at IS NULL FROM dirs WHERE ns = " + ns + " ORDER BY path");
    read("SELECT 'obj', d.path, o.name, o.is_dir, o.size, COALESCE(o.modified " + stamped +
         ", 0), o.etag IS NULL FROM objects o JOIN dirs d ON o.dir = d.id WHERE d.ns = " + ns +
         " ORDER BY d.path, o.name");
    read("SELECT 'changes', COUNT(*) FROM changes WHERE ns = " + ns);
    return out;
  };
  const std::vector<std::string> expected{
      "dir  9 3 3 1",
      "dir in/ 9 3 2 1",
      "dir in/u/ 8 2 1 1",
      "dir in/u/s/ 5 1 0 1",
      "obj  in 1 0 0 1",
      "obj in/ top.txt 0 1 1 1",
      "obj in/ u 1 0 0 1",
      "obj in/u/ a.txt 0 3 1 1",
      "obj in/u/ s 1 0 0 1",
      "obj in/u/s/ b.bin 0 5 1 1",
      "changes 0",
  };
  EXPECT_EQ(rows(), expected);
}

TEST_F(BrowserMove, WrittenIntoTheSourceDuringAMove) {
  put("w/a.txt", "a");
  auto b = watched(false, proxied, "");
  proxy.push(Fault::Held, 1, "PUT");
  answer_move(*b, {entry("w/")}, "v/", true);
  ASSERT_TRUE(seen("PUT", 1));
  put("w/late.txt", "late");
  proxy.release_held();
  EXPECT_EQ(notice(*b), "重命名未完成：原文件夹中还有 1 项在移动时写入，未删除");
  EXPECT_EQ(body("w/late.txt"), "late");
  EXPECT_EQ(body("v/a.txt"), "a");
}

// At most six file moves of a browser at once; the rest wait and each
// still reports.
TEST_F(BrowserMove, SixFileMovesAtATime) {
  std::vector<Entry> files;
  for (int i = 0; i < 9; ++i) {
    put("m/" + std::to_string(i), "m");
    files.push_back(entry("m/" + std::to_string(i)));
  }
  auto b = watched(false, proxied, "");
  int finished = 0;
  auto observe = b->observe([&] { finished = 9 - static_cast<int>(b->moves.files_in_flight); });
  proxy.push(Fault::Held, 9, "PUT");
  answer_move(*b, files, "n/");
  ASSERT_TRUE(seen("PUT", 6));
  pump_for(700ms);
  EXPECT_EQ(proxy.count("PUT"), 6u);
  EXPECT_TRUE(b->busy());
  proxy.release_held();
  ASSERT_TRUE(test::pump_until([&] { return !b->busy(); }));
  EXPECT_EQ(test::rclone_tree(srv, bucket, "n").size(), 9u);
  EXPECT_EQ(b->status.generation, 9u);
  EXPECT_EQ(*b->status.notice->second, "移动完成");
  // The two folders were listed once, after the last move.
  ASSERT_TRUE(test::pump_until([&] { return !b->moves.refresh_running && b->listing.cache.contains("n/"); }));
  std::size_t listings = 0;
  for (const auto& r : proxy.seen()) {
    if (r.method == "GET" && r.target.find("prefix=n%2F") != std::string::npos) ++listings;
  }
  EXPECT_EQ(listings, 1u);
}

// The finish alone: a listing that fails, and a writer that has stopped.
TEST_F(BrowserMove, FinishWhenListingOrWriterFails) {
  put("p/x.txt", "x");
  auto b = watched(false, proxied, "p/");
  proxy.push(Fault::Status403, 1, "GET");
  // The status line says so until the reload's own status replaces it.
  std::vector<std::string> texts;
  auto observe = b->observe([&] { texts.push_back(*b->status.text); });
  const auto loads = b->listing.generation;
  ui::update(*b,
             [&](Browser& x) { operations::finish_move(operations::MoveEnd(x), "p/x.txt", "o/x.txt", std::nullopt); });
  ASSERT_TRUE(test::pump_until([&] {
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("刷新移动目录失败："); });
  }));
  EXPECT_GT(b->listing.generation, loads);
  EXPECT_FALSE(b->listing.cache.contains("o/"));

  std::mutex m;
  std::vector<std::string> warnings;
  log::install(
      [&](const log::Record& r) {
        if (r.target != operations::kLogTarget) return;
        std::lock_guard lock(m);
        warnings.emplace_back(r.text);
      },
      log::LevelFilter::Warn);
  auto stopped = watched(false, direct, "p/");
  stopped->database = db::Database();
  stopped->namespace_id = 1;
  ui::update(*stopped,
             [&](Browser& x) { operations::finish_move(operations::MoveEnd(x), "p/x.txt", "o/x.txt", std::nullopt); });
  ASSERT_TRUE(test::pump_until([&] { return stopped->listing.cache.contains("p/") && stopped->listing.cache.contains("o/"); }));
  log::install({}, log::LevelFilter::Off);
  std::lock_guard lock(m);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Move metadata failed: database writer stopped",
                                                 "Move refresh metadata failed: database writer stopped",
                                                 "Move refresh metadata failed: database writer stopped"}));
  EXPECT_EQ((*stopped->listing.cache.get("p/"))->size(), 1u);
}

// Moves that end while a refresh runs wait and share the next one: five
// ends list the other folder twice, not five times.
TEST_F(BrowserMove, EndedMovesShareOneRefresh) {
  put("p/x.txt", "x");
  auto b = watched(false, proxied, "p/");
  ui::update(*b, [&](Browser& x) {
    for (int i = 0; i < 5; ++i)
      operations::finish_move(operations::MoveEnd(x), "p/" + std::to_string(i), "o/" + std::to_string(i), std::nullopt);
  });
  ASSERT_TRUE(test::pump_until([&] { return !b->moves.refresh_running && b->listing.cache.contains("o/"); }));
  pump_for(300ms);
  std::size_t listings = 0;
  for (const auto& r : proxy.seen()) {
    if (r.method == "GET" && r.target.find("prefix=o%2F") != std::string::npos) ++listings;
  }
  EXPECT_EQ(listings, 2u);
}

}  // namespace
}  // namespace orvo::browser
