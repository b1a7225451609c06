// The browser's operations as a model on the offscreen platform: the name
// editor and its checks, the new folder, the delete behind its prompt and
// the context-menu tasks, against moto (through the fault proxy where a
// request must fail or wait), s3rver for links, a real favorites.json and a
// real metadata database file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QWidget>

#include "browser/browser.h"
#include "browser/menus.h"
#include "browser/navigation.h"
#include "browser/operations.h"
#include "db/open.h"
#include "favorites/favorites.h"
#include "format/format.h"
#include "framework/prompt.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "store/listing_jobs.h"
#include "store/rows.h"
#include "browser/operations_fixture.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using Fault = test::FaultProxy::Fault;
using BrowserOperations = OperationsFixture;

// The local rules and the mend for "." / ".." and control characters, in
// one table; an accepted name is checked in storage (here: free).
TEST_F(BrowserOperations, NameRules) {
  // The renamed object really exists in storage, yet none of the typed names collides with it:
  // "c.txt " is refused locally, and "C.txt" differs by case, so storage holds nothing under it.
  put("a/b/c.txt", "x");
  auto b = browser(false, direct, "a/b/");
  ui::update(*b, [&](Browser& x) {
    operations::begin_rename(operations::NameEditing(x), {NameEdit::Rename{entry("a/b/c.txt")}}, nullptr);
  });
  struct Case {
    std::string typed;
    std::string message;  // "<none>": accepted, and free in storage
  };
  // Ends are trimmed before the rules run: " \t " counts as empty, " .. " as "..", and "c.txt " as
  // the unchanged name. The tab in "a\tb" is inside the name, so it survives trimming and hits the
  // control-character rule. A backslash is an ordinary character in a key and passes.
  const Case cases[] = {
      {"", "名称不能为空"},          {" \t ", "名称不能为空"},         {"x/y", "名称不能包含 /"},
      {"/", "名称不能包含 /"},       {"c.txt ", "名称没有变化"},        {".", "名称不能是 . 或 .."},
      {"..", "名称不能是 . 或 .."},  {" .. ", "名称不能是 . 或 .."},   {"a\tb", "名称不能包含控制字符"},
      {"a\nb", "名称不能包含控制字符"}, {"a\\b", "<none>"},             {"C.txt", "<none>"},
      {" d.txt ", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type(*b, c.typed);
    if (c.message != "<none>") {
      // The message must be there straight after typing, with no event loop turn in between,
      // because the local rules answer within the same update.
      EXPECT_FALSE(b->name_editor.checking);  // no existence check starts
      EXPECT_EQ(text_of(b->name_editor.error), c.message);
      continue;
    }
    // For an accepted name the check is already marked as running when typing returns; the message
    // is read after the answer has come in, or it would say nothing about storage.
    EXPECT_TRUE(b->name_editor.checking);
    ASSERT_TRUE(checked(*b));
    EXPECT_EQ(text_of(b->name_editor.error), "<none>");
  }
  // A standing message: Enter applies nothing and the editor stays.
  type(*b, "..");
  submit(*b);
  // The edit is still set, so the refused Enter neither closed the editor nor lost what was typed.
  EXPECT_TRUE(b->name_editor.edit);
}

// Opening the editor preselects the part of the name a user is likely to replace, and sets the
// first message before anything is typed. The second half covers the ways the editor closes
// without applying.
TEST_F(BrowserOperations, EditorOpensWithTheNameSelected) {
  auto b = browser(false, direct, "f/");
  struct Case {
    std::string path;
    std::size_t end;
  };
  // The selection stops at the last dot: "report.final" is 12 characters and "archive.tar" is 11.
  // A leading dot does not start an extension, so ".env" is selected whole (4), and a folder has
  // no extension at all, so "x.y" gives 3. Offsets count from the start of the name, without the
  // "f/" prefix.
  for (const Case& c : {Case{"f/report.final.pdf", 12}, Case{"f/archive", 7}, Case{"f/.env", 4},
                        Case{"f/.bashrc", 7}, Case{"f/x.y/", 3}, Case{"f/archive.tar.gz", 11}}) {
    SCOPED_TRACE(c.path);
    ui::update(*b, [&](Browser& x) {
      operations::begin_rename(operations::NameEditing(x), {NameEdit::Rename{entry(c.path)}}, nullptr);
    });
    EXPECT_EQ(b->name_editor.input->selection.start, 0u);
    EXPECT_EQ(b->name_editor.input->selection.end, c.end);
    EXPECT_EQ(b->layout.focus, FocusTarget::NameEditor);
  }
  ui::update(*b, [&](Browser& x) {
    // The prefix given by the caller is replaced with the browser's current folder, as the check
    // for "f/" below shows, so a new folder lands where the user is looking.
    operations::begin_rename(operations::NameEditing(x), {NameEdit::NewFolder{"ignored/"}}, nullptr);
  });
  EXPECT_EQ(text_of(b->name_editor.error), "名称不能为空");
  EXPECT_EQ(std::get<NameEdit::NewFolder>(b->name_editor.edit->target).prefix, "f/");
  // Nothing was typed, so the message for an empty name stands and Enter must leave the editor
  // open.
  submit(*b);
  EXPECT_TRUE(b->name_editor.edit);
  // Escape closes it, and so does going to another folder, with the
  // properties panel.
  ui::update(*b, [&](Browser& x) {
    operations::on_name_edit_event(operations::NameEditing(x), text_input::TextInputEvent::Cancel, nullptr);
  });
  EXPECT_FALSE(b->name_editor.edit);
  ui::update(*b, [&](Browser& x) {
    operations::begin_rename(operations::NameEditing(x), {NameEdit::NewFolder{}}, nullptr);
    // Without an index the folder's text is set within this same update, so the panel has content
    // for the navigation on the next line to clear. Otherwise the two panel checks below would
    // pass on a panel that was never filled.
    menus::show_properties(menus::PropertiesReading(x), entry("f/d/"));
    navigate_to(Navigator(x), "g/", true);
  });
  EXPECT_FALSE(b->name_editor.edit);
  EXPECT_FALSE(b->properties_panel.entry);
  EXPECT_FALSE(b->properties_panel.text);
}

// The editor's Enter goes to the window the editor was opened in; once
// that window is gone, it does nothing.
TEST_F(BrowserOperations, EditorKeysNeedItsWindow) {
  auto b = browser(false, direct, "");
  auto window = std::make_unique<QWidget>();
  ui::update(*b, [&](Browser& x) {
    operations::begin_rename(operations::NameEditing(x), {NameEdit::NewFolder{}}, window.get());
  });
  type(*b, "fresh");
  // The name must have passed its check first. With a check running or a message standing, Enter
  // is ignored anyway, and the test would not show that the lost window is the cause.
  ASSERT_TRUE(checked(*b));
  window.reset();
  ui::update(*b->name_editor.input, [](text_input::TextInput& t) { t.submit(); });
  // There is no event to wait for when nothing should happen, so the loop runs for a fixed time in
  // which a wrongly started job could write its marker.
  pump_for(300ms);
  EXPECT_TRUE(b->name_editor.edit);
  EXPECT_EQ(body("fresh/"), "<missing>");
}

// A name that passes the local rules is looked up in storage, and the lookup has to cope with
// folders that have no marker, with refused requests and with answers arriving out of order.
TEST_F(BrowserOperations, ExistenceChecks) {
  put("a/taken.txt", "x");
  // No "a/kids/" marker is stored. A lookup of that exact key would find nothing, so the folder
  // has to be recognised from the keys below it.
  put("a/kids/only.txt", "x");
  auto b = browser(false, proxied, "a/");
  ui::update(
      *b, [&](Browser& x) { operations::begin_rename(operations::NameEditing(x), {NameEdit::NewFolder{}}, nullptr); });
  // A folder with only children exists.
  type(*b, "kids");
  ASSERT_TRUE(checked(*b));
  EXPECT_EQ(text_of(b->name_editor.error), "目标名称已存在");
  submit(*b);
  EXPECT_TRUE(b->name_editor.edit);

  // The check for a new folder goes out as a GET, so the fault is set on GET; the rename of a file
  // further down is checked with a HEAD. The count of 1 leaves later requests unharmed.
  proxy.push(Fault::Status403, 1, "GET");
  type(*b, "fresh");
  ASSERT_TRUE(checked(*b));
  // A position of 0 from rfind means the text starts with this prefix. A failed check must not
  // pass for a free name, and the status code stays in the message.
  EXPECT_EQ(text_of(b->name_editor.error).rfind("无法检查目标：", 0), 0u) << text_of(b->name_editor.error);
  EXPECT_NE(text_of(b->name_editor.error).find("403"), std::string::npos) << text_of(b->name_editor.error);

  // Overlapping checks: the first answer ("exists"), arriving last, is
  // ignored.
  ui::update(*b, [&](Browser& x) {
    operations::begin_rename(operations::NameEditing(x), {NameEdit::Rename{entry("a/x.txt")}}, nullptr);
  });
  // Let the editor settle before the fault is armed, so that no earlier HEAD can use up the single
  // held answer.
  ASSERT_TRUE(checked(*b));
  proxy.push(Fault::Held, 1, "HEAD");
  // Forgetting earlier requests makes the wait for one HEAD below mean the one sent for
  // "taken.txt".
  proxy.clear_seen();
  type(*b, "taken.txt");
  // The second name is typed once the first request has reached the proxy. Typed sooner,
  // "free.txt" could be the request that is held, and the order under test would be reversed.
  ASSERT_TRUE(proxy.wait_seen("HEAD", 1));
  type(*b, "free.txt");
  ASSERT_TRUE(checked(*b));
  EXPECT_EQ(text_of(b->name_editor.error), "<none>");
  // Enter while a check is in flight does nothing.
  type(*b, "other.txt");
  EXPECT_TRUE(b->name_editor.checking);
  submit(*b);
  EXPECT_TRUE(b->name_editor.edit);
  ASSERT_TRUE(checked(*b));
  // The held answer for "taken.txt" arrives now, two names later. If it were applied, the message
  // would turn to "目标名称已存在"; the fixed wait gives it time to do so.
  proxy.release_held();
  pump_for(1500ms);
  EXPECT_EQ(text_of(b->name_editor.error), "<none>");
  EXPECT_FALSE(b->name_editor.checking);
}

// Creating a folder writes an empty marker object, adds the folder to the index, drops cached
// listings and reloads. The later cases show what happens when the database part fails or there is
// no database.
TEST_F(BrowserOperations, NewFolder) {
  const std::int64_t ns = namespace_for("ns-" + bucket);
  // A value planted here lets the last check of this part see the job lower it. Waiting for the
  // write makes sure it is in place before the browser starts.
  database().submit_write([ns](db::Connection& c) {
    return c.exec("UPDATE namespaces SET indexed_at = 4102444800 WHERE id = " + std::to_string(ns));
  }).wait();
  auto b = browser(true, direct, "a/b/");
  // "z/" lies outside the folder being changed, so its disappearance shows that the cache is
  // dropped as a whole and not just for "a/b/".
  b->listing.cache.insert("z/", std::make_shared<const RowList>());
  ui::update(
      *b, [&](Browser& x) { operations::begin_rename(operations::NameEditing(x), {NameEdit::NewFolder{}}, nullptr); });
  type(*b, "  photos ");
  ASSERT_TRUE(checked(*b));
  // Taken before Enter, so that the comparison below sees a reload caused by this job and not the
  // first load.
  const auto loads = b->listing.generation;
  submit(*b);
  // The editor closes and the list gets the keyboard at once; neither waits for the job, whose
  // result is reported through the status.
  EXPECT_FALSE(b->name_editor.edit);
  EXPECT_EQ(b->layout.focus, FocusTarget::List);
  ASSERT_TRUE(test::pump_until([&] { return *b->status.text != std::string(kReady); }));
  EXPECT_EQ(*b->status.text, "操作完成");
  // An empty body is the marker itself. A key that does not exist would read as "<missing>", so
  // this check also proves that the object is there.
  EXPECT_EQ(body("a/b/photos/"), "");
  EXPECT_TRUE(test::s3cmd_keys(srv, bucket).contains("a/b/photos/"));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM dirs WHERE path = 'a/b/photos/' AND ns = " + std::to_string(ns)), 1);
  EXPECT_FALSE(b->listing.cache.contains("z/"));
  EXPECT_GT(b->listing.generation, loads);
  // Polled, because the status checked above does not say whether this row has been updated yet.
  ASSERT_TRUE(test::pump_until([&] { return sql("SELECT indexed_at FROM namespaces WHERE id = " + std::to_string(ns)) < 4102444800; }));

  // Writer stopped: the failure is shown and the marker stays; without a
  // database the folder is simply made.
  struct Case {
    const char* what;
    std::optional<db::Database> db;
    std::string name;
    std::string status;
  };
  // A default-constructed database has no running writer, so the write fails after the marker has
  // been stored. With nullopt there is no database step to fail, and the same action ends as a
  // success.
  for (const Case& c : {Case{"writer stopped", db::Database(), "w", "操作失败：database writer stopped"},
                        Case{"no database", std::nullopt, "n", "操作完成"}}) {
    SCOPED_TRACE(c.what);
    auto x = browser(false, direct, "");
    x->database = c.db;
    // The namespace goes with the database: the case without one leaves it unset.
    if (c.db) x->namespace_id = ns;
    ui::update(*x, [&](Browser& y) {
      operations::begin_rename(operations::NameEditing(y), {NameEdit::NewFolder{}}, nullptr);
    });
    type(*x, c.name);
    ASSERT_TRUE(checked(*x));
    submit(*x);
    ASSERT_TRUE(test::pump_until([&] { return *x->status.text != std::string(kReady); }));
    EXPECT_EQ(*x->status.text, c.status);
    EXPECT_EQ(body(c.name + "/"), "");
  }
}

// The prompt decides: nothing goes before "删除"; the job's outcome reaches
// the status, the favourites event only on success, and the folder is
// reloaded either way.
TEST_F(BrowserOperations, DeleteBehindItsPrompt) {
  ui::ScopedRecordedPrompts prompts;
  put("a/f.txt", "x");
  put("a/d/in.txt", "x");
  // The directory has to exist before the file can be put into it on the next line.
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  const std::string mine = "ns-" + bucket;
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"),
                                     favorites::to_json({{mine, "a/d/in.txt", false}, {"other", "a/f.txt", false}})));
  auto b = browser(true, proxied, "a/");
  int favourite_events = 0;
  auto sub = b->subscribe([&](const BrowserEvent& e) {
    if (std::holds_alternative<BrowserEvent::FavoritesChanged>(e.value)) ++favourite_events;
  });

  // Nothing selected: no prompt.
  ui::update(*b, [&](Browser& x) { operations::confirm_delete(Work(x), {}, nullptr); });
  EXPECT_TRUE(prompts.shown.empty());

  const std::vector<Entry> chosen = {entry("a/f.txt"), entry("a/d/")};
  // The first round answers with index 1, "取消"; the second closes the prompt without an answer.
  // Both must count as a refusal, and the recorded prompts grow by one each round.
  for (int refusal = 0; refusal < 2; ++refusal) {
    ui::update(*b, [&](Browser& x) { operations::confirm_delete(Work(x), chosen, nullptr); });
    ASSERT_EQ(prompts.shown.size(), static_cast<std::size_t>(refusal + 1));
    refusal == 0 ? prompts.answer(1) : prompts.close();
    pump_for(1500ms);
    EXPECT_EQ(body("a/f.txt"), "x");
    EXPECT_EQ(*b->status.text, std::string(kReady));
  }
  const auto& request = prompts.shown.back().request;
  EXPECT_EQ(request.level, ui::PromptLevel::Warning);
  EXPECT_EQ(request.message, "删除所选的 2 个对象？");
  EXPECT_EQ(request.answers, (std::vector<std::string>{"删除", "取消"}));
  // Nothing is kept after a delete: Return gives "取消".
  EXPECT_EQ(request.default_answer, 1u);

  // A storage failure: shown, no event, favourites as they were.
  proxy.push(Fault::DeleteRefusedIn200, 1, "POST");
  auto loads = b->listing.generation;
  ui::update(*b, [&](Browser& x) { operations::confirm_delete(Work(x), chosen, nullptr); });
  prompts.answer(0);
  ASSERT_TRUE(test::pump_until([&] { return *b->status.text != std::string(kReady); }));
  EXPECT_EQ(b->status.text->rfind("操作失败：", 0), 0u) << *b->status.text;
  EXPECT_EQ(b->status.notice->first, StatusKind::Error);
  EXPECT_EQ(favourite_events, 0);
  EXPECT_GT(b->listing.generation, loads);
  // The favourites change only after the objects are gone, so a failed delete leaves both entries
  // in the file.
  EXPECT_EQ(favorites::load()->size(), 2u);

  loads = b->listing.generation;
  ui::update(*b, [&](Browser& x) { operations::confirm_delete(Work(x), chosen, nullptr); });
  prompts.answer(0);
  // The status still holds the earlier error, so waiting for it to differ from the ready text
  // would return at once; the wait is for the success text itself.
  ASSERT_TRUE(test::pump_until([&] { return *b->status.text == "操作完成"; }));
  EXPECT_EQ(favourite_events, 1);
  EXPECT_GT(b->listing.generation, loads);
  EXPECT_EQ(body("a/f.txt"), "<missing>");
  EXPECT_EQ(body("a/d/in.txt"), "<missing>");
  // Deleting "a/d/" also removed the favourite for "a/d/in.txt" beneath it, while the entry of the
  // other bucket key stays.
  EXPECT_EQ(*favorites::load(), (favorites::FavoriteList{{"other", "a/f.txt", false}}));
}

