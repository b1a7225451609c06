// share on moto: the link really reads the object without credentials, the
// lifetime rules (default, workspace cap, the seven-day presign limit), the
// refusals, and an audit row that holds neither the link nor a secret.

#include "support/process.h"
#include "tool_audit.h"

namespace orvo::test {
namespace {

// error() builds a whole error object around this sentence and the tests compare with ==, so one
// changed character fails three refusals: a path with "..", one without its leading slash, and one
// under the reserved trash folder.
const char* kInvalidPath = "use /<mount>/<key>; traversal, empty segments and reserved trash paths are refused";

// Reads the link as a plain HTTP client that is handed nothing but the URL. --fail-with-body turns
// an HTTP status of 400 or more into a nonzero exit, and that comes back as text starting "curl
// failed:", so the comparison in the test prints the reason instead of hiding it.
std::string fetch(const std::string& url) {
  auto r = run({"curl", "-sS", "--fail-with-body", "--noproxy", "*", url}, {{"AWS_CA_BUNDLE", std::nullopt}});
  if (r.exit_code != 0) return "curl failed: " + r.out + r.err;
  return r.out;
}

// Gives the value as text, or "" when the link has no such parameter. The 14 is the length of
// "X-Amz-Expires=". When it is the last parameter, find returns npos and the count is far too
// large, which substr cuts to the end of the string.
std::string expires_of(const std::string& url) {
  auto at = url.find("X-Amz-Expires=");
  if (at == std::string::npos) return "";
  at += 14;
  return url.substr(at, url.find('&', at) - at);
}

// moto takes any keys, so the mounts sign with a secret that can be told
// apart from everything else in a link.
constexpr const char* kSecret = "share-secret-9f3Kq";

struct ShareTool : ToolWorkspace {
  void open_signed(bool with_db, workspace::agent_config::Limits limits = {}) {
    std::vector<workspace::Mount> mounts = {mount("r", "ro", workspace::MountMode::Read), mount("w", "rw", workspace::MountMode::Write),
                                      mount("f", "full", workspace::MountMode::Full)};
    // The secret must be set before the mounts are moved into open below.
    for (workspace::Mount& m : mounts) m.profile.secret_access_key = kSecret;
    open(std::move(mounts), with_db, limits);
  }
};

// The key holds a space, a plus and a two-byte character, which a URL must escape. Getting the
// bytes back shows that the escaped path and the signed path agree and name the stored object.
TEST_F(ShareTool, LinksReadTheObjectWithoutCredentials) {
  open_signed(false);
  put("ro/dir/a b+\xC3\xBC.txt", "shared bytes");
  Json shared = call("share", {{"path", "/r/dir/a b+\xC3\xBC.txt"}});
  ASSERT_TRUE(shared["ok"]) << shared.dump();
  const std::string url = shared["data"]["url"];
  EXPECT_EQ(shared["data"]["path"], "/r/dir/a b+\xC3\xBC.txt");
  EXPECT_EQ(shared["data"]["ttl"], 3600);
  // Three fields and no more: path, ttl and url. A new field in the answer has to be added here
  // too.
  EXPECT_EQ(shared["data"].size(), 3u);
  EXPECT_EQ(shared["text"], "shared /r/dir/a b+\xC3\xBC.txt ttl=3600 s\n" + url);
  EXPECT_EQ(expires_of(url), "3600");
  EXPECT_EQ(url.find(kSecret), std::string::npos);
  EXPECT_EQ(fetch(url), "shared bytes");

  // Nothing is looked up first: a key written after signing is served.
  Json later = call("share", {{"path", "/w/later.txt"}, {"ttl", 1}});
  // Nothing is stored under rw/later.txt yet, so ok means that share answers for a key without an
  // object.
  ASSERT_TRUE(later["ok"]) << later.dump();
  EXPECT_EQ(later["data"]["ttl"], 1);
  put("rw/later.txt", "late");
  // The fetch uses a link with the default 3600 s, since one of a single second could run out
  // before curl reads it.
  Json again = call("share", {{"path", "/w/later.txt"}});
  EXPECT_EQ(fetch(again["data"]["url"]), "late");
}

// The lifetime used is the smallest of three numbers: the ttl asked for (3600 if none), the
// workspace cap, and 604800, which is 7 * 86400. With a cap of 600 and no ttl it is 600; with a
// cap of 10000000 and ttl 700000 it is 604800.
TEST_F(ShareTool, LifetimeIsCappedAndNeverPastWhatALinkCanCarry) {
  struct Case {
    std::uint64_t max_share_ttl;
    Json ttl;
    std::uint64_t used;
  };
  const Case cases[] = {
      {86400, nullptr, 3600}, {600, nullptr, 600},        {86400, 999999, 86400}, {86400, 1, 1},
      // A workspace cap above seven days still yields a link that works.
      {10000000, nullptr, 3600}, {10000000, 700000, 604800}, {604800, 604800, 604800},
  };
  for (const Case& c : cases) {
    workspace::agent_config::Limits limits;
    limits.max_share_ttl = c.max_share_ttl;
    // Limits are given when the workspace opens, so each case opens it anew and stores its object
    // again.
    open({}, false, limits);
    put("full/a.txt", "alpha");
    Json args{{"path", "/f/a.txt"}};
    // A null in the table means that the argument is left out, not that null is sent.
    if (!c.ttl.is_null()) args["ttl"] = c.ttl;
    Json shared = call("share", args);
    ASSERT_TRUE(shared["ok"]) << shared.dump();
    EXPECT_EQ(shared["data"]["ttl"], c.used) << args.dump() << " cap " << c.max_share_ttl;
    EXPECT_EQ(expires_of(shared["data"]["url"]), std::to_string(c.used));
    // At the upper bound the number alone does not show that storage accepts the link, so those
    // two cases also read through it.
    if (c.used == 604800) {
      EXPECT_EQ(fetch(shared["data"]["url"]), "alpha");
    }
  }
}

TEST_F(ShareTool, Refusals) {
  open();
  struct Case {
    Json args;
    Json error;
  };
  // A ttl of 0 is a valid integer and gets its own message, while -1 and 1.5 fail as arguments of
  // the wrong kind. No object is stored here, as none of these calls gets far enough to need one.
  const Case cases[] = {
      {{{"path", "/f/a.txt"}, {"ttl", 0}}, error("InvalidArgument", "ttl must be positive")},
      // The lifetime is judged before the mount.
      {{{"path", "/nope/a.txt"}, {"ttl", 0}}, error("InvalidArgument", "ttl must be positive")},
      {{{"path", "/nope/a.txt"}}, error("OutsideWorkspace", "path is outside this workspace")},
      {{{"path", "/"}}, error("OutsideWorkspace", "path is outside this workspace")},
      {{{"path", "/f/a/../b"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "f/a.txt"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "/f/.tavik-trash/x"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "/f/a.txt"}, {"ttl", -1}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/f/a.txt"}, {"ttl", 1.5}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"ttl", 60}}, error("InvalidArgument", "missing required argument")},
      {{{"path", "/f/a.txt"}, {"limit", 1}}, error("InvalidArgument", "unknown argument for this tool")},
  };
  for (const Case& c : cases) EXPECT_EQ(call("share", c.args)["error"], c.error) << c.args.dump();
}

TEST_F(ShareTool, AuditRowHoldsNoLinkAndNoSecret) {
  open_signed(true);
  put("full/a.txt", "alpha");
  // session_call takes the context itself and returns the protocol's result, with isError and
  // structuredContent, in place of the shorter form that call gives.
  Json result = session_call(context, "share", {{"path", "/f/a.txt"}, {"ttl", 60}});
  ASSERT_FALSE(result["isError"]) << result.dump();
  const std::string url = result["structuredContent"]["data"]["url"];
  Json failed = session_call(context, "share", {{"path", "/nope/x"}});
  ASSERT_TRUE(failed["isError"]);
  auto rows = audit_rows(*context);
  // One row for each call, in call order; the refused call is recorded too, with its error code as
  // the result.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tool, "share");
  EXPECT_EQ(rows[0].paths, R"(["/f/a.txt"])");
  EXPECT_EQ(rows[0].result, "Ok");
  EXPECT_EQ(rows[0].trash, "[]");
  EXPECT_EQ(rows[0].bytes, 0);
  EXPECT_EQ(rows[1].result, "OutsideWorkspace");
  for (const AuditRow& r : rows) {
    // Each row is searched as one text, so a leak shows in whichever column it lands. The
    // parameter name X-Amz-Signature also catches a link that was stored cut or rewritten and so
    // no longer equals url.
    for (const std::string& secret : {std::string(kSecret), std::string("X-Amz-Signature"), url, srv.endpoint}) {
      EXPECT_EQ(r.all.find(secret), std::string::npos) << r.all;
    }
  }
}

}  // namespace
}  // namespace orvo::test
