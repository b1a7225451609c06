// The tool server as a coding agent runs it: the real orvo-agent program,
// configured through agent.json and profiles.json (keys in the real Secret
// Service), serving a bucket on moto. The command line and the raw protocol
// are driven over pipes from here; a whole session through the MCP client
// library runs in node (sdk_session.mjs with the cases of tool_cases.mjs).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workspace/agent_config.h"
#include "db/connection.h"
#include "db/open.h"
#include "profiles/profiles.h"
#include "support/build_tree.h"
#include "support/fault_proxy.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Env = std::map<std::string, std::optional<std::string>>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kAgent = orvo::test::build_file(ORVO_AGENT_BIN);
const std::string kE2eDir = orvo::test::source_file(ORVO_E2E_DIR);
const char* kBucket = "orvo-e2e";
const char* kUsageLine = "orvo-agent: usage: orvo-agent mcp --workspace <name> | orvo-agent workspaces\n";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

storage::http::Body body_of(std::string s) {
  auto p = std::make_shared<const std::string>(std::move(s));
  return {p, *p};
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The configuration every test of this program shares: agent.json and
// profiles.json under the test's XDG_CONFIG_HOME, objects in one bucket.
class AgentE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The keys go to the Secret Service on the session bus: without one this
    // program cannot run at all.
    ASSERT_FALSE(env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty())
        << "no D-Bus session: run under dbus-run-session with an unlocked keyring";
    const test::S3Server& s3 = test::moto();
    s3.create_bucket(kBucket);
    storage::StorageClient client = test::client_for(s3, kBucket);
    const std::pair<const char*, std::string> objects[] = {
        {"docs/a.txt", "alpha\nbeta\n"},
        {"docs/sub/b.md", "# b\n"},
        {"ro/readme.txt", "read only\n"},
        {"docs/img.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0')},
    };
    for (const auto& o : objects) {
      auto put = test::await([&]() { return client.put(o.first, body_of(o.second)); });
      ASSERT_TRUE(put) << put.error().full();
    }

    profiles::Profile moto;
    moto.name = "moto";
    moto.endpoint = s3.endpoint;
    moto.region = s3.region;
    moto.bucket = kBucket;
    moto.access_key_id = s3.access_key;
    moto.secret_access_key = s3.secret_key;
    profiles::Profile down = moto;
    down.name = "down";
    down.endpoint = "http://127.0.0.1:" + std::to_string(test::refused_port());
    auto saved = profiles::save_profiles({moto, down});
    ASSERT_TRUE(saved) << saved.error().full();

    using workspace::agent_config::MountConfig;
    using workspace::agent_config::MountMode;
    workspace::agent_config::Config config;
    workspace::agent_config::Workspace w{"w", {}, {}};
    w.mounts.push_back(MountConfig{"docs", "moto", "", "docs", MountMode::Full});
    w.mounts.push_back(MountConfig{"ro", "moto", "", "ro/", MountMode::Read});
    w.limits.max_share_ttl = 7200;
    config.workspaces.push_back(w);
    config.workspaces.push_back({"down", {MountConfig{"d", "down", "", "", MountMode::Read}}, {}});
    config.workspaces.push_back({"noprof", {MountConfig{"m", "missing", "", "", MountMode::Read}}, {}});
    config.workspaces.push_back({"limits65", {MountConfig{"docs", "moto", "", "docs", MountMode::Read}}, {}});
    // Limits out of range cannot be saved through the checked writer.
    Json file = Json::parse(workspace::agent_config::to_json(config));
    file["workspaces"][3]["limits"]["backend_concurrency"] = 65;
    write_text(profiles_dir() / "agent.json", file.dump(2));
  }

  static fs::path profiles_dir() { return fs::path(env_or_empty("XDG_CONFIG_HOME")) / "tavik"; }
  static fs::path data_home() { return fs::path(env_or_empty("XDG_DATA_HOME")); }

  static test::RunResult agent(const std::vector<std::string>& args, const std::string& input = {},
                               const Env& env = {}) {
    std::vector<std::string> argv{kAgent};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv, env, input);
  }
};