// The question is built from the entries alone, so it is tested without a browser or storage.
TEST(BrowserDeleteQuestion, NamesWhatItDeletes) {
  struct Case {
    std::vector<std::string> paths;
    std::string message;
    std::string detail;
  };
  // A single entry is named in the message; several are counted there and listed in the detail.
  // The list stops after three names: with five entries, 5 - 3 leaves "另外 2 项". One folder among
  // them is enough to add the sentence about its contents.
  const Case cases[] = {
      {{"a/f.txt"}, "删除文件“f.txt”？", "此操作无法撤销。"},
      {{"a/d/"}, "删除文件夹“d”？", "文件夹中的所有对象也会删除。此操作无法撤销。"},
      {{"a/x.txt", "a/y.txt", "a/z.txt"}, "删除所选的 3 个对象？", "“x.txt”、“y.txt”、“z.txt”\n此操作无法撤销。"},
      {{"a/x.txt", "a/d/", "a/y.txt", "a/z.txt", "a/w.txt"},
       "删除所选的 5 个对象？",
       "“x.txt”、“d”、“y.txt” 及另外 2 项\n文件夹中的所有对象也会删除。此操作无法撤销。"},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (const auto& p : c.paths) entries.push_back(entry(p));
    const auto q = operations::delete_question(entries);
    EXPECT_EQ(q.message, c.message);
    EXPECT_EQ(q.detail, c.detail);
  }
}

