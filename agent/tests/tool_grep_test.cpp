// grep on moto through the workspace file system: matches in path order
// with context, paging by match limit and by file count, the byte budgets,
// the glob filter, a single-file scope, the index as the source of
// candidates, and the argument and cursor refusals.

#include "tool_fixture.h"
#include "tools/grep.h"

namespace orvo::test {
namespace {

using workspace::MountMode;

std::string grep_cursor(const std::string& path, std::uint64_t line) {
  return tools::encode_cursor(tools::grep::grep_cursor_text(path, line));
}

// "path:line:text" per match.
std::vector<std::string> hits(const Json& out) {
  // Works only on a successful outcome: out is const, and indexing a const Json by a key it lacks
  // is undefined. Callers that may see an error assert on "ok" first.
  std::vector<std::string> v;
  for (const Json& m : out["data"]["matches"]) {
    v.push_back(m["path"].get<std::string>() + ":" + std::to_string(m["line"].get<int>()) + ":" +
                m["text"].get<std::string>());
  }
  return v;
}

// All five counters are always present, so an equality check also pins those that must stay zero.
// The arguments are plain ints in alphabetical order of their keys; swapping two compiles
// silently.
Json skips(int backend, int binary, int budget, int glob, int too_large) {
  return Json{{"backend", backend}, {"binary", binary}, {"budget", budget}, {"glob", glob}, {"too_large", too_large}};
}

// Keys under "ro/" show up as "/r/" paths through the read mount. A test must run open() before
// its first call(), which hands the context to the tool.
struct GrepTool : ToolWorkspace {
  // 22, 8, 6, 4 and 16 bytes.
  void put_tree() {
    put("ro/g/a.txt", "one hit\ntwo\nhit three\n");
    put("ro/g/b.md", "nothing\n");
    // The byte FF never occurs in UTF-8, so this file counts as binary although its line contains
    // "hit".
    put("ro/g/bad.txt", "hit \xFF\n");
    // The explicit length keeps the NUL byte; built from the literal alone, the string would end
    // after three bytes and the file would pass as text.
    put("ro/g/bin.dat", std::string("hit\0", 4));
    // CRLF endings and no final newline: hits must come back without the carriage return, and the
    // unterminated third line still counts.
    put("ro/g/sub/c.txt", "hit\r\nx\r\nlast hit");
  }
};

// Path order, then line order. Tests pick entries by index, 0 and 1 from a.txt, 2 and 3 from
// sub/c.txt, so a new hit in put_tree() shifts the paging expectations too.
const std::vector<std::string> kAllHits = {"/r/g/a.txt:1:one hit", "/r/g/a.txt:3:hit three", "/r/g/sub/c.txt:1:hit",
                                           "/r/g/sub/c.txt:3:last hit"};

TEST_F(GrepTool, MatchesInPathOrderWithContext) {
  open();
  put_tree();
  Json out = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}});
  ASSERT_TRUE(out["ok"]) << out.dump();
  EXPECT_EQ(hits(out), kAllHits);
  const Json& d = out["data"];
  EXPECT_EQ(d["source"], "live");
  EXPECT_EQ(d["index_age"], nullptr);
  // open() ran without a database, so there is no index to report on and the candidates come from
  // a live listing.
  EXPECT_EQ(d["index"], Json::parse(R"({"age":null,"state":"unavailable"})"));
  // The two binary files are included here and in the bytes: they are recognised by their content,
  // so they have been read before they are skipped.
  EXPECT_EQ(d["scanned"], 5);
  EXPECT_EQ(d["bytes"], 22 + 8 + 6 + 4 + 16);
  EXPECT_EQ(d["skipped"], skips(0, 2, 0, 0, 0));
  EXPECT_EQ(d["cut"], false);
  EXPECT_EQ(d["cursor"], nullptr);
  EXPECT_FALSE(d.contains("path"));
  // Context defaults to 0, and the key is then an empty array rather than missing.
  EXPECT_EQ(d["matches"][0]["context"], Json::array());
  EXPECT_EQ(out["text"],
            "source=live index={\"age\":null,\"state\":\"unavailable\"} scanned=5 bytes=56 "
            "skipped={\"backend\":0,\"binary\":2,\"budget\":0,\"glob\":0,\"too_large\":0} cut=false\n"
            "/r/g/a.txt:1:one hit\n/r/g/a.txt:3:hit three\n/r/g/sub/c.txt:1:hit\n/r/g/sub/c.txt:3:last hit");

  // Each match carries its own window, so lines repeat between matches.
  Json around = call("grep", {{"path", "/r/g/a.txt"}, {"pattern", "hit"}, {"context", 1}});
  EXPECT_EQ(around["data"]["matches"], Json::parse(R"([
      {"context":[{"line":2,"text":"two"}],"line":1,"path":"/r/g/a.txt","text":"one hit"},
      {"context":[{"line":2,"text":"two"}],"line":3,"path":"/r/g/a.txt","text":"hit three"}])"));
  // The pattern can match only if the carriage return is removed before the regex runs, since
  // "x\r" fails ^x$. A context of 10 shrinks to the two other lines.
  Json wide = call("grep", {{"path", "/r/g/sub/c.txt"}, {"pattern", "^x$"}, {"context", 10}});
  EXPECT_EQ(wide["data"]["matches"][0]["context"],
            Json::parse(R"([{"line":1,"text":"hit"},{"line":3,"text":"last hit"}])"));

  Json none = call("grep", {{"path", "/r/g/"}, {"pattern", "absent"}});
  EXPECT_TRUE(none["data"]["matches"].empty());
  // With no matches the text is the header line with its newline; with matches, the last one has
  // no newline after it.
  EXPECT_TRUE(none["text"].get<std::string>().ends_with("cut=false\n")) << none["text"];

  // A single file: read live; a cursor naming another file changes nothing.
  Json single = call("grep", {{"path", "/r/g/a.txt"}, {"pattern", "hit"}, {"cursor", grep_cursor("/r/g/b.md", 5)}});
  EXPECT_EQ(hits(single), (std::vector<std::string>{kAllHits[0], kAllHits[1]}));
  EXPECT_EQ(single["data"]["scanned"], 1);
  EXPECT_EQ(single["data"]["source"], "live");

  // The glob drops b.md and bin.dat unread. bad.txt passes it, is read and still counts as binary,
  // which makes three files scanned.
  Json globbed = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"glob", "**/*.txt"}});
  EXPECT_EQ(hits(globbed), kAllHits);
  EXPECT_EQ(globbed["data"]["skipped"], skips(0, 1, 0, 2, 0));
  EXPECT_EQ(globbed["data"]["scanned"], 3);
  // The glob sees the whole workspace path: a bare name pattern matches nothing.
  Json bare = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"glob", "*.txt"}});
  EXPECT_EQ(bare["data"]["scanned"], 0);
  EXPECT_EQ(bare["data"]["skipped"]["glob"], 5);
}