TEST_F(AgentE2E, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"workspaces"}, 0, "w\t2 mounts\ndown\t1 mounts\nnoprof\t1 mounts\nlimits65\t1 mounts\n", ""},
      {{}, 1, "", kUsageLine},
      {{"workspaces", "w"}, 1, "", kUsageLine},
      {{"WORKSPACES"}, 1, "", kUsageLine},
      {{"mcp", "--workspace"}, 1, "", kUsageLine},
      {{"mcp", "--workspace=w"}, 1, "", kUsageLine},
      {{"mcp", "--workspace", "w", "x"}, 1, "", kUsageLine},
      {{"mcp", "--workspace", "W"}, 1, "",
       "orvo-agent: unknown or ambiguous workspace W; configure agent.json or run orvo-agent workspaces\n"},
      {{"mcp", "--workspace", ""}, 1, "",
       "orvo-agent: unknown or ambiguous workspace ; configure agent.json or run orvo-agent workspaces\n"},
      {{"mcp", "--workspace", "noprof"}, 1, "", "orvo-agent: workspace noprof: unknown or ambiguous profile missing\n"},
      {{"mcp", "--workspace", "limits65"}, 1, "", "orvo-agent: backend_concurrency must be 1..=64\n"},
      // Input closed before any initialize: the handshake failed.
      {{"mcp", "--workspace", "w"}, 1, "", "orvo-agent: connection closed: initialize request\n"},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    test::RunResult r = agent(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST_F(AgentE2E, AgentJsonIsReadBeforeTheArguments) {
  const fs::path broken = test::fresh_dir("broken-config");
  write_text(broken / "tavik" / "agent.json", "{\"workspaces\": [");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"workspaces"}, {"mcp", "--workspace", "w"}}) {
    test::RunResult r = agent(args, {}, {{"XDG_CONFIG_HOME", broken.string()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("orvo-agent: parsing " + (broken / "tavik" / "agent.json").string() + ": "));
  }
  // No agent.json at all: an empty configuration.
  const fs::path empty = test::fresh_dir("empty-config");
  test::RunResult listed = agent({"workspaces"}, {}, {{"XDG_CONFIG_HOME", empty.string()}});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "");
  test::RunResult served = agent({"mcp", "--workspace", "w"}, {}, {{"XDG_CONFIG_HOME", empty.string()}});
  EXPECT_EQ(served.exit_code, 1);
  EXPECT_EQ(served.err,
            "orvo-agent: unknown or ambiguous workspace w; configure agent.json or run orvo-agent workspaces\n");
}

// Every line of standard output is one JSON-RPC message; answers by id, and
// the id-less error answers in order.
struct Answers {
  std::map<std::string, Json> by_id;
  std::vector<Json> without_id;
  int batches = 0;  // lines that held an array of answers
};

Answers parse_answers(const std::string& out) {
  Answers a;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated output line";
    if (end == std::string::npos) end = out.size();
    Json message = Json::parse(out.substr(start, end - start), nullptr, false);
    EXPECT_FALSE(message.is_discarded()) << "not JSON on standard output: " << out.substr(start, end - start);
    if (message.is_array()) ++a.batches;
    // A batch's answers count one by one.
    for (Json& m : message.is_array() ? message : Json::array({message})) {
      if (m.is_discarded()) continue;
      EXPECT_EQ(m.value("jsonrpc", ""), "2.0");
      if (m["id"].is_null()) {
        a.without_id.push_back(m);
      } else {
        a.by_id[m["id"].dump()] = m;
      }
    }
    start = end + 1;
  }
  return a;
}

std::string line(const Json& message) { return message.dump() + "\n"; }

Json request(const Json& id, const std::string& method, Json params = nullptr) {
  Json r{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) r["params"] = std::move(params);
  return r;
}

Json initialize_params(const std::string& version) {
  return Json{{"protocolVersion", version},
              {"capabilities", Json::object()},
              {"clientInfo", {{"name", "raw"}, {"version", "7"}}}};
}

