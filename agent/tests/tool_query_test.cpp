// ls, glob and search on moto through the workspace file system and a real
// metadata database: paging, depth traversal, sources, index states, the
// argument rules and the texts.

#include <chrono>
#include <thread>

#include "tool_fixture.h"
#include "tools/mod.h"

namespace orvo::test {
namespace {

using workspace::MountMode;

// Keeps the order of the answer, so comparing against a vector checks sorting as well as
// membership.
std::vector<std::string> paths(const Json& out) {
  std::vector<std::string> v;
  for (const Json& e : out["data"]["entries"]) v.push_back(e["path"]);
  return v;
}

struct QueryTools : ToolWorkspace {};

TEST_F(QueryTools, ArgumentErrors) {
  open();
  // Decodes properly but does not hold a path, so it gets past the decoding step where "a==" fails
  // and reaches the later "invalid path cursor" check.
  const std::string not_a_path = tools::encode_cursor("not a path");
  struct Case {
    const char* tool;
    Json args;
    const char* code;
    const char* message;
  };
  // A value of the wrong type or sign (-1, "2") fails while the arguments are parsed; a
  // well-formed one outside the range (0, 1001) gets the message that names the range. No index is
  // open here, so a plain glob answers IndexUnavailable, yet the glob with a bad cursor still
  // reports the cursor: arguments are checked before the index. The 1025-byte pattern is one byte
  // over the limit.
  const Case cases[] = {
      {"ls", {{"path", "/r/"}, {"limit", 0}}, "InvalidArgument", "limit must be 1..=1000"},
      {"ls", {{"path", "/r/"}, {"limit", 1001}}, "InvalidArgument", "limit must be 1..=1000"},
      {"ls", {{"path", "/r/"}, {"limit", -1}}, "InvalidArgument", "invalid tool arguments"},
      {"ls", {{"path", "/r/"}, {"depth", "2"}}, "InvalidArgument", "invalid tool arguments"},
      {"ls", {{"path", "/r/"}, {"depth", 0}}, "InvalidArgument", "depth must be 1..=3"},
      {"ls", {{"path", "/r/"}, {"depth", 4}}, "InvalidArgument", "depth must be 1..=3"},
      {"ls", {{"path", "/r/"}, {"cursor", "a=="}}, "InvalidArgument", "invalid cursor"},
      {"ls", {{"path", "/r/"}, {"cursor", not_a_path}}, "InvalidArgument", "invalid path cursor"},
      {"ls", {{"path", "/r/"}, {"bogus", 1}}, "InvalidArgument", "unknown argument for this tool"},
      {"ls", {{"path", "r/"}}, "InvalidPath",
       "use /<mount>/<key>; traversal, empty segments and reserved trash paths are refused"},
      {"ls", {{"path", "/r/../x"}}, "InvalidPath",
       "use /<mount>/<key>; traversal, empty segments and reserved trash paths are refused"},
      {"ls", {{"path", "/nope/"}}, "OutsideWorkspace", "path is outside this workspace"},
      {"glob", {{"pattern", "*"}}, "IndexUnavailable", "index unavailable; use ls fresh:true"},
      {"search", {{"query", "a"}}, "IndexUnavailable", "index unavailable; use ls fresh:true"},
      {"glob", {{"pattern", "*"}, {"cursor", not_a_path}}, "InvalidArgument", "invalid path cursor"},
      // Matching costs the pattern's length for every byte of every path.
      {"glob", {{"pattern", std::string(1025, '*')}}, "InvalidArgument", "pattern must be at most 1024 bytes"},
      {"glob", {{"pattern", std::string(6u << 20, 'a')}}, "InvalidArgument", "pattern must be at most 1024 bytes"},
      {"search", {{"query", "a"}, {"limit", 0}}, "InvalidArgument", "limit must be 1..=1000"},
  };
  for (const Case& c : cases) {
    Json out = call(c.tool, c.args);
    EXPECT_EQ(out["error"], error(c.code, c.message)) << c.tool << " " << c.args.dump();
  }
}

TEST_F(QueryTools, LsRootAndLivePages) {
  open();
  // The zero padding makes name order equal number order, f00 to f24, so the twentieth entry is
  // f19 and "sub/" sorts after all the files.
  for (int i = 0; i < 25; ++i) put("ro/many/f" + std::string(i < 10 ? "0" : "") + std::to_string(i), "x");
  put("ro/many/sub/inner", "yy");

  Json root = call("ls", {{"path", "/"}});
  ASSERT_TRUE(root["ok"]) << root.dump();
  EXPECT_EQ(root["text"],
            "source=live index={\"state\":\"mounts\"} cut=false\n/f/\tdir\t0\n/r/\tdir\t0\n/w/\tdir\t0");
  // Comparing the dumped text is stricter than comparing Json values, which would accept 0.0 for
  // 0.
  EXPECT_EQ(root["data"]["entries"][0].dump(),
            R"({"depth":1,"etag":null,"is_dir":true,"mtime":null,"path":"/f/","size":0})");
  EXPECT_EQ(root["data"]["index_age"], nullptr);
  EXPECT_EQ(root["data"]["totals"], nullptr);

  // The folder has 26 direct entries, 25 files and "sub/", so a limit of 20 leaves six for the
  // second page. The cursor holds the last path returned, and the next page starts after it.
  Json first = call("ls", {{"path", "/r/many/"}, {"limit", 20}});
  ASSERT_TRUE(first["ok"]) << first.dump();
  EXPECT_EQ(first["data"]["entries"].size(), 20u);
  EXPECT_EQ(first["data"]["cut"], true);
  EXPECT_EQ(first["data"]["source"], "live");
  EXPECT_EQ(first["data"]["index"], Json::parse(R"({"age":null,"state":"unavailable"})"));
  EXPECT_EQ(first["data"]["cursor"], tools::encode_cursor("/r/many/f19"));
  Json rest = call("ls", {{"path", "/r/many/"}, {"limit", 20}, {"cursor", first["data"]["cursor"]}});
  ASSERT_TRUE(rest["ok"]) << rest.dump();
  EXPECT_EQ(paths(rest), (std::vector<std::string>{"/r/many/f20", "/r/many/f21", "/r/many/f22", "/r/many/f23",
                                                   "/r/many/f24", "/r/many/sub/"}));
  EXPECT_EQ(rest["data"]["cut"], false);
  EXPECT_EQ(rest["data"]["cursor"], nullptr);
  // A folder with no keys is a successful empty listing, not an error, and its text is the header
  // line without a trailing newline.
  EXPECT_EQ(call("ls", {{"path", "/r/empty/"}})["text"],
            "source=live index={\"age\":null,\"state\":\"unavailable\"} cut=false");
  // Names the answer line must escape: the fixture checks the quoted text too.
  put("ro/odd/caf\xC3\xA9 \"q\"", "x");
  EXPECT_EQ(call("ls", {{"path", "/r/odd/"}})["text"],
            "source=live index={\"age\":null,\"state\":\"unavailable\"} cut=false\n/r/odd/caf\xC3\xA9 \"q\"\tfile\t1");
}

TEST_F(QueryTools, LsDepthTraversal) {
  open();
  for (const char* key : {"ro/t/a/1", "ro/t/a/2", "ro/t/a/deep/x", "ro/t/b/1", "ro/t/c"}) put(key, "x");
  Json two = call("ls", {{"path", "/r/t/"}, {"depth", 2}});
  ASSERT_TRUE(two["ok"]) << two.dump();
  // Each folder comes right before its own children. "deep/" appears because it sits at depth 2,
  // but its "x" would need depth 3.
  EXPECT_EQ(paths(two), (std::vector<std::string>{"/r/t/a/", "/r/t/a/1", "/r/t/a/2", "/r/t/a/deep/", "/r/t/b/",
                                                  "/r/t/b/1", "/r/t/c"}));
  EXPECT_EQ(two["data"]["source"], "mixed");
  EXPECT_EQ(two["data"]["index"]["state"], "partial");
  // The key is absent here, unlike the root listing, where totals is present and null.
  EXPECT_FALSE(two["data"].contains("totals"));
  // Depth counts from the listed folder: "/r/t/a/" is 1, so "/r/t/a/1" is 2.
  EXPECT_EQ(two["data"]["entries"][1]["depth"], 2);

  // Depth 3 yields eight entries, so pages of three come out as 3, 3 and 2. The first page ends
  // inside "a/", which makes the cursor resume in the middle of a folder.
  Json page = call("ls", {{"path", "/r/t/"}, {"depth", 3}, {"limit", 3}});
  EXPECT_EQ(paths(page), (std::vector<std::string>{"/r/t/a/", "/r/t/a/1", "/r/t/a/2"}));
  EXPECT_EQ(page["data"]["cut"], true);
  // The argument reads the cursor from the old page before the assignment replaces it.
  page = call("ls", {{"path", "/r/t/"}, {"depth", 3}, {"limit", 3}, {"cursor", page["data"]["cursor"]}});
  EXPECT_EQ(paths(page), (std::vector<std::string>{"/r/t/a/deep/", "/r/t/a/deep/x", "/r/t/b/"}));
  page = call("ls", {{"path", "/r/t/"}, {"depth", 3}, {"limit", 3}, {"cursor", page["data"]["cursor"]}});
  EXPECT_EQ(paths(page), (std::vector<std::string>{"/r/t/b/1", "/r/t/c"}));
  EXPECT_EQ(page["data"]["cut"], false);
}

TEST_F(QueryTools, LsTraversalBudget) {
  workspace::agent_config::Limits limits;
  // With both limits at 2, walking the folder and its three subfolders ends in an error rather
  // than a shortened page that could pass for a complete one.
  limits.grep_files = 2;
  limits.rm_objects = 2;
  open({}, false, limits);
  for (const char* key : {"ro/t/a/1", "ro/t/b/1", "ro/t/c/1"}) put(key, "x");
  EXPECT_EQ(call("ls", {{"path", "/r/t/"}, {"depth", 2}})["error"],
            error("LimitReached", "directory traversal budget reached; narrow the path"));
}

TEST_F(QueryTools, IndexedListingGlobAndSearch) {
  // Mount "s" is the scratch/ folder of mount "a", so an object such as scratch/report.md has two
  // workspace paths and can match twice.
  open({mount("a", "", MountMode::Full), mount("s", "scratch", MountMode::Write)}, true);
  for (const char* key : {"docs/readme.md", "docs/guide.md", "notes.txt", "scratch/x/many/file-1.txt",
                          "scratch/x/many/file-2.txt", "scratch/x/many/sub/file-3.txt", "scratch/report.md"}) {
    put(key, "hello");
  }
  // Live listings fill the index; the second listing of a folder comes from it.
  for (const char* folder : {"/a/", "/a/docs/", "/s/", "/s/x/", "/s/x/many/", "/s/x/many/sub/"}) {
    Json live = call("ls", {{"path", folder}});
    ASSERT_TRUE(live["ok"]) << live.dump();
    EXPECT_EQ(live["data"]["source"], "live") << folder;
  }
  Json indexed = call("ls", {{"path", "/a/docs/"}});
  EXPECT_EQ(indexed["data"]["source"], "index");
  EXPECT_TRUE(indexed["data"]["index_age"].is_number());
  EXPECT_EQ(paths(indexed), (std::vector<std::string>{"/a/docs/guide.md", "/a/docs/readme.md"}));
  EXPECT_EQ(call("ls", {{"path", "/a/docs/"}, {"fresh", true}})["data"]["source"], "live");
  // The index's answer is written from its rows as they are read, the live one
  // from the listing: the same entries and lines either way.
  Json live_many = call("ls", {{"path", "/s/x/many/"}, {"fresh", true}});
  // The live call goes first, so both answers describe the same state of the folder.
  Json stored_many = call("ls", {{"path", "/s/x/many/"}});
  ASSERT_EQ(stored_many["data"]["source"], "index");
  EXPECT_EQ(stored_many["data"]["entries"].dump(), live_many["data"]["entries"].dump());
  EXPECT_EQ(stored_many["data"]["totals"].dump(), live_many["data"]["totals"].dump());
  const std::string live_text = live_many["text"], stored_text = stored_many["text"];
  // The first line names the source and the index state, which differ by design, so the comparison
  // starts at the first line break.
  EXPECT_EQ(stored_text.substr(stored_text.find('\n')), live_text.substr(live_text.find('\n')));

  Json direct = call("glob", {{"path", "/s/x/many/"}, {"pattern", "file-*.txt"}});
  ASSERT_TRUE(direct["ok"]) << direct.dump();
  // A single * does not cross a slash: sub/file-3.txt is left out here, while the ** pattern below
  // matches at both levels and finds three.
  EXPECT_EQ(paths(direct), (std::vector<std::string>{"/s/x/many/file-1.txt", "/s/x/many/file-2.txt"}));
  EXPECT_EQ(direct["data"]["source"], "index");
  EXPECT_EQ(direct["data"]["index"][0]["path"], "/s/x/many/");
  Json deep = call("glob", {{"path", "/s/x/many/"}, {"pattern", "**/*.txt"}});
  EXPECT_EQ(paths(deep).size(), 3u);
  // Across mounts, interleaved by path; every mount shows in the index list.
  Json md = call("glob", {{"pattern", "/**/*.md"}, {"limit", 2}});
  ASSERT_TRUE(md["ok"]) << md.dump();
  EXPECT_EQ(paths(md), (std::vector<std::string>{"/a/docs/guide.md", "/a/docs/readme.md"}));
  // Both entries on this page are under "/a/", yet the index list still covers both mounts
  // searched.
  EXPECT_EQ(md["data"]["index"].size(), 2u);
  EXPECT_EQ(md["data"]["cut"], true);
  md = call("glob", {{"pattern", "/**/*.md"}, {"limit", 2}, {"cursor", md["data"]["cursor"]}});
  // These are one object seen through two mounts. Its folder was listed through "/s/" alone, so
  // finding it under "/a/" shows that the mounts share index rows.
  EXPECT_EQ(paths(md), (std::vector<std::string>{"/a/scratch/report.md", "/s/report.md"}));
  EXPECT_EQ(md["data"]["cut"], false);
  EXPECT_EQ(call("glob", {{"path", "/zz/"}, {"pattern", "*"}})["error"],
            error("OutsideWorkspace", "path is outside this workspace"));

  // The query has two hits, the two paths of scratch/report.md, so a limit of 1 cuts the answer.
  Json found = call("search", {{"query", "report"}, {"limit", 1}});
  ASSERT_TRUE(found["ok"]) << found.dump();
  EXPECT_EQ(found["data"]["entries"].size(), 1u);
  EXPECT_EQ(found["data"]["entries"][0]["etag"], nullptr);
  EXPECT_TRUE(found["data"]["entries"][0]["score"].is_number());
  EXPECT_EQ(found["data"]["cut"], true);
  // Search results are ordered by rank, so the cursor stores how many hits were already returned
  // instead of a path.
  EXPECT_EQ(found["data"]["cursor"], tools::encode_cursor("rank:1"));
  Json next = call("search", {{"query", "report"}, {"limit", 1}, {"cursor", found["data"]["cursor"]}});
  EXPECT_EQ(next["data"]["entries"].size(), 1u);
  EXPECT_EQ(next["data"]["cut"], false);
  EXPECT_NE(next["data"]["entries"][0]["path"], found["data"]["entries"][0]["path"]);
  Json scoped = call("search", {{"path", "/s/x/"}, {"query", "file"}});
  EXPECT_EQ(scoped["data"]["index"].size(), 1u);
  EXPECT_EQ(scoped["data"]["index"][0]["path"], "/s/x/");
  EXPECT_EQ(scoped["data"]["entries"].size(), 3u);
  // The number is the largest unsigned 64-bit value; adding any limit to it would wrap around, and
  // it is refused as a cursor.
  EXPECT_EQ(call("search", {{"query", "x"}, {"cursor", tools::encode_cursor("rank:18446744073709551615")}})["error"],
            error("InvalidArgument", "invalid search cursor"));
}

// A repeated ls is answered from memory while the index is unchanged. The
// reader's own writes leave its data_version as it is, so one through its
// connection shows when an answer was kept; every other change must show.
TEST_F(QueryTools, RepeatedLsFollowsTheIndex) {
  open({mount("a", "", MountMode::Full), mount("s", "scratch", MountMode::Write)}, true);
  // Both mounts get a docs/ folder with different files, which the last check needs to tell them
  // apart. Each object is five bytes long, the starting value in the size lists below.
  for (const char* key : {"docs/a.txt", "docs/b.txt", "docs/c.txt", "scratch/docs/only.txt"}) put(key, "hello");
  for (const char* folder : {"/a/docs/", "/s/docs/"}) ASSERT_EQ(call("ls", {{"path", folder}})["data"]["source"], "live");
  // Kept answers and fresh index reads both report "index" as their source, so this check does not
  // tell them apart; the sizes do.
  auto ls = [&](Json args = Json::object()) {
    args["path"] = "/a/docs/";
    Json out = call("ls", args);
    EXPECT_EQ(out["data"]["source"], "index") << out.dump();
    return out;
  };
  auto sizes = [](const Json& out) {
    std::vector<std::uint64_t> v;
    for (const Json& e : out["data"]["entries"]) v.push_back(e["size"]);
    return v;
  };
  // With writer false, the statement changes data through the reading connection, the one kind of
  // change that a kept answer does not notice.
  auto run_sql = [](const db::Database& d, bool writer, std::string sql) {
    auto job = [sql](db::Connection& c) { return c.exec(sql); };
    auto done = writer ? d.submit_write(job).wait() : d.submit_read(job).wait();
    ASSERT_TRUE(done) << done.error().full();
  };
  const db::Database& reader = context->fs->db;
  // A separate connection plays the other program. The busy timeout makes it wait up to five
  // seconds for a lock instead of failing at once.
  auto other = db::Connection::open(db_path.string(), 0x2);  // read-write
  ASSERT_TRUE(other) << other.error().full();
  ASSERT_TRUE(other->exec("PRAGMA busy_timeout = 5000"));
  // Dating the index 100 seconds back gives the age check near the end a known lower bound. It
  // runs before the first repeated listing, as it is itself a change that would drop a kept
  // answer.
  ASSERT_TRUE(other->exec("UPDATE namespaces SET indexed_at = CAST(strftime('%s', 'now') AS INTEGER) - 100"));

  // Twice: a listing that spans a change of second is not kept.
  ls();
  const Json first = ls();
  run_sql(reader, false, "UPDATE objects SET size = 7 WHERE name = 'a.txt'");
  // A fresh read would show size 7 for a.txt, so equality with the first answer proves that the
  // database was not read for the entries.
  EXPECT_EQ(ls()["data"]["entries"], first["data"]["entries"]) << "the repeat is served from memory";
  // Another folder, page or page size is read afresh, each after the kept
  // page, and sees the reader's write.
  EXPECT_EQ(paths(call("ls", {{"path", "/s/docs/"}})), (std::vector<std::string>{"/s/docs/only.txt"}));
  // The listing of "/s/docs/" took the place of the kept page, so this call reads the rows again
  // and now shows the 7 written earlier.
  EXPECT_EQ(sizes(ls()), (std::vector<std::uint64_t>{7, 5, 5}));
  EXPECT_EQ(paths(ls({{"cursor", tools::encode_cursor("/a/docs/a.txt")}})),
            (std::vector<std::string>{"/a/docs/b.txt", "/a/docs/c.txt"}));
  EXPECT_EQ(sizes(ls()), (std::vector<std::uint64_t>{7, 5, 5}));
  EXPECT_EQ(sizes(ls({{"limit", 2}})), (std::vector<std::uint64_t>{7, 5}));
  // Commits of the other program and of this server's writer.
  ls();
  ASSERT_TRUE(other->exec("UPDATE objects SET size = 9 WHERE name = 'b.txt'"));
  // SQLite changes a connection's data_version when another connection commits, so the page kept
  // just before is dropped and the 9 shows.
  EXPECT_EQ(sizes(ls()), (std::vector<std::uint64_t>{7, 9, 5}));
  // The server's own writer is also a different connection from the reader, so its commit shows in
  // the same way.
  run_sql(database, true, "UPDATE objects SET size = 11 WHERE name = 'c.txt'");
  EXPECT_EQ(sizes(ls()), (std::vector<std::uint64_t>{7, 9, 11}));

  // The clock moves both ages of a kept answer.
  const Json before = ls();
  run_sql(reader, false, "UPDATE objects SET size = 13 WHERE name = 'a.txt'");
  // Ages are in whole seconds, so a pause of more than one second guarantees a rise of at least
  // one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Json after = ls();
  // The size stays 7 rather than 13, so the entries come from memory even though both ages below
  // have moved on.
  EXPECT_EQ(sizes(after), (std::vector<std::uint64_t>{7, 9, 11})) << "served from memory";
  EXPECT_GT(after["data"]["index_age"].get<std::int64_t>(), before["data"]["index_age"].get<std::int64_t>());
  EXPECT_GT(after["data"]["index"]["age"].get<std::int64_t>(), before["data"]["index"]["age"].get<std::int64_t>());
  EXPECT_GE(before["data"]["index"]["age"].get<std::int64_t>(), 100);
  const std::string text = after["text"];
  // The header line has to be rebuilt with the new age too, or the text would disagree with the
  // data.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "source=index index=" + tools::json_text(after["data"]["index"]) + " cut=false");

  // A new workspace over the same database and reader, whose "a" is the
  // other folder.
  auto fs = workspace::validate_mounts({mount("a", "scratch", MountMode::Full)}, nullptr, database);
  ASSERT_TRUE(fs) << fs.error().full();
  auto second = WorkspaceContext::create("ws2", std::move(*fs), {}, database);
  ASSERT_TRUE(second) << second.error().full();
  // After the swap, the helpers call the new workspace, and the old one stays alive in second
  // until the test ends.
  std::swap(context, *second);
  // The path text is still "/a/docs/" but now means scratch/docs/. An answer remembered by path
  // text alone would return the three old files.
  EXPECT_EQ(paths(ls()), (std::vector<std::string>{"/a/docs/only.txt"}));
}

}  // namespace
}  // namespace orvo::test