TEST_F(GrepTool, PagesByMatchLimitAndFileCount) {
  open();
  put_tree();
  Json first = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"limit", 2}});
  EXPECT_EQ(hits(first), (std::vector<std::string>{kAllHits[0], kAllHits[1]}));
  EXPECT_EQ(first["data"]["cut"], true);
  // Cut by the match limit, the page ends inside a file, so the cursor holds the line of the last
  // match returned.
  EXPECT_EQ(first["data"]["cursor"], grep_cursor("/r/g/a.txt", 3));
  Json second = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"limit", 2}, {"cursor", first["data"]["cursor"]}});
  EXPECT_EQ(hits(second), (std::vector<std::string>{kAllHits[2], kAllHits[3]}));
  EXPECT_EQ(second["data"]["cut"], false);

  // Exactly limit matches in the scope: no cut.
  EXPECT_EQ(call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"limit", 4}})["data"]["cut"], false);

  Json two = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"max_files", 2}});
  EXPECT_EQ(hits(two), (std::vector<std::string>{kAllHits[0], kAllHits[1]}));
  EXPECT_EQ(two["data"]["scanned"], 2);
  EXPECT_EQ(two["data"]["cut"], true);
  EXPECT_EQ(two["data"]["cursor"], grep_cursor("/r/g/b.md", 0));
  // bad.txt and bin.dat fill this page, so it has no matches and is still cut. A client must go by
  // the cut flag and the cursor, not stop at an empty page.
  Json rest = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"max_files", 2}, {"cursor", two["data"]["cursor"]}});
  EXPECT_EQ(hits(rest), (std::vector<std::string>{}));
  EXPECT_EQ(rest["data"]["skipped"]["binary"], 2);
  EXPECT_EQ(rest["data"]["cut"], true);
  rest = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"max_files", 2}, {"cursor", rest["data"]["cursor"]}});
  EXPECT_EQ(hits(rest), (std::vector<std::string>{kAllHits[2], kAllHits[3]}));
  EXPECT_EQ(rest["data"]["cut"], false);

  // A cursor with line 0 outside the scope only bounds the enumeration.
  Json past = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}, {"cursor", grep_cursor("/r/h", 0)}});
  // "/r/h" sorts after everything under "/r/g/", so no candidate remains and the call succeeds
  // empty. With a line above 0 the same kind of cursor is refused, as Refusals checks.
  ASSERT_TRUE(past["ok"]) << past.dump();
  EXPECT_EQ(past["data"]["scanned"], 0);
}

