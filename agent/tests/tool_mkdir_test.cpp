// mkdir on moto: the marker key, repeats, refusals by mount mode and root,
// and the index row that makes the folder show in listings from the index.

#include "tool_fixture.h"

namespace orvo::test {
namespace {

const char* kInvalidPath = "use /<mount>/<key>; traversal, empty segments and reserved trash paths are refused";

struct MkdirTool : ToolWorkspace {};

TEST_F(MkdirTool, MarkersRepeatsAndRefusals) {
  open({}, true);
  Json plain = call("mkdir", {{"path", "/w/docs"}});
  ASSERT_TRUE(plain["ok"]) << plain.dump();
  EXPECT_EQ(plain["data"], Json::parse(R"({"path":"/w/docs"})"));
  EXPECT_EQ(plain["text"], "created directory /w/docs");
  EXPECT_EQ(body("rw/docs/"), "");
  EXPECT_EQ(call("mkdir", {{"path", "/w/docs/"}})["data"]["path"], "/w/docs/");
  EXPECT_TRUE(call("mkdir", {{"path", "/w/docs/"}})["ok"]);
  struct Case {
    const char* path;
    Json error;
  };
  const Case refusals[] = {
      {"/w", error("InvalidPath", kInvalidPath)},
      {"/w/", error("InvalidPath", kInvalidPath)},
      {"/r", error("ReadOnly", "mount does not permit this operation")},
      {"/r/x", error("ReadOnly", "mount does not permit this operation")},
      {"/nope/x", error("OutsideWorkspace", "path is outside this workspace")},
      {"/w/a/../b", error("InvalidPath", kInvalidPath)},
  };
  for (const Case& c : refusals) EXPECT_EQ(call("mkdir", {{"path", c.path}})["error"], c.error) << c.path;
  EXPECT_EQ(call("mkdir", Json::object())["error"], error("InvalidArgument", "missing required argument"));

  // Listed once live (stored in the index), the folder then gains a marker
  // that only the index update makes visible to a listing from the index.
  ASSERT_TRUE(call("ls", {{"path", "/w/"}})["ok"]);
  ASSERT_TRUE(call("mkdir", {{"path", "/w/later"}})["ok"]);
  Json listed = call("ls", {{"path", "/w/"}});
  EXPECT_EQ(listed["data"]["source"], "index");
  bool found = false;
  for (const Json& e : listed["data"]["entries"]) found = found || e["path"] == "/w/later/";
  EXPECT_TRUE(found) << listed.dump();
}

}  // namespace
}  // namespace orvo::test
