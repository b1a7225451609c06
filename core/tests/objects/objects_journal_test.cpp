// The change journal as a property of the handle, on moto and a real
// database: the desktop's handle journals none of its writes, deletes,
// folders, saves and moves, the tool server's journals each, and a trash
// restore is journalled by both.

#include <gtest/gtest.h>

#include "db/open.h"
#include "objects/delete.h"
#include "objects/trash.h"
#include "objects/upkeep.h"
#include "objects/write.h"
#include "storage/objects.h"
#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "support/test_env.h"

namespace orvo::test {
namespace {

struct JournalFixture : BucketFixture {
  void SetUp() override {
    db_path = fresh_dir("journal") / "metadata.sqlite";
    auto opened = db::open(db_path, true);
    ASSERT_TRUE(opened) << opened.error().full();
    database = *opened;
  }

  objects::Namespace handle(bool desktop) {
    auto ns = namespace_for(direct, {}, database);
    ns.journal = !desktop;
    ns.index_failure_fails = desktop;
    return ns;
  }

  // "kind path" of every journal row below `prefix`, in order.
  std::vector<std::string> journal(const std::string& prefix) {
    auto c = db::open_connection(db_path);
    EXPECT_TRUE(c);
    auto st = c->prepare("SELECT kind || ' ' || path FROM changes WHERE substr(path, 1, length(?1)) = ?1 ORDER BY id");
    EXPECT_TRUE(st);
    st->bind(1, prefix);
    std::vector<std::string> out;
    for (;;) {
      auto row = st->step();
      EXPECT_TRUE(row);
      if (!row || !*row) return out;
      out.emplace_back(st->text(0));
    }
  }

  std::filesystem::path db_path;
  db::Database database;
};

TEST_F(JournalFixture, OnlyTheToolServersHandleJournalsItsChanges) {
  struct Case {
    const char* what;
    bool desktop;
    std::string root;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"desktop", true, "d/", {}},
      // A selection is deleted files first; a move journals its source's deletion first.
      {"tool server", false, "a/", {"write a/w.txt", "write a/f/", "write a/s.txt", "delete a/w.txt",
                                    "delete a/s.txt", "delete a/f/", "write a/m.txt", "delete a/m.txt",
                                    "write a/m2.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ns = handle(c.desktop);
    const std::string r = c.root;
    auto w = await([&]() { return objects::write(ns, r + "w.txt", "x", objects::CreateOnly{}); });
    ASSERT_TRUE(w) << w.error().full();
    auto f = await([&]() { return objects::create_folder(ns, r + "f/"); });
    ASSERT_TRUE(f) << f.error().full();
    auto s = await([&]() {
      return objects::write(ns, r + "s.txt", "saved", objects::CreateOnly{},
                            {.refusal_as_answer = true, .read_back = true});
    });
    ASSERT_TRUE(s) << s.error().full();
    auto progress = std::make_shared<objects::JobProgress>();
    auto d = await([&]() { return objects::delete_keys(ns, {r + "w.txt"}, progress); });
    ASSERT_TRUE(d) << d.error().full();
    auto sel = await([&]() { return objects::delete_selection(ns, {{r + "f/", true}, {r + "s.txt", false}}); });
    ASSERT_TRUE(sel) << sel.error().full();
    auto src = await([&]() { return objects::write(ns, r + "m.txt", "m", objects::Overwrite{}); });
    ASSERT_TRUE(src) << src.error().full();
    auto m = await([&]() { return objects::record_move(ns, r + "m.txt", r + "m2.txt"); });
    ASSERT_TRUE(m) << m.error().full();
    EXPECT_EQ(journal(r), c.rows);
  }
}

TEST_F(JournalFixture, ARestoreIsJournalledByEitherHandle) {
  for (bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "desktop" : "tool server");
    const std::string name = desktop ? "d.txt" : "a.txt";
    const std::string trashed = ".tavik-trash/17/r/" + name;
    put(trashed, "old");
    const auto ns = handle(desktop);
    auto back = await([&]() { return objects::restore_from_trash(ns, trashed, false); });
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(journal("r/" + name), std::vector<std::string>{"write r/" + name});
    EXPECT_EQ(journal(trashed), std::vector<std::string>{"delete " + trashed});
  }
}

// A write over an object takes from its index row the ETag a listing saw of
// the old one: the tool server answers listings from the index, and an
// agent's next guarded write names what it read there.
TEST_F(JournalFixture, AWriteOverAnObjectDropsTheReplacedObjectsETagFromTheIndex) {
  const auto ns = handle(false);
  auto c = db::open_connection(db_path);
  ASSERT_TRUE(c) << c.error().full();
  const std::string row = "(SELECT o.id FROM objects o JOIN dirs d ON d.id = o.dir JOIN namespaces n ON n.id = d.ns"
                          " WHERE n.key = ?1 AND d.path = 'e/' AND o.name = 'a.txt')";
  auto indexed = [&] {
    auto st = c->prepare("SELECT size || ' ' || ifnull(etag, '-') FROM objects WHERE id = " + row);
    EXPECT_TRUE(st);
    st->bind(1, ns.identity);
    return st->step().value_or(false) ? std::string(st->text(0)) : std::string("none");
  };
  auto first = await([&]() { return objects::write(ns, "e/a.txt", "one", objects::CreateOnly{}); });
  ASSERT_TRUE(first && first->etag) << (first ? "no etag" : first.error().full());
  // As a listing of the folder leaves it.
  auto listed = c->prepare("UPDATE objects SET etag = ?2 WHERE id = " + row);
  ASSERT_TRUE(listed);
  ASSERT_TRUE(listed->bind_all(ns.identity, storage::strip_etag_quotes(*first->etag)).run());
  EXPECT_EQ(indexed(), "3 " + storage::strip_etag_quotes(*first->etag));
  for (const char* how : {"edit", "save"}) {
    SCOPED_TRACE(how);
    auto head = await([&]() { return direct.head("e/a.txt"); });
    ASSERT_TRUE(head) << head.error().full();
    listed->reset();
    ASSERT_TRUE(listed->bind_all(ns.identity, storage::strip_etag_quotes(*head->etag)).run());
    const bool save = std::string_view(how) == "save";
    auto second = await([&]() {
      return objects::write(ns, "e/a.txt", save ? "saved again" : "second", objects::IfMatch{head->etag},
                            {.refusal_as_answer = save, .read_back = save});
    });
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(indexed(), save ? "11 -" : "6 -");
  }
}

// A handle whose index failures fail its changes gets the index's error
// after the change was made; the other logs it and succeeds.
TEST_F(JournalFixture, IndexFailuresFailOnlyTheHandlesThatAskForIt) {
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "fails" : "logged");
    auto ns = namespace_for(direct, {}, db::Database());
    ns.index_failure_fails = fails;
    const std::string folder = fails ? "x/" : "y/";
    if (!fails) testing::internal::CaptureStderr();
    auto f = await([&]() { return objects::create_folder(ns, folder); });
    if (!fails) (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.has_value(), !fails);
    if (fails) EXPECT_EQ(f.error().full(), "database writer stopped");
    EXPECT_EQ(body(folder), "");
  }
}

}  // namespace
}  // namespace orvo::test
