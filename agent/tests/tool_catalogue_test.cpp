// The published catalogue (names, texts, input and output schemas, hints),
// the dispatcher's checks against it, and the schema check the tool tests
// rely on.

#include <gtest/gtest.h>

#include "dispatch/catalogue.h"
#include "dispatch/dispatch.h"
#include "tool_schema_check.h"
#include "tools/schemas.h"

namespace orvo::tools {
namespace {

using Json = nlohmann::json;

// Pins the published tool list down to order, hint flags and exact schema text, so a change that
// clients would see fails here. Lookups by name go through the published list itself, and an
// unlisted name yields a null value instead of failing at the lookup. Later tests turn to what
// relies on the list: the schema check is fed good and bad envelopes, and the dispatcher's
// argument check runs on catalogue rows with no workspace behind it.
Json tool(const std::string& name) {
  for (const Json& t : list_tools()) {
    if (t["name"] == name) return t;
  }
  return nullptr;
}

TEST(ToolCatalogue, FifteenToolsInOrderWithTheirHints) {
  Json tools = list_tools();
  std::vector<std::string> names;
  for (const Json& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"mounts", "ls", "stat", "read", "write", "edit", "glob", "search",
                                             "grep", "mkdir", "cp", "mv", "rm", "share", "job"}));
  for (const Json& t : tools) {
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    // A JSON object iterates in key order here, so the expected names are alphabetical. Comparing
    // the whole list also catches an extra member, not just a lost one.
    EXPECT_EQ(keys, (std::vector<std::string>{"annotations", "description", "inputSchema", "name", "outputSchema"}));
  }
  // Packs the three hints into one word, with a dash for a false one: "-d-" for mv is a
  // destructive write that is not idempotent.
  auto hints = [](const char* name) {
    Json a = tool(name)["annotations"];
    return std::string(a["readOnlyHint"] ? "r" : "-") + (a["destructiveHint"] ? "d" : "-") +
           (a["idempotentHint"] ? "i" : "-");
  };
  EXPECT_EQ(hints("share"), "r--");
  EXPECT_EQ(hints("mkdir"), "--i");
  EXPECT_EQ(hints("job"), "--i");
  EXPECT_EQ(hints("cp"), "---");
  EXPECT_EQ(hints("mv"), "-d-");
  EXPECT_EQ(hints("ls"), "r-i");
  EXPECT_EQ(hints("write"), "-d-");
  // The 38 counts bytes, not characters: the en dash takes three bytes in UTF-8, so 36 characters
  // fill the prefix. A cut inside the dash would never compare equal.
  EXPECT_EQ(tool("ls")["description"].get<std::string>().substr(0, 38), "List a workspace folder, depth 1\u20133. ");
  EXPECT_NE(tool("grep")["description"].get<std::string>().find("context (0\u201310)"), std::string::npos);
}

