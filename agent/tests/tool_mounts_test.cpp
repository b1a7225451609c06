// The mounts tool on moto: modes, providers, overlaps, index states and
// totals from a real metadata database, the limits, and the text.

#include "db/open.h"
#include "tool_fixture.h"

namespace orvo::test {
namespace {

using workspace::MountMode;

// The fixture gives the tests a second way into the database: rows written through sql() stand for
// an index built elsewhere, and identity() supplies the key that ties such rows to the mounts.
struct MountsTool : ToolWorkspace {
  // Runs SQL on the database file the way another program would.
  void sql(const std::string& statement) {
    auto c = db::open_connection(db_path);
    // A failed ASSERT returns from this helper alone, so the calling test runs on with the row
    // absent.
    ASSERT_TRUE(c) << c.error().full();
    auto r = c->exec(statement);
    ASSERT_TRUE(r) << r.error().full() << " " << statement;
  }
  // One key serves the whole store: the test below inserts a single namespaces row under it, and
  // mounts with other names, prefixes and modes all find their totals through that row.
  std::string identity() const { return workspace::storage_identity(mount("x", "", MountMode::Read)); }
};

TEST_F(MountsTool, WithoutDatabase) {
  workspace::Mount odd = mount("b", "rw", MountMode::Write);
  odd.profile.icon = "not-a-preset";
  workspace::Mount r2 = mount("a", "ro", MountMode::Read);
  r2.profile.icon = "r2";
  workspace::Mount full = mount("c", "full", MountMode::Full);
  workspace::agent_config::Limits limits;
  limits.max_read_bytes = 1000;
  // The mounts go in as b, a, c and come out sorted by name. The icon decides the provider shown:
  // "r2" passes through, while an unknown preset falls back to "letter".
  open({odd, r2, full}, false, limits);
  Json out = call("mounts", Json::object());
  ASSERT_TRUE(out["ok"]) << out.dump();
  EXPECT_EQ(out["text"],
            "limits={\"backend_concurrency\":8,\"grep_file_bytes\":262144,\"grep_files\":1000,"
            "\"grep_total_bytes\":16777216,\"max_read_bytes\":1000,\"max_share_ttl\":86400,\"rm_objects\":1000}\n"
            "a read r2 index=unavailable overlaps=[]\n"
            "b write letter index=unavailable overlaps=[]\n"
            "c full letter index=unavailable overlaps=[]");
  EXPECT_EQ(out["data"]["mounts"][0].dump(),
            R"({"index":{"age":null,"state":"unavailable"},"mode":"read","name":"a","overlaps":[],"path":"/a/",)"
            R"("provider":"r2","totals":null})");
  // Exactly two top-level keys, so a field added to the answer must be added here too.
  EXPECT_EQ(out["data"].size(), 2u);
  EXPECT_EQ(call("mounts", Json{{"limit", 5}})["error"], error("InvalidArgument", "unknown argument for this tool"));
}

TEST_F(MountsTool, IndexStatesTotalsAndOverlaps) {
  // "b" and "c" reach the same folder through differently written prefixes.
  open({mount("a", "", MountMode::Full), mount("b", " /team/docs/// ", MountMode::Read),
        mount("c", "team/docs", MountMode::Write)},
       true);
  Json out = call("mounts", Json::object());
  ASSERT_TRUE(out["ok"]) << out.dump();
  for (const Json& m : out["data"]["mounts"]) {
    EXPECT_EQ(m["index"], Json::parse(R"({"age":null,"state":"missing"})")) << m;
    EXPECT_EQ(m["totals"], nullptr) << m;
  }
  // An empty prefix contains the other two folders, and a mount is not listed as overlapping
  // itself.
  EXPECT_EQ(out["data"]["mounts"][0]["overlaps"], Json::parse(R"(["/b/","/c/"])"));
  EXPECT_EQ(out["data"]["mounts"][1]["overlaps"], Json::parse(R"(["/a/","/c/"])"));

  const std::string now = "CAST(strftime('%s','now') AS INTEGER)";
  sql("INSERT INTO namespaces (key, indexed_at, totals_exact) VALUES ('" + identity() + "', " + now +
      " - 40, 1)");
  // The literal 1 relies on the namespaces row above being the first in its table. Path '' holds
  // the totals for "a"; 'team/docs/' holds those for both "b" and "c".
  sql("INSERT INTO dirs (ns, path, last_used, bytes, files, folders) VALUES (1, '', 0, 900, 9, 2), "
      "(1, 'team/docs/', 0, 300, 3, 1)");
  out = call("mounts", Json::object());
  ASSERT_TRUE(out["ok"]) << out.dump();
  const Json& a = out["data"]["mounts"][0];
  EXPECT_EQ(a["index"]["state"], "indexed");
  EXPECT_GE(a["index"]["age"].get<int>(), 40);
  // The row was dated 40 seconds back; the upper bound leaves 20 seconds for a slow run.
  EXPECT_LE(a["index"]["age"].get<int>(), 60);
  EXPECT_EQ(a["totals"], Json::parse(R"({"bytes":900,"computing":false,"exact":true,"files":9,"folders":[]})"));
  EXPECT_EQ(out["data"]["mounts"][1]["totals"], out["data"]["mounts"][2]["totals"]);
  EXPECT_EQ(out["data"]["mounts"][1]["totals"]["bytes"], 300);

  // A run row turns the state from indexed to partial and sets computing, while the age stays a
  // number because indexed_at is still there.
  sql("INSERT INTO index_runs (ns, gen, started_at) VALUES (1, 2, 0)");
  out = call("mounts", Json::object());
  EXPECT_EQ(out["data"]["mounts"][0]["index"]["state"], "partial");
  EXPECT_TRUE(out["data"]["mounts"][0]["index"]["age"].is_number());
  EXPECT_EQ(out["data"]["mounts"][0]["totals"]["computing"], true);
  EXPECT_NE(out["text"].get<std::string>().find("\na full letter index=partial overlaps=[\"/b/\",\"/c/\"]\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orvo::test