TEST_F(AgentE2E, RawProtocolLines) {
  std::string input;
  input += line(request(1, "ping"));  // before initialize: answered
  input += line(request(2, "tools/call", {{"name", "edit"}, {"arguments", {{"path", "/docs/a.txt"}, {"old", ""}, {"new", "x"}}}}));
  input += line(request(3, "initialize", initialize_params("2024-11-05")));
  // 2024-11-05 has batches; the version negotiated next has none.
  const std::string batch =
      R"([{"jsonrpc":"2.0","id":20,"method":"ping"},{"jsonrpc":"2.0","id":21,"method":"tools/list"}])" "\n";
  input += batch;
  input += line(request("again", "initialize", initialize_params("2026-07-28")));
  input += "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";
  input += line(request(4, "server/discover"));
  input += line(request(5, "ping", {{"_meta", {{"protocolVersion", "2026-07-28"}}}}));
  input += line(request(6, "ping", {{"_meta", {{"protocolVersion", "2025-11-25"}}}}));
  input += "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\n";
  input += std::string(64u << 20, 'x') + "y\n";
  input += batch;
  input += line(request(8, "resources/read"));
  input += line(request(9, "tasks/get"));
  input += line(request(10, "tools/list", {{"cursor", "zz"}}));
  input += line(request(11, "tools/call", {{"name", "nope"}}));
  // The last request has no line end and is still in flight when the input ends.
  input += request(12, "tools/call", {{"name", "mounts"}, {"arguments", {{"path", "/"}}}}).dump();

  test::RunResult r = agent({"mcp", "--workspace", "w"}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Answers a = parse_answers(r.out);

  EXPECT_EQ(a.by_id["1"]["result"], Json::object());
  EXPECT_EQ(a.by_id["2"]["result"]["structuredContent"],
            Json::parse(R"({"error":{"code":"InvalidArgument","message":"old must not be empty"},"ok":false})"));
  EXPECT_EQ(a.by_id["3"]["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(a.by_id["3"]["result"]["serverInfo"], Json::parse(R"({"name":"orvo-agent","version":"0.1.0"})"));
  EXPECT_EQ(a.by_id["\"again\""]["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(a.by_id["4"]["result"]["supportedVersions"],
            Json::parse(R"(["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"])"));
  EXPECT_EQ(a.by_id["5"]["error"], Json::parse(R"({"code":-32601,"message":"ping"})"));
  EXPECT_EQ(a.by_id["6"]["result"], Json::object());
  EXPECT_EQ(a.by_id["8"]["error"], Json::parse(R"({"code":-32601,"message":"resources/read"})"));
  EXPECT_EQ(a.by_id["9"]["error"], Json::parse(R"({"code":-32601,"message":"tasks/get"})"));
  EXPECT_EQ(a.by_id["10"]["error"], Json::parse(R"({"code":-32602,"message":"invalid params: unknown cursor"})"));
  EXPECT_EQ(a.by_id["20"]["result"], Json::object());
  ASSERT_TRUE(a.by_id["21"]["result"]["tools"].is_array());
  EXPECT_EQ(a.by_id["21"]["result"]["tools"].size(), 15u);
  EXPECT_EQ(a.by_id["21"]["result"].count("nextCursor"), 0u);
  EXPECT_EQ(a.batches, 1);
  EXPECT_EQ(a.by_id["11"]["result"]["content"], Json::parse(R"([{"type":"text","text":"InvalidArgument: unknown tool"}])"));
  EXPECT_EQ(a.by_id["11"]["result"]["isError"], true);

  ASSERT_EQ(a.without_id.size(), 3u);
  EXPECT_EQ(a.without_id[0]["error"]["code"], -32700);
  EXPECT_EQ(a.without_id[1]["error"]["code"], -32600);
  EXPECT_THAT(a.without_id[1]["error"]["message"].get<std::string>(), HasSubstr("line longer than"));
  EXPECT_EQ(a.without_id[2]["error"], Json::parse(R"({"code":-32600,"message":"invalid request: not a JSON-RPC 2.0 message"})"));
  EXPECT_EQ(a.by_id.size(), 14u);

  EXPECT_EQ(a.by_id["12"]["result"]["structuredContent"]["error"]["message"], "unknown argument for this tool");
}

// The server only reads profiles.json: whatever stops it reading, it says
// so in its one line and leaves the file where and as it was.
TEST_F(AgentE2E, ProfilesFileItCannotReadIsLeftAlone) {
  enum class Kind { Loop, Folder, Garbage };
  const Kind kinds[] = {Kind::Loop, Kind::Folder, Kind::Garbage};
  for (Kind kind : kinds) {
    const fs::path config = test::fresh_dir("profiles-left");
    fs::create_directories(config / "tavik");
    fs::copy_file(profiles_dir() / "agent.json", config / "tavik" / "agent.json");
    const fs::path file = config / "tavik" / "profiles.json";
    if (kind == Kind::Loop) fs::create_symlink("profiles.json", file);
    if (kind == Kind::Folder) fs::create_directory(file);
    if (kind == Kind::Garbage) write_text(file, "\x93{[zz");
    test::RunResult r = agent({"mcp", "--workspace", "w"}, line(request(1, "ping")),
                              {{"XDG_CONFIG_HOME", config.string()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string start = std::string("orvo-agent: ") + (kind == Kind::Garbage ? "parsing " : "reading ") +
                              file.string() + ": ";
    EXPECT_THAT(r.err, StartsWith(start));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config / "tavik")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"agent.json", "profiles.json"}));
    EXPECT_TRUE(fs::is_symlink(file) || fs::exists(file));
  }
}

// A database the server cannot use never stops it: one line on standard
// error, and tools that need no index still answer.
TEST_F(AgentE2E, UnusableDatabaseIsReportedAndServedWithout) {
  const fs::path newer = test::fresh_dir("newer-db");
  fs::create_directories(newer / "tavik");
  {
    auto c = db::open_connection(newer / "tavik" / "metadata.sqlite");
    ASSERT_TRUE(c) << c.error().full();
    ASSERT_TRUE(c->exec("PRAGMA user_version = 99"));
  }
  const fs::path blocked = test::fresh_dir("blocked-db");
  write_text(blocked / "tavik", "a file where the folder should be");

  struct Case {
    fs::path data_home;
    std::string err_start;
  };
  const Case cases[] = {
      {newer, "shared metadata database disabled: shared metadata schema is newer than supported\n"},
      {blocked, "shared metadata database disabled: "},
  };
  for (const Case& c : cases) {
    std::string input = line(request(1, "initialize", initialize_params("2025-06-18")));
    input += line(request(2, "tools/call", {{"name", "Read"}}));
    test::RunResult r = agent({"mcp", "--workspace", "w"}, input, {{"XDG_DATA_HOME", c.data_home.string()}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith(c.err_start));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    Answers a = parse_answers(r.out);
    EXPECT_EQ(a.by_id["2"]["result"]["content"][0]["text"], "InvalidArgument: unknown tool") << r.out;
  }
  // The newer file was left as it was.
  auto c = db::open_connection(newer / "tavik" / "metadata.sqlite");
  ASSERT_TRUE(c);
  auto version = c->prepare("PRAGMA user_version");
  ASSERT_TRUE(version);
  ASSERT_TRUE(*version->step());
  EXPECT_EQ(version->int64(0), 99);
}

// The audit rows of the shared database: (workspace, tool, result), sorted.
std::vector<std::string> audit_rows(const fs::path& data_home) {
  auto c = db::open_connection(data_home / "tavik" / "metadata.sqlite");
  EXPECT_TRUE(c) << c.error().full();
  std::vector<std::string> rows;
  if (!c) return rows;
  auto st = c->prepare("SELECT workspace || ' ' || tool || ' ' || result || ' ' || client_name FROM agent_audit");
  EXPECT_TRUE(st);
  while (st && *st->step()) rows.emplace_back(st->text(0));
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_F(AgentE2E, SessionThroughTheClientLibrary) {
  const fs::path data_home = test::fresh_dir("sdk-data");
  const fs::path calls = test::fresh_dir("sdk-calls") / "calls.json";
  // The client library starts the server with only a few variables of its
  // own: everything the server needs is passed by name.
  Json server_env{{"HOME", env_or_empty("HOME")},
                  {"XDG_CONFIG_HOME", env_or_empty("XDG_CONFIG_HOME")},
                  {"XDG_DATA_HOME", data_home.string()},
                  {"XDG_CACHE_HOME", env_or_empty("XDG_CACHE_HOME")},
                  {"DBUS_SESSION_BUS_ADDRESS", env_or_empty("DBUS_SESSION_BUS_ADDRESS")}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (!env_or_empty(name).empty()) server_env[name] = env_or_empty(name);
  }
  Json setup{{"agent", kAgent}, {"env", server_env}, {"calls", calls.string()}, {"endpoint", test::moto().endpoint}};
  test::RunResult r = test::run({"node", kE2eDir + "/sdk_session.mjs"}, {{"ORVO_E2E", setup.dump()}});
  EXPECT_EQ(r.exit_code, 0) << "node output:\n" << r.out << "\n" << r.err;

  // Every call the client made left its row, with its outcome.
  std::ifstream in(calls);
  ASSERT_TRUE(in) << "the session wrote no call list";
  Json made = Json::parse(in);
  std::vector<std::string> expected;
  for (const Json& call : made) {
    expected.push_back(call["workspace"].get<std::string>() + " " + call["tool"].get<std::string>() + " " +
                       call["result"].get<std::string>() + " orvo-e2e");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(audit_rows(data_home), expected);
}

// Rights the user takes back hold from the agent's next call: a running
// session follows agent.json as the settings window saves it, and a
// refused call leaves storage as it was.
TEST_F(AgentE2E, RevokedRightsHoldFromTheNextCall) {
  const test::S3Server& s3 = test::moto();
  storage::StorageClient client = test::client_for(s3, kBucket);
  ASSERT_EQ(test::write_keys(client, {"rv/gone/a.txt", "rv/lowered/b.txt", "rv/keep/c.txt"}), "");
  const std::set<std::string> before = test::rclone_tree(s3, kBucket, "rv");

  const fs::path config_home = test::fresh_dir("revoke-config");
  fs::create_directories(config_home / "tavik");
  // Keys stand in the file here: the Secret Service's entries belong to the
  // suite's configuration folder.
  std::ifstream saved(profiles_dir() / "profiles.json");
  Json profiles = Json::parse(saved);
  for (Json& p : profiles) {
    p["access_key_id"] = s3.access_key;
    p["secret_access_key"] = s3.secret_key;
  }
  write_text(config_home / "tavik" / "profiles.json", profiles.dump(2));
  using workspace::agent_config::MountConfig;
  using workspace::agent_config::MountMode;
  const workspace::agent_config::Workspace other{"other", {MountConfig{"o", "moto", "", "o", MountMode::Read}}, {}};
  workspace::agent_config::Workspace rv{"rv", {}, {}};
  rv.mounts = {MountConfig{"gone", "moto", "", "rv/gone", MountMode::Write},
               MountConfig{"keep", "moto", "", "rv/keep", MountMode::Full},
               MountConfig{"lowered", "moto", "", "rv/lowered", MountMode::Write}};
  workspace::agent_config::Workspace narrowed = rv;
  narrowed.mounts = {rv.mounts[1], rv.mounts[2]};
  narrowed.mounts[1].mode = MountMode::Read;
  auto file_of = [&](std::vector<workspace::agent_config::Workspace> list) {
    return Json::parse(workspace::agent_config::to_json({std::move(list)}));
  };
  const fs::path agent_json = config_home / "tavik" / "agent.json";
  write_text(agent_json, file_of({other, rv}).dump(2));

  const fs::path data_home = test::fresh_dir("revoke-data");
  Json server_env{{"HOME", env_or_empty("HOME")},
                  {"XDG_CONFIG_HOME", config_home.string()},
                  {"XDG_DATA_HOME", data_home.string()},
                  {"XDG_CACHE_HOME", env_or_empty("XDG_CACHE_HOME")},
                  {"DBUS_SESSION_BUS_ADDRESS", env_or_empty("DBUS_SESSION_BUS_ADDRESS")}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (!env_or_empty(name).empty()) server_env[name] = env_or_empty(name);
  }
  Json setup{{"agent", kAgent},
             {"env", server_env},
             {"config", agent_json.string()},
             {"granted", file_of({other, rv})},
             {"narrowed", file_of({other, narrowed})},
             {"without", file_of({other})}};
  test::RunResult r = test::run({"node", kE2eDir + "/revoke_session.mjs"}, {{"ORVO_E2E", setup.dump()}});
  EXPECT_EQ(r.exit_code, 0) << "node output:\n" << r.out << "\n" << r.err;

  EXPECT_EQ(test::rclone_tree(s3, kBucket, "rv"), before);
  auto a = test::await([&]() { return client.get("rv/gone/a.txt"); });
  ASSERT_TRUE(a) << a.error().full();
  EXPECT_EQ(*a, "rv/gone/a.txt");
  auto b = test::await([&]() { return client.get("rv/lowered/b.txt"); });
  ASSERT_TRUE(b) << b.error().full();
  EXPECT_EQ(*b, "rv/lowered/b.txt");
  // The refusals are audited like any call.
  std::vector<std::string> rows = audit_rows(data_home);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "rv write OutsideWorkspace orvo-e2e"), 3) << ::testing::PrintToString(rows);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "rv write ReadOnly orvo-e2e"), 1);
}

// The client closes its input while a move runs: the move is stopped at
// its next step, its row says it was cancelled, one line on standard error
// names it with its progress and paths, and the program ends with 0.
TEST_F(AgentE2E, JobsRunningAtEndOfInputAreAccountedFor) {
  const test::S3Server& s3 = test::moto();
  storage::StorageClient client = test::client_for(s3, kBucket);
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(fmt::format("docs/big/{:03}", i));
  ASSERT_EQ(test::write_keys(client, keys), "");
  const fs::path data_home = test::fresh_dir("abandoned-data");

  std::string input = line(request(1, "initialize", initialize_params("2025-06-18")));
  input += line(request(2, "tools/call", {{"name", "mv"}, {"arguments", {{"from", "/docs/big/"}, {"to", "/docs/moved/"}}}}));
  test::RunResult r = agent({"mcp", "--workspace", "w"}, input, {{"XDG_DATA_HOME", data_home.string()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The core's own diagnostics of the stopped copy may come first.
  std::vector<std::string> ours;
  for (std::size_t at = 0; at < r.err.size();) {
    const std::size_t end = r.err.find('\n', at);
    const std::string l = r.err.substr(at, end - at);
    if (l.starts_with("orvo-agent: ")) ours.push_back(l);
    at = end == std::string::npos ? r.err.size() : end + 1;
  }
  ASSERT_EQ(ours.size(), 1u) << r.err;
  EXPECT_THAT(ours[0], StartsWith("orvo-agent: input ended while jobs ran: job 1 mv /docs/big/ /docs/moved/ cancelled "));
  Answers a = parse_answers(r.out);
  EXPECT_EQ(a.by_id["2"]["result"]["structuredContent"]["data"]["status"], "cancelled") << r.out;

  std::vector<std::string> rows = audit_rows(data_home);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "w mv.completed Cancelled raw"), rows.end()) << ::testing::PrintToString(rows);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "w mv Ok raw"), rows.end());
  // Nothing lost: every object is in the source, the destination or both.
  const std::set<std::string> tree = test::rclone_tree(s3, kBucket);
  for (int i = 0; i < 300; ++i) {
    const std::string name = fmt::format("{:03}", i);
    EXPECT_TRUE(tree.contains("docs/big/" + name) || tree.contains("docs/moved/" + name)) << name;
  }
}

// The program on pipes, driven a line at a time, so its memory can be read
// from /proc while it runs. Standard error is the test's.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Peer() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_);
  }
  void send(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // The next answer line, or "" when none came within a minute.
  Json ask(const Json& message) { return ask_raw(message.dump()); }
  Json ask_raw(const std::string& text) {
    send(text + "\n");
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        Json out = Json::parse(pending_.substr(0, nl), nullptr, false);
        pending_.erase(0, nl + 1);
        return out;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return Json();
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return Json();
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Peak resident memory in kB.
  long peak_kb() const { return test::peak_kb(pid_); }
  // Ends the input and gives the exit status (-1 when killed by a signal).
  int finish() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool reaped_ = false;
  std::string pending_;
};

std::string tool_text(const Json& answer) { return answer["result"]["content"][0].value("text", std::string()); }

// What a hostile client can send in a line: nesting past any stack, regex
// classes that cost RE2 tens of kB each to parse, a glob of megabytes. The
// server answers each, stays up and stays small.
TEST_F(AgentE2E, HostileLinesAreAnsweredInBoundedMemory) {
  Peer peer({kAgent, "mcp", "--workspace", "w"});
  ASSERT_TRUE(peer.ask(request(1, "initialize", initialize_params("2025-06-18"))).contains("result"));
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string classes;
  while (classes.size() < (100u << 10)) classes += "\\p{L}";
  std::string at_cap;
  while (at_cap.size() + 8 <= 1024) at_cap += "[^\\p{L}]";

  Json refused = peer.ask_raw(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"grep","arguments":{"path":"/docs/","pattern":)" + deep + "}}}");
  EXPECT_EQ(tool_text(refused), "InvalidArgument: invalid tool arguments") << refused.dump().substr(0, 300);
  Json ping = peer.ask_raw(R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"a":)" + deep + "}}");
  EXPECT_EQ(ping["error"]["code"], -32600);
  EXPECT_EQ(ping["id"], 3);
  Json note = peer.ask_raw(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + deep + "}}");
  EXPECT_EQ(note["error"]["code"], -32600);
  Json regex = peer.ask(request(4, "tools/call", {{"name", "grep"}, {"arguments", {{"path", "/docs/"}, {"pattern", classes}}}}));
  EXPECT_EQ(tool_text(regex), "InvalidArgument: invalid or oversized regex");
  Json largest = peer.ask(request(5, "tools/call", {{"name", "grep"}, {"arguments", {{"path", "/docs/"}, {"pattern", at_cap}}}}));
  EXPECT_TRUE(largest.contains("result")) << largest.dump();
  Json glob = peer.ask(request(6, "tools/call", {{"name", "glob"}, {"arguments", {{"pattern", std::string(6u << 20, '*')}}}}));
  EXPECT_EQ(tool_text(glob), "InvalidArgument: pattern must be at most 1024 bytes");
  Json ls = peer.ask(request(7, "tools/call", {{"name", "ls"}, {"arguments", {{"path", "/docs/"}}}}));
  EXPECT_EQ(ls["result"]["isError"], false) << ls.dump();
  // Generous: a build with AddressSanitizer keeps freed memory aside.
  EXPECT_LT(peer.peak_kb(), 1024 * 1024) << "kB at peak";
  EXPECT_EQ(peer.finish(), 0);
}