TEST(ToolCatalogue, InputSchemas) {
  EXPECT_EQ(tool("mounts")["inputSchema"].dump(),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  // Arrays compare in order, so the sequence of the required names is pinned too: edit lists path,
  // old, new, which is not alphabetical.
  EXPECT_EQ(tool("cp")["inputSchema"]["required"], Json::parse(R"(["from","to"])"));
  EXPECT_EQ(tool("grep")["inputSchema"]["required"], Json::parse(R"(["path","pattern"])"));
  EXPECT_EQ(tool("edit")["inputSchema"]["required"], Json::parse(R"(["path","old","new"])"));
  EXPECT_EQ(tool("read")["inputSchema"]["properties"]["limit"].dump(),
            R"({"description":"Maximum lines returned, 1..=10000; default 200.","minimum":0,"type":"integer"})");
  struct Case {
    const char* tool;
    const char* arg;
    const char* description;
  };
  // One argument name can be worded differently by tool: path is an optional scope for glob and
  // search, but a plain workspace path for grep and ls. The pattern argument splits the same way
  // between glob and grep.
  const Case cases[] = {
      {"glob", "path", "Optional workspace scope; defaults to / (all mounts)."},
      {"search", "path", "Optional workspace scope; defaults to / (all mounts)."},
      {"grep", "path", "Workspace path; use a trailing / for a directory."},
      {"ls", "path", "Workspace path; use a trailing / for a directory."},
      {"ls", "limit", "Maximum results per page, 1..=1000; default 200."},
      {"grep", "limit", "Maximum results per page, 1..=1000; default 200."},
      {"glob", "pattern", "Workspace glob using * within a segment and ** across directories."},
      {"grep", "pattern", "Regular expression to match in UTF-8 text; RE2 regex syntax."},
      {"share", "ttl", "URL lifetime in seconds, positive; default 3600, capped by workspace max_share_ttl."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool(c.tool)["inputSchema"]["properties"][c.arg]["description"], c.description) << c.tool << c.arg;
  }
  // Only "minimum": 0 on integers; the real ranges are the tools' to enforce.
  for (const Json& t : list_tools()) {
    const Json& props = t["inputSchema"]["properties"];
    for (auto it = props.begin(); it != props.end(); ++it) {
      // Works on a copy, because the description is taken out before the rest is compared.
      Json p = it.value();
      p.erase("description");
      if (p["type"] == "integer") {
        EXPECT_EQ(p, Json::parse(R"({"minimum":0,"type":"integer"})")) << t["name"] << it.key();
      } else {
        // An argument that is not an integer keeps a single member without its description, so an
        // added enum or pattern would fail here.
        EXPECT_EQ(p.size(), 1u) << t["name"] << it.key();
      }
    }
  }
}

TEST(ToolCatalogue, OutputSchemas) {
  EXPECT_EQ(tool("share")["outputSchema"]["properties"]["data"].dump(),
            R"({"properties":{"path":{"type":"string"},"ttl":{"minimum":0,"type":"integer"},"url":{"type":"string"}},"required":["url"],"type":"object"})");
  EXPECT_EQ(tool("mkdir")["outputSchema"]["properties"]["data"].dump(),
            R"({"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"})");
  // An unknown data name is not an error: it yields an object whose only property is path.
  EXPECT_EQ(schemas::output_schema("nonesuch", "x")["properties"]["data"]["properties"],
            Json::parse(R"({"path":{"type":"string"}})"));
  Json envelope = tool("ls")["outputSchema"];
  // Ties ok to the member that must come with it: true needs data, false needs error. An envelope
  // with ok true and only an error matches neither branch.
  EXPECT_EQ(envelope["oneOf"].dump(),
            R"([{"properties":{"ok":{"const":true}},"required":["data"]},{"properties":{"ok":{"const":false}},"required":["error"]}])");
  const Json& codes = envelope["properties"]["error"]["properties"]["code"]["enum"];
  // The list of error codes is closed, and its order is pinned by position: a code inserted before
  // TooLarge shifts index 4 and fails here.
  EXPECT_EQ(codes.size(), 11u);
  EXPECT_EQ(codes[4], "TooLarge");
  EXPECT_EQ(codes[10], "Cancelled");
  const char* required[][2] = {{"mounts", "mounts"}, {"ls", "entries"}, {"read", "path"}, {"grep", "matches"},
                               {"rm", "count"},      {"job", "id"},       {"share", "url"}};
  // Each of these tools requires exactly one member of its data, and they share one error schema.
  // With additionalProperties absent from the output schema, a result may carry further members
  // and still validate.
  for (auto& r : required) {
    Json o = tool(r[0])["outputSchema"];
    EXPECT_EQ(o["properties"]["data"]["required"], Json::array({r[1]})) << r[0];
    EXPECT_EQ(o["properties"]["error"], envelope["properties"]["error"]) << r[0];
    EXPECT_EQ(o.dump().find("additionalProperties"), std::string::npos) << r[0];
  }
  EXPECT_EQ(tool("read")["outputSchema"]["properties"]["data"]["properties"]["suggested_tool"].dump(),
            R"({"const":"share"})");
  EXPECT_EQ(tool("mounts")["outputSchema"]["properties"]["data"]["properties"]["mounts"]["items"]["properties"]
                ["index"]["properties"]["state"]["enum"]
                .back(),
            "mounts");
}

// A row whose data name is misspelt falls back to the path-only object
// without a word; only mkdir means to have it.
TEST(ToolCatalogue, EachRowNamesItsDataObject) {
  // Compares only the properties, since the required list can differ between tools that share a
  // data object.
  auto data = [](const Json& t) { return t["outputSchema"]["properties"]["data"]["properties"]; };
  const Json path_only = schemas::output_schema("", "path")["properties"]["data"]["properties"];
  // Works in both directions: mkdir must equal the path-only object and every other tool must
  // differ from it.
  for (const Json& t : list_tools()) EXPECT_EQ(data(t) == path_only, t["name"] == "mkdir") << t["name"];
  EXPECT_EQ(data(tool("glob")), data(tool("ls")));
  EXPECT_EQ(data(tool("search")), data(tool("ls")));
  EXPECT_EQ(data(tool("mv")), data(tool("cp")));
  EXPECT_EQ(data(tool("job")), data(tool("cp")));
  EXPECT_NE(data(tool("rm")), data(tool("cp")));
}

TEST(ToolCatalogue, SchemaCheckTellsGoodResultsFromBad) {
  using testing::envelope_fault;
  using testing::error_envelope;
  using testing::success_envelope;
  struct Case {
    const char* tool;
    Json envelope;
    // Whether the schema check should find nothing wrong. This is not the envelope's own ok
    // member: a well-formed error envelope is expected to pass.
    bool ok;
  };
  // The bad share rows break one rule each: a missing url, and a ttl below the minimum of 0. An ls
  // entry may have a null etag and mtime, but the entry with only path and size is refused. The
  // index passes both as an object and as an array.
  const Case cases[] = {
      {"share", success_envelope({{"path", "/m/a"}, {"ttl", 60}, {"url", "http://x"}}), true},
      {"share", success_envelope({{"path", "/m/a"}, {"ttl", 60}}), false},
      {"share", success_envelope({{"url", "u"}, {"ttl", -1}}), false},
      {"share", Json{{"ok", true}, {"error", errors::error_object("NotFound", "x")}}, false},
      {"stat", error_envelope(errors::error_object("NotFound", "workspace object not found")), true},
      {"stat", error_envelope(errors::conflict(std::nullopt, false)), true},
      {"stat", error_envelope(errors::error_object("Nope", "x")), false},
      {"ls", success_envelope({{"entries", Json::array({{{"path", "/m/a"}, {"is_dir", false}, {"size", 1},
                                                           {"etag", nullptr}, {"mtime", nullptr}}})},
                                {"index", {{"age", nullptr}, {"state", "missing"}}}}),
       true},
      {"ls", success_envelope({{"entries", Json::array({{{"path", "/m/a"}, {"size", 1}}})}}), false},
      {"ls", success_envelope({{"entries", Json::array()}, {"index", Json::array({{{"a", 1}}})}}), true},
      {"ls", success_envelope({{"entries", Json::array()}, {"source", "cache"}}), false},
      {"read", success_envelope({{"path", "/m/a"}, {"suggested_tool", "grep"}}), false},
  };
  for (const Case& c : cases) {
    std::string fault = envelope_fault(c.tool, c.envelope);
    // An empty fault text means the envelope fits the schema; otherwise the text is printed to
    // show what was found.
    EXPECT_EQ(fault.empty(), c.ok) << c.tool << " " << c.envelope.dump() << " " << fault;
  }
}

TEST(ToolCatalogue, DispatcherChecksAgainstThePublishedList) {
  struct Case {
    const char* tool;
    const char* args;
    const char* message;  // "" when accepted
  };
  // Names match exactly, so a capital or a trailing space makes a tool unknown. A null counts as
  // missing for a required argument, yet still as unknown for a tool that does not take it. A ttl
  // of 0 passes this check although the description asks for a positive one.
  const Case cases[] = {
      {"Read", R"({"path":"/m/a"})", "unknown tool"},
      {"read ", R"({"path":"/m/a"})", "unknown tool"},
      {"read", R"({"path":"/m/a","depth":1})", "unknown argument for this tool"},
      {"stat", R"({"path":null})", "missing required argument"},
      {"ls", R"({"recursive":true})", "unknown argument for this tool"},
      {"ls", R"({"fresh":true})", "missing required argument"},
      {"glob", R"({"pattern":"*"})", ""},
      {"grep", R"({"pattern":"x"})", "missing required argument"},
      {"cp", R"({"from":"/m/a"})", "missing required argument"},
      {"share", R"({"path":"/m/a","ttl":-5})", "invalid tool arguments"},
      {"share", R"({"path":"/m/a","ttl":"60"})", "invalid tool arguments"},
      {"share", R"({"path":"/m/a","ttl":0})", ""},
      {"mounts", R"({"x":null})", "unknown argument for this tool"},
      {"mounts", R"({})", ""},
  };
  // The context is null, so the check has to reach its verdict from the catalogue and the
  // arguments alone.
  const CatalogueDispatcher dispatcher(nullptr);
  for (const Case& c : cases) {
    auto r = dispatcher.check(c.tool, Json::parse(c.args));
    if (*c.message == '\0') {
      EXPECT_TRUE(r) << c.tool << c.args;
    } else {
      ASSERT_FALSE(r) << c.tool << c.args;
      EXPECT_EQ(r.error(), errors::error_object("InvalidArgument", c.message)) << c.tool << c.args;
    }
  }
}

}  // namespace
}  // namespace orvo::tools