// Toggling saves to the favourites file and sends its event only after a successful save.
TEST_F(BrowserOperations, FavouriteToggle) {
  auto b = browser(false, direct, "");
  int events = 0;
  auto sub = b->subscribe([&](const BrowserEvent&) { ++events; });
  ui::update(*b, [&](Browser& x) { menus::toggle_favorite_task(Work(x), entry("a/")); });
  ASSERT_TRUE(test::pump_until([&] { return events == 1; }));
  EXPECT_EQ(*favorites::load(), (favorites::FavoriteList{{"ns-" + bucket, "a/", true}}));

  // A file that cannot be read: the message, no event, the file unchanged.
  const std::string broken = "[{";
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), broken));
  ui::update(*b, [&](Browser& x) { menus::toggle_favorite_task(Work(x), entry("a/")); });
  ASSERT_TRUE(test::pump_until([&] { return *b->status.text != std::string(kReady); }));
  EXPECT_EQ(b->status.text->rfind("保存收藏失败：", 0), 0u) << *b->status.text;
  EXPECT_EQ(events, 1);
  EXPECT_EQ(platform::read_file(paths::config_file("favorites.json")).value_or(""), broken);
}

TEST(BrowserLink, CopiedLinkReadsTheObject) {
  // The clipboard belongs to the Qt application, which therefore has to exist before the first
  // clipboard call.
  test::qt_app();
  const auto& s3rver = test::s3rver();
  const std::string bucket = test::fresh_bucket(s3rver);
  auto client = test::client_for(s3rver, bucket);
  test::put_object(client, "r.txt", "shared body");
  auto b = Browser::create(client, shared_text("t"), "k");
  QGuiApplication::clipboard()->setText("before");
  ui::update(*b, [&](Browser& x) { menus::copy_link_task(Work(x), entry("r.txt")); });
  ASSERT_TRUE(test::pump_until([&] { return *b->status.text != std::string(kReady); }));
  EXPECT_EQ(*b->status.text, "链接已复制（有效期 7 天）");
  const std::string url = QGuiApplication::clipboard()->text().toStdString();
  // 7 days are 7 * 24 * 3600 = 604800 seconds, the same period the status names. The trailing "&"
  // makes sure the number ends there and is not the start of a longer one.
  EXPECT_NE(url.find("X-Amz-Expires=604800&"), std::string::npos) << url;
  // curl gets no credentials, so the link must be enough by itself. With --fail an HTTP error
  // becomes a non-zero exit code instead of an error page in the output.
  auto got = test::run({"curl", "-sS", "--fail", url});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, "shared body");

  // A failing presign (no keys anywhere to sign with) leaves the clipboard
  // alone.
  QGuiApplication::clipboard()->setText("before");
  auto c = Browser::create(test::client_without_keys(client), shared_text("t"), "k");
  ui::update(*c, [&](Browser& x) { menus::copy_link_task(Work(x), entry("r.txt")); });
  ASSERT_TRUE(test::pump_until([&] { return *c->status.text != std::string(kReady); }));
  EXPECT_EQ(c->status.text->rfind("链接生成失败：", 0), 0u) << *c->status.text;
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
}