// A configuration folder of the test's own, which follow_session.mjs
// changes under a running session: profiles.json with the keys inline (the
// Secret Service's entries belong to the suite's folder) and agent.json.
struct OwnConfig {
  fs::path home;
  fs::path agent_json() const { return home / "tavik" / "agent.json"; }
  fs::path profiles_json() const { return home / "tavik" / "profiles.json"; }
};

Json inline_profile(const std::string& name, const std::string& endpoint, const test::S3Server& s3,
                    const std::string& bucket) {
  return Json{{"name", name},     {"endpoint", endpoint},           {"region", s3.region},
              {"bucket", bucket}, {"access_key_id", s3.access_key}, {"secret_access_key", s3.secret_key}};
}

Json config_of(std::vector<workspace::agent_config::Workspace> list) {
  return Json::parse(workspace::agent_config::to_json({std::move(list)}));
}

OwnConfig own_config(const std::string& hint, const Json& profiles, const Json& agent) {
  OwnConfig c{test::fresh_dir(hint)};
  write_text(c.profiles_json(), profiles.dump(2));
  write_text(c.agent_json(), agent.dump(2));
  return c;
}

// Runs one scenario of follow_session.mjs over `config`; `extra` adds to
// its setup.
test::RunResult follow(const std::string& scenario, const OwnConfig& config, const Json& extra) {
  const fs::path data_home = test::fresh_dir(scenario + "-data");
  Json env{{"HOME", env_or_empty("HOME")},
           {"XDG_CONFIG_HOME", config.home.string()},
           {"XDG_DATA_HOME", data_home.string()},
           {"XDG_CACHE_HOME", env_or_empty("XDG_CACHE_HOME")},
           {"DBUS_SESSION_BUS_ADDRESS", env_or_empty("DBUS_SESSION_BUS_ADDRESS")}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (!env_or_empty(name).empty()) env[name] = env_or_empty(name);
  }
  Json setup{{"agent", kAgent},
             {"env", env},
             {"scenario", scenario},
             {"config", config.agent_json().string()},
             {"profiles_file", config.profiles_json().string()}};
  setup.update(extra);
  return test::run({"node", kE2eDir + "/follow_session.mjs"}, {{"ORVO_E2E", setup.dump()}});
}