TEST_F(GrepTool, ByteBudgets) {
  // The limits go into the context when open() creates it, so they must be set before that call.
  // The file cap of 20 lies above the call budget of 15, which lets a file pass the first and
  // never fit the second.
  workspace::agent_config::Limits limits;
  limits.grep_file_bytes = 20;
  limits.grep_total_bytes = 15;
  limits.grep_files = 3;
  open({}, false, limits);
  put("ro/b/a.txt", "hit 56789\n");             // 10
  put("ro/b/b.txt", "hit 5678901234\n");        // 15: the whole call budget
  put("ro/b/c.txt", "hit 567890123456\n");      // 17: alone above the call budget
  put("ro/b/d.txt", "hit 5678901234567890\n");  // 21: above grep_file_bytes
  put("ro/b/e.txt", "hit 5\n");                 // 6
  // max_files is capped at grep_files without complaint.
  Json out = call("grep", {{"path", "/r/b/"}, {"pattern", "hit"}, {"max_files", 50}});
  ASSERT_TRUE(out["ok"]) << out.dump();
  // a is read; b would take the total past 15, ends the selection and is
  // counted nowhere.
  EXPECT_EQ(hits(out), (std::vector<std::string>{"/r/b/a.txt:1:hit 56789"}));
  EXPECT_EQ(out["data"]["cut"], true);
  // 10 + 15 = 25 passes the budget of 15, so the cursor stays on a.txt and b.txt is the first
  // candidate of the next call.
  EXPECT_EQ(out["data"]["cursor"], grep_cursor("/r/b/a.txt", 0));
  EXPECT_EQ(out["data"]["skipped"], skips(0, 0, 0, 0, 0));
  // b fills the budget exactly; c counts under budget and d under too_large,
  // and the selection goes on past them until e no longer fits.
  out = call("grep", {{"path", "/r/b/"}, {"pattern", "hit"}, {"cursor", out["data"]["cursor"]}});
  EXPECT_EQ(hits(out), (std::vector<std::string>{"/r/b/b.txt:1:hit 5678901234"}));
  EXPECT_EQ(out["data"]["skipped"], skips(0, 0, 1, 0, 1));
  EXPECT_EQ(out["data"]["cut"], true);
  // Trace: b brings the total to 15, c (17 > 15) and d (21 > 20) are skipped without adding to it,
  // and e would make 21. The cursor stands on d, the last file consumed, so the skipped files are
  // not counted again.
  EXPECT_EQ(out["data"]["cursor"], grep_cursor("/r/b/d.txt", 0));
  out = call("grep", {{"path", "/r/b/"}, {"pattern", "hit"}, {"cursor", out["data"]["cursor"]}});
  // The byte total starts from zero in each call, so e.txt now fits.
  EXPECT_EQ(hits(out), (std::vector<std::string>{"/r/b/e.txt:1:hit 5"}));
  EXPECT_EQ(out["data"]["skipped"], skips(0, 0, 0, 0, 0));
  EXPECT_EQ(out["data"]["cut"], false);
}

TEST_F(GrepTool, LongLinesAndHardPatterns) {
  workspace::agent_config::Limits limits;
  limits.backend_concurrency = 1;  // enumeration and reads take turns on one permit
  open({}, false, limits);
  put("ro/l/long.txt", "hit" + std::string(5000, 'z') + "\n");
  put("ro/l/as.txt", std::string(200000, 'a') + "\n");
  Json out = call("grep", {{"path", "/r/l/"}, {"pattern", "hit"}});
  ASSERT_TRUE(out["ok"]) << out.dump();
  ASSERT_EQ(out["data"]["matches"].size(), 1u);
  // The kept part is 3 + 4093 = 4096 bytes. The marker gives the full length of the line, 3 +
  // 5000, without its newline.
  EXPECT_EQ(out["data"]["matches"][0]["text"], "hit" + std::string(4093, 'z') + "\u2026[line cut: 5003 bytes]");
  // The line has no "b", so the regex has to reject 200000 bytes, which a backtracking engine
  // could not do in reasonable time.
  Json hard = call("grep", {{"path", "/r/l/as.txt"}, {"pattern", "(a*)*b"}});
  ASSERT_TRUE(hard["ok"]) << hard.dump();
  EXPECT_TRUE(hard["data"]["matches"].empty());
  // Both calls must have returned the single permit; one kept back would leave 0 here.
  EXPECT_EQ(context->backend_permits->available(), 1u);
}