TEST(BrowserProperties, Texts) {
  ::setenv("TZ", "UTC", 1);
  storage::ObjectMeta m;
  struct Case {
    std::uint64_t size;
    const char* shown;
  };
  // 1023 is the last size shown in bytes and 1024 the first in KB; 1536 / 1024 gives 1.5. PB is
  // the largest unit, so 2048 PB is not turned into the next one.
  for (const Case& c : {Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{1536, "1.5 KB"},
                        Case{2048ull << 50, "2048.0 PB"}}) {
    m.size = c.size;
    // With no modification time set, its line stays in place but empty, which is the double line
    // break after the size.
    EXPECT_EQ(menus::file_properties_text("p", m), std::string("p\n") + c.shown + "\n\n类型：\nETag：\n存储级别：");
  }
  m.size = 5;
  m.content_type = "text/plain";
  m.etag = "abc";
  m.storage_class = "COLD";
  // Zero is a real time here, unlike an unset one: the expected text shows it as a date, in the
  // UTC zone set at the top.
  m.modified = 0;
  EXPECT_EQ(menus::file_properties_text("a/b.txt", m),
            "a/b.txt\n5 B\n" + format::local_datetime(0) + "\n类型：text/plain\nETag：abc\n存储级别：COLD");
  store::FolderTotalsReport t;
  EXPECT_EQ(menus::folder_properties_text("d/", t), "d/\n部分 / 计算中 0 B\n0 个文件 · 0 个文件夹");
  t.totals_exact = true;
  t.bytes = 1536;
  t.files = 3;
  t.folders = 2;
  EXPECT_EQ(menus::folder_properties_text("d/", t), "d/\n1.5 KB\n3 个文件 · 2 个文件夹");
  // A pending total is marked as partial even though totals_exact is still true, and a negative
  // byte count is shown as 0 B.
  t.pending = true;
  t.bytes = -5;
  EXPECT_EQ(menus::folder_properties_text("d/", t), "d/\n部分 / 计算中 0 B\n3 个文件 · 2 个文件夹");
}