// The keys below `prefix` as boto3 lists them.
std::set<std::string> boto3_keys(const test::S3Server& s3, const std::string& bucket, const std::string& prefix) {
  static constexpr const char* kScript = R"(
import sys, boto3
endpoint, access, secret, region, bucket, prefix = sys.argv[1:7]
s3 = boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=access, aws_secret_access_key=secret,
                  region_name=region)
for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
    for o in page.get("Contents", []):
        print(o["Key"])
)";
  const test::RunResult r =
      test::run({"python3", "-c", kScript, s3.endpoint, s3.access_key, s3.secret_key, s3.region, bucket, prefix});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> out;
  std::size_t from = 0;
  while (from < r.out.size()) {
    const std::size_t end = r.out.find('\n', from);
    if (end == std::string::npos) break;
    out.insert(r.out.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

using workspace::agent_config::MountConfig;
using workspace::agent_config::MountMode;
using workspace::agent_config::Workspace;

// A cp, an rm and an mv on 300-object folders behind a slow proxy, each
// losing its rights once its first object is done: the copy under way
// completes, nothing after it is written, moved or trashed, and the job
// says why and how far it got; boto3 reads storage back.
TEST_F(AgentE2E, RunningJobsStopWhenTheirRightsAreTakenBack) {
  const test::S3Server& s3 = test::moto();
  storage::StorageClient client = test::client_for(s3, kBucket);
  constexpr int kCount = 300;
  std::vector<std::string> keys;
  for (const char* folder : {"jr/src/f/", "jr/rm/f/", "jr/mv/f/"}) {
    for (int i = 0; i < kCount; ++i) keys.push_back(fmt::format("{}{:03}", folder, i));
  }
  ASSERT_EQ(test::write_keys(client, keys), "");
  test::FaultProxy proxy(s3.host);
  proxy.set_delay(std::chrono::milliseconds(15));

  Workspace granted{"jr", {}, {}};
  granted.mounts = {MountConfig{"src", "slow", "", "jr/src", MountMode::Full},
                    MountConfig{"dst", "slow", "", "jr/dst", MountMode::Write},
                    MountConfig{"rmsrc", "slow", "", "jr/rm", MountMode::Full},
                    MountConfig{"mvsrc", "slow", "", "jr/mv", MountMode::Full}};
  // Two objects at a time, so that a change comes well before the end.
  granted.limits.backend_concurrency = 2;
  Workspace without_dst = granted;
  without_dst.mounts.erase(without_dst.mounts.begin() + 1);
  Workspace rm_read = granted;
  rm_read.mounts[2].mode = MountMode::Read;
  Workspace without_mvsrc = granted;
  without_mvsrc.mounts.pop_back();
  const OwnConfig config =
      own_config("jobs-config", Json::array({inline_profile("slow", proxy.endpoint(), s3, kBucket)}), config_of({granted}));
  const fs::path out = test::fresh_dir("jobs-out") / "out.json";
  test::RunResult r = follow("jobs", config,
                             Json{{"granted", config_of({granted})},
                                  {"without_dst", config_of({without_dst})},
                                  {"rm_read", config_of({rm_read})},
                                  {"without_mvsrc", config_of({without_mvsrc})},
                                  {"count", kCount},
                                  {"out", out.string()}});
  ASSERT_EQ(r.exit_code, 0) << "node output:\n" << r.out << "\n" << r.err;
  std::ifstream in(out);
  ASSERT_TRUE(in) << "the session wrote no answers";
  const Json answers = Json::parse(in);

  // What each job said it did is what storage holds, and it stopped early.
  const auto count = [&](const std::string& prefix) { return boto3_keys(s3, kBucket, prefix).size(); };
  const std::size_t copied = answers["cp"]["copied"].get<std::size_t>();
  EXPECT_GT(copied, 0u);
  EXPECT_LT(copied, 50u);
  EXPECT_EQ(count("jr/dst/copy/"), copied);
  EXPECT_EQ(count("jr/src/f/"), std::size_t{kCount});

  const std::size_t trashed = answers["rm"]["trash"].get<std::size_t>();
  EXPECT_GT(trashed, 0u);
  EXPECT_LT(trashed, 50u);
  EXPECT_EQ(count("jr/rm/.tavik-trash/"), trashed);
  EXPECT_EQ(count("jr/rm/f/"), std::size_t{kCount});

  const std::size_t moved = answers["mv"]["copied"].get<std::size_t>();
  EXPECT_GT(moved, 0u);
  EXPECT_LT(moved, 50u);
  EXPECT_EQ(count("jr/dst/moved/"), moved);
  EXPECT_EQ(count("jr/mv/f/"), std::size_t{kCount});
  EXPECT_EQ(boto3_keys(s3, kBucket, "jr/dst/single"), (std::set<std::string>{"jr/dst/single"}));
}

// "full" turned into "read" over the same file, its modification time put
// back: only the change time tells, and the next write is refused.
TEST_F(AgentE2E, AnEditThatKeepsTheModificationTimeIsSeen) {
  const test::S3Server& s3 = test::moto();
  const Workspace mt{"mt", {MountConfig{"m", "moto", "", "mt", MountMode::Full}}, {}};
  const OwnConfig config =
      own_config("mtime-config", Json::array({inline_profile("moto", s3.endpoint, s3, kBucket)}), config_of({mt}));
  test::RunResult r = follow("mtime", config, Json::object());
  EXPECT_EQ(r.exit_code, 0) << "node output:\n" << r.out << "\n" << r.err;
  EXPECT_EQ(boto3_keys(s3, kBucket, "mt/"), (std::set<std::string>{"mt/one.txt"}));
}

// A connection deleted in the desktop: its mount answers why and takes no
// change, the others go on; a connection changed (endpoint, keys) is used
// from the next call; saved again, all of it works.
TEST_F(AgentE2E, SessionFollowsTheSavedConnections) {
  const test::S3Server& s3 = test::moto();
  const test::S3Server& checking = test::s3rver();
  const std::string other_bucket = test::fresh_bucket(checking);
  storage::StorageClient client = test::client_for(s3, kBucket);
  ASSERT_EQ(test::write_keys(client, {"cx/a/x.txt", "cx/b/y.txt"}), "");
  ASSERT_EQ(test::write_keys(test::client_for(checking, other_bucket), {"z.txt"}), "");
  const Workspace cx{"cx",
                     {MountConfig{"a", "pa", "", "cx/a", MountMode::Full}, MountConfig{"b", "pb", "", "cx/b", MountMode::Full},
                      MountConfig{"k", "ps", "", "", MountMode::Read}},
                     {}};
  const Json profiles = Json::array({inline_profile("pa", s3.endpoint, s3, kBucket),
                                     inline_profile("pb", s3.endpoint, s3, kBucket),
                                     inline_profile("ps", checking.endpoint, checking, other_bucket)});
  const OwnConfig config = own_config("connections-config", profiles, config_of({cx}));
  const int closed = test::refused_port();
  test::RunResult r = follow("connections", config,
                             Json{{"profiles", profiles},
                                  {"closed", "http://127.0.0.1:" + std::to_string(closed)},
                                  {"closed_port", std::to_string(closed)}});
  EXPECT_EQ(r.exit_code, 0) << "node output:\n" << r.out << "\n" << r.err;
  EXPECT_EQ(boto3_keys(s3, kBucket, "cx/"), (std::set<std::string>{"cx/a/x.txt", "cx/b/y.txt"}));
}

// Two mounts on 127.0.0.1, one on a closed port: its port is hidden in
// the error text whichever mount comes first in agent.json.
TEST_F(AgentE2E, ErrorTextsHideEveryMountsPortInEitherOrder) {
  const test::S3Server& s3 = test::moto();
  storage::StorageClient client = test::client_for(s3, kBucket);
  ASSERT_EQ(test::write_keys(client, {"ord/x.txt"}), "");
  const int closed = test::refused_port();
  const MountConfig dead{"dead", "down", "", "", MountMode::Read};
  const MountConfig live{"live", "moto", "", "ord", MountMode::Read};
  const Json profiles = Json::array({inline_profile("moto", s3.endpoint, s3, kBucket),
                                     inline_profile("down", "http://127.0.0.1:" + std::to_string(closed), s3, kBucket)});
  const OwnConfig config = own_config("order-config", profiles,
                                      config_of({Workspace{"dead-first", {dead, live}, {}},
                                                 Workspace{"live-first", {live, dead}, {}}}));
  const std::string live_port = s3.host.substr(s3.host.rfind(':') + 1);
  test::RunResult r =
      follow("order", config, Json{{"closed_port", std::to_string(closed)}, {"live_port", live_port}});
  EXPECT_EQ(r.exit_code, 0) << "node output:\n" << r.out << "\n" << r.err;
}

}  // namespace
}  // namespace orvo