TEST_F(GrepTool, CandidatesFromTheIndex) {
  // The second argument opens a database and hands it to the mounts and the context, which gives
  // grep an index to read.
  open({}, true);
  put_tree();
  // Live listings store the folders in the index; the scan then reads it.
  ASSERT_TRUE(call("ls", {{"path", "/r/g/"}})["ok"]);
  ASSERT_TRUE(call("ls", {{"path", "/r/g/sub/"}})["ok"]);
  Json out = call("grep", {{"path", "/r/g/"}, {"pattern", "hit"}});
  ASSERT_TRUE(out["ok"]) << out.dump();
  EXPECT_EQ(out["data"]["source"], "index");
  EXPECT_EQ(out["data"]["index"]["state"], "partial");
  // The source of the candidates must not change the result: the same hits in the same order as
  // from a live listing.
  EXPECT_EQ(hits(out), kAllHits);
}

// The tree is in place so that an argument or cursor is refused for its own fault and not for an
// empty scope. Range errors have their own message (context 11), while a value of the wrong kind
// (context -1, pattern 5) gets the general one.
TEST_F(GrepTool, Refusals) {
  open();
  put_tree();
  const Json bad_cursor = error("InvalidArgument", "invalid grep cursor");
  struct Case {
    Json args;
    Json error;
  };
  const Case cases[] = {
      {{{"path", "/r/g/"}, {"pattern", "("}}, error("InvalidArgument", "invalid or oversized regex")},
      {{{"path", "/r/g/"}, {"pattern", std::string(1025, 'a')}}, error("InvalidArgument", "invalid or oversized regex")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"glob", std::string(1025, '*')}},
       error("InvalidArgument", "glob must be at most 1024 bytes")},
      {{{"path", "/r/g/"}, {"pattern", "x"},
        {"cursor", tools::encode_cursor(std::string(100000, '[') + std::string(100000, ']'))}},
       bad_cursor},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"context", 11}}, error("InvalidArgument", "context must be 0..=10")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"limit", 0}}, error("InvalidArgument", "limit must be 1..=1000")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"limit", 1001}}, error("InvalidArgument", "limit must be 1..=1000")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"max_files", 0}}, error("InvalidArgument", "max_files must be positive")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"context", -1}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/r/g/"}, {"pattern", 5}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/r/g/"}}, error("InvalidArgument", "missing required argument")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"depth", 1}}, error("InvalidArgument", "unknown argument for this tool")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"cursor", "a="}}, error("InvalidArgument", "invalid cursor")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"cursor", tools::encode_cursor(R"(["/r/g/a.txt"])")}}, bad_cursor},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"cursor", tools::encode_cursor(R"(["/r/g/a.txt",-1])")}}, bad_cursor},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"cursor", tools::encode_cursor(R"([1,2])")}}, bad_cursor},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"cursor", grep_cursor("not a path", 3)}}, bad_cursor},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"cursor", grep_cursor("/r/h/x.txt", 7)}},
       error("InvalidArgument", "cursor is outside grep scope")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"cursor", grep_cursor("/w/g/a.txt", 7)}},
       error("InvalidArgument", "cursor is outside grep scope")},
      {{{"path", "/r/g/"}, {"pattern", "x"}, {"cursor", grep_cursor("/r/g/gone.txt", 2)}},
       error("NotFound", "workspace object not found")},
      {{{"path", "/r/g/gone.txt"}, {"pattern", "x"}}, error("NotFound", "workspace object not found")},
      {{{"path", "/nope/"}, {"pattern", "x"}}, error("OutsideWorkspace", "path is outside this workspace")},
  };
  // The whole error object is compared, code and message. If a call succeeds by mistake, "error"
  // reads as null and the comparison fails, with the arguments printed to identify the case.
  for (const Case& c : cases) EXPECT_EQ(call("grep", c.args)["error"], c.error) << c.args.dump();
}

}  // namespace
}  // namespace orvo::test