TEST_F(BrowserOperations, PropertiesReadings) {
  put("one.txt", "1");
  put("two.txt", "22");
  auto b = browser(false, proxied, "");
  // Two quick readings: only the second is shown, whichever ends last.
  proxy.push(Fault::Held, 1, "HEAD");
  ui::update(*b, [&](Browser& x) { menus::show_properties(menus::PropertiesReading(x), entry("one.txt")); });
  EXPECT_EQ(text_of(b->properties_panel.text), "正在读取属性…");
  // The first reading must have taken the held answer before the second starts; otherwise
  // "two.txt" could be the one held back.
  ASSERT_TRUE(proxy.wait_seen("HEAD", 1));
  ui::update(*b, [&](Browser& x) { menus::show_properties(menus::PropertiesReading(x), entry("two.txt")); });
  ASSERT_TRUE(test::pump_until([&] { return text_of(b->properties_panel.text).starts_with("two.txt\n2 B\n"); }));
  proxy.release_held();
  ASSERT_TRUE(proxy.wait_seen("HEAD", 2));
  pump_for(1500ms);
  EXPECT_TRUE(text_of(b->properties_panel.text).starts_with("two.txt\n")) << text_of(b->properties_panel.text);
  ASSERT_TRUE(b->properties_panel.text->find("ETag：") != std::string::npos);
  // HTTP delivers an ETag inside quotes, and the panel shows it without them.
  EXPECT_EQ(b->properties_panel.text->find('"'), std::string::npos);

  // A panel closed while reading stays closed.
  proxy.push(Fault::Held, 1, "HEAD");
  proxy.clear_seen();
  ui::update(*b, [&](Browser& x) { menus::show_properties(menus::PropertiesReading(x), entry("one.txt")); });
  ASSERT_TRUE(proxy.wait_seen("HEAD", 1));
  // Closing has to invalidate the reading in flight, or its late answer would open the panel
  // again.
  ui::update(*b, [&](Browser& x) { menus::close_properties(menus::MenuParts(x)); });
  proxy.release_held();
  pump_for(1500ms);
  EXPECT_FALSE(b->properties_panel.text);

  // A missing object: named, and said to be gone.
  ui::update(*b, [&](Browser& x) { menus::show_properties(menus::PropertiesReading(x), entry("gone.txt")); });
  ASSERT_TRUE(test::pump_until([&] { return text_of(b->properties_panel.text) != "正在读取属性…"; }));
  EXPECT_EQ(text_of(b->properties_panel.text), "读取“gone.txt”的属性失败：对象已不存在（HTTP 404）");

  // Folders: without an index nothing starts; with one, the totals.
  ui::update(*b, [&](Browser& x) { menus::show_properties(menus::PropertiesReading(x), entry("d/")); });
  EXPECT_EQ(text_of(b->properties_panel.text), "目录大小：计算中（索引不可用）");
  auto indexed = browser(true, direct, "");
  // The entries go straight into the index. 1536 + 0 bytes give 1.5 KB in 2 files, and "d/e/" is
  // the one folder below "d/". The total keeps its partial mark because the entries alone do not
  // make it exact.
  ASSERT_TRUE(db_jobs::upsert_entry(database(), {{"d/x.bin", 1536, 1}, {"d/e/y.bin", 0, 1}}, *indexed->namespace_id, 1)
                  .wait());
  ui::update(*indexed, [&](Browser& x) { menus::show_properties(menus::PropertiesReading(x), entry("d/")); });
  EXPECT_EQ(text_of(indexed->properties_panel.text), "正在读取目录大小…");
  ASSERT_TRUE(test::pump_until([&] { return text_of(indexed->properties_panel.text) != "正在读取目录大小…"; }));
  EXPECT_EQ(text_of(indexed->properties_panel.text), "d/\n部分 / 计算中 1.5 KB\n2 个文件 · 1 个文件夹");
}

}  // namespace
}  // namespace orvo::browser
