// The hook-up texts read back by the readers they are written for (python's
// shlex for the shell command, tomllib for the Codex block), the 接入 page
// over a settings view, its copy buttons through the clipboard, and the
// Codex block's command started by the MCP client library in node.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QTest>

#include "platform/program_path.h"
#include "profiles/profiles.h"
#include "settings/bindings.h"
#include "settings/fixture.h"
#include "settings/hookup.h"
#include "settings/host/pages.h"
#include "support/agent_env.h"
#include "support/process.h"

namespace orvo::settings {
namespace {

using Json = nlohmann::json;
using test::Fixture;

// One python run reads every case: [claude text, codex text] pairs in, the
// shell words and the TOML command and args out.
constexpr const char* kReader = R"(import json, shlex, sys, tomllib
out = []
for claude, codex in json.load(sys.stdin):
    server = tomllib.loads(codex)["mcp_servers"]["orvo"]
    out.append([shlex.split(claude), server["command"], server["args"], sorted(server)])
print(json.dumps(out))
)";

Json read_back(const Json& pairs) {
  const auto r = orvo::test::run({"python3", "-c", kReader}, {}, pairs.dump());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.exit_code == 0 ? Json::parse(r.out) : Json::array();
}

// One connection, "p", and a workspace of that name over its docs/ folder.
void write_one_workspace(const std::string& name) {
  profiles::Profile p;
  p.name = "p";
  p.endpoint = "http://127.0.0.1:9";
  p.bucket = "b";
  ASSERT_TRUE(profiles::save_profiles({p}));
  agent_config::Config c;
  c.workspaces.push_back({name, {{"docs", "p", "", "docs/", {}}}, {}});
  test::write_agent(c);
}

TEST(HookupTexts, ShellAndTomlReadersGiveTheValuesBack) {
  const std::vector<std::string> names = {"w",      "工作区",      "a b;echo pwned", "it's", "$(id)",
                                          "line\nfeed", "tab\there", "back\\slash \"q\"", "-x", "",
                                          "\x01\x7f" "ctl", "~user"};
  const std::vector<std::string> programs = {"/opt/orvo/orvo-agent", "/home/u/my apps/orvo-agent", "orvo-agent",
                                             "C:\\Program Files\\orvo\\orvo-agent", "/tmp/it's/orvo-agent"};
  Json pairs = Json::array();
  for (const auto& p : programs) {
    for (const auto& n : names) pairs.push_back({host::claude_command(p, n), host::codex_block(p, n)});
  }
  const Json got = read_back(pairs);
  ASSERT_EQ(got.size(), pairs.size());
  std::size_t i = 0;
  for (const auto& p : programs) {
    for (const auto& n : names) {
      SCOPED_TRACE(pairs[i][0].get<std::string>());
      EXPECT_EQ(got[i][0], (Json{"claude", "mcp", "add", "orvo", "--", p, "mcp", "--workspace", n}));
      EXPECT_EQ(got[i][1], p);
      EXPECT_EQ(got[i][2], (Json{"mcp", "--workspace", n}));
      EXPECT_EQ(got[i][3], (Json{"args", "command"}));
      ++i;
    }
  }
}

TEST(HookupTexts, CommonValuesReadAsWrittenAndOthersQuoted) {
  EXPECT_EQ(host::claude_command("/opt/orvo/orvo-agent", "工作区"),
            "claude mcp add orvo -- /opt/orvo/orvo-agent mcp --workspace 工作区");
  EXPECT_EQ(host::codex_block("/opt/orvo/orvo-agent", "工作区"),
            "[mcp_servers.orvo]\n"
            "command = \"/opt/orvo/orvo-agent\"\n"
            "args = [\"mcp\", \"--workspace\", \"工作区\"]\n"
            "\n"
            "# 每次调用工具前先询问。去掉行首的 # 即可启用。\n"
            "# default_tools_approval_mode = \"approve\"\n");
  // A backslash and a quote: kept (quoted) for the shell, escaped in TOML.
  EXPECT_EQ(host::shell_word("C:\\a\\b"), "'C:\\a\\b'");
  EXPECT_EQ(host::shell_word("it's"), "'it'\\''s'");
  EXPECT_EQ(host::shell_word(""), "''");
  EXPECT_EQ(host::shell_word("工作区\u3000"), "'工作区\u3000'");
  EXPECT_EQ(host::toml_basic("C:\\a \"b\""), "C:\\\\a \\\"b\\\"");
  EXPECT_EQ(host::toml_basic("\b\t\n\f\r\x01\x7f"), "\\b\\t\\n\\f\\r\\u0001\\u007F");
  // Bytes that are not UTF-8: no TOML string holds them; the shell keeps them.
  EXPECT_EQ(host::toml_basic("a\xff"), "a\uFFFD");
  EXPECT_EQ(host::shell_word("a\xff"), "'a\xff'");
  // Names are trimmed of White_Space, the ideographic space included.
  const auto entries = host::hookup_entries("orvo-agent", " \u3000工作区\t");
  EXPECT_EQ(entries[0].text, "claude mcp add orvo -- orvo-agent mcp --workspace 工作区");
  EXPECT_NE(entries[1].text.find("\"--workspace\", \"工作区\"]"), std::string::npos);
  EXPECT_EQ(entries[0].key, "claude");
  EXPECT_EQ(entries[1].title, "Codex");
}

struct Page {
  bool app = (orvo::test::qt_app(), host::install_agent_pages(), true);
  ui::Handle<SettingsView> handle = SettingsView::create(theme::current_theme());
  SettingsView& v = *handle;
  QWidget root;

  explicit Page(std::vector<std::string> names, std::string exe = "/opt/orvo/orvo-agent", bool found = true) {
    std::vector<agent_config::Workspace> ws;
    for (auto& n : names) ws.push_back({std::move(n), {}, {}});
    ui::update(v, [&](SettingsView& s) {
      s.loading = false;
      set_workspaces(s, ws, {});
      s.agent_exe = std::move(exe);
      s.agent_found = found;
    });
    auto* col = new QVBoxLayout(&root);
    col->addWidget(host::render_agent_pages(v, "接入"));
    root.resize(600, 500);
    root.show();
    QApplication::processEvents();
  }
  template <class F>
  void act(F f) {
    ui::update(v, [&](SettingsView& s) { f(s); });
    QApplication::processEvents();
  }
  QString text(const char* key) const {
    auto* l = root.findChild<QLabel*>(QString("hookup-text-") + key);
    return l ? l->text() : QString();
  }
  // The visible labels' texts.
  QStringList labels() const {
    QStringList out;
    for (auto* l : root.findChildren<QLabel*>()) {
      if (l->isVisible()) out << l->text();
    }
    return out;
  }
};

TEST(HookupPage, TextsCaptionsAndRedraws) {
  Page p({"  工作区 ", "say \"hi\""}, "C:\\tools\\orvo-agent");
  EXPECT_EQ(p.text("claude").toStdString(), "claude mcp add orvo -- 'C:\\tools\\orvo-agent' mcp --workspace 工作区");
  EXPECT_NE(p.text("codex").toStdString().find("command = \"C:\\\\tools\\\\orvo-agent\"\n"), std::string::npos);
  EXPECT_FALSE(p.labels().contains("未找到 orvo-agent"));
  auto* copy = p.root.findChild<QWidget*>("settings-button-copy-codex");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->accessibleName(), "复制");
  EXPECT_EQ(copy->accessibleDescription(), "Codex");
  EXPECT_EQ(p.root.findChild<QWidget*>("settings-button-copy-claude")->accessibleDescription(), "Claude Code");

  // A path has no blank to break at: the text wraps anywhere in a narrow block.
  auto* claude = p.root.findChild<QLabel*>("hookup-text-claude");
  ASSERT_TRUE(claude);
  EXPECT_GT(claude->heightForWidth(120), 2 * claude->heightForWidth(4000));
  EXPECT_EQ(claude->minimumSizeHint().width(), 0);

  // Nothing it shows changed: the same widgets.
  QPointer<QLabel> before = p.root.findChild<QLabel*>("hookup-text-codex");
  p.act([](SettingsView& s) {
    s.forms[0].limits[0].text = "9";
    s.notify();
  });
  EXPECT_EQ(p.root.findChild<QLabel*>("hookup-text-codex"), before.data());
  // The other workspace, unsaved edits and all: drawn again.
  p.act([](SettingsView& s) {
    s.selected = 1;
    s.notify();
  });
  EXPECT_EQ(p.text("claude").toStdString(), "claude mcp add orvo -- 'C:\\tools\\orvo-agent' mcp --workspace 'say \"hi\"'");
  EXPECT_NE(p.text("codex").toStdString().find("\"--workspace\", \"say \\\"hi\\\"\"]"), std::string::npos);

  // Not found: the bare name in both, and the note last.
  Page missing({"w"}, "orvo-agent", false);
  EXPECT_EQ(missing.text("claude").toStdString(), "claude mcp add orvo -- orvo-agent mcp --workspace w");
  EXPECT_NE(missing.text("codex").toStdString().find("command = \"orvo-agent\"\n"), std::string::npos);
  EXPECT_EQ(missing.labels().back(), "未找到 orvo-agent");

  // No workspace: the one caption alone.
  Page none({});
  EXPECT_EQ(none.labels(), QStringList{"先选择一个工作区"});
  EXPECT_FALSE(none.root.findChild<QWidget*>("settings-button-copy-claude"));
}

TEST(HookupPage, CopyPutsExactlyTheShownTextOnTheClipboard) {
  Page p({"工作区"});
  for (const char* key : {"claude", "codex"}) {
    QApplication::clipboard()->clear();
    const std::uint64_t seq = p.v.status_seq;
    auto* b = p.root.findChild<QWidget*>(QString("settings-button-copy-") + key);
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.v.status_seq != seq; }, 2000));
    EXPECT_EQ(*p.v.status->text, "已复制");
    EXPECT_EQ(p.v.status->kind, 0);
    EXPECT_EQ(QApplication::clipboard()->text(), p.text(key));
    EXPECT_EQ(QApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
  }
  EXPECT_TRUE(QApplication::clipboard()->text().endsWith("\"approve\"\n"));
}

TEST(CopyButton, PutsItsOwnTextOnTheClipboard) {
  orvo::test::qt_app();
  auto view = SettingsView::create(theme::current_theme());
  std::unique_ptr<QWidget> b(copy_button(*view, "copy-x", "a 'b'\n", "X"));
  EXPECT_EQ(b->objectName(), "settings-button-copy-x");
  EXPECT_EQ(b->accessibleName(), "复制");
  EXPECT_EQ(b->accessibleDescription(), "X");
  b->show();
  QTest::mouseClick(b.get(), Qt::LeftButton);
  ASSERT_TRUE(view->status);
  EXPECT_EQ(*view->status->text, "已复制");
  EXPECT_EQ(view->status->kind, 0);
  EXPECT_EQ(QApplication::clipboard()->text(), "a 'b'\n");
  EXPECT_EQ(QApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
}

// The Codex block as the page shows it for a program found beside the
// desktop program, in a folder with a blank, starts the real tool server.
TEST(HookupEndToEnd, TheCodexBlockStartsTheToolServer) {
  Fixture f;
  const auto dir = orvo::test::fresh_dir("my tools");
  std::filesystem::create_symlink(orvo::test::build_file(ORVO_AGENT_BIN), dir / "orvo-agent");
  program_path_source() = [dir]() -> Result<std::filesystem::path> { return dir / "orvo"; };
  ASSERT_NO_FATAL_FAILURE(write_one_workspace("工作区 1"));
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  program_path_source() = [] { return platform::program_path(); };
  ASSERT_TRUE(f.view().agent_found);
  const std::string block = host::hookup_entries(f.view().agent_exe, f.view().forms.at(0).name)[1].text;

  const Json parsed = read_back(Json::array({Json::array({"true", block})}));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0][1], (dir / "orvo-agent").string());
  const Json env = orvo::test::agent_child_env();
  const Json setup{{"command", parsed[0][1]}, {"args", parsed[0][2]}, {"env", env}};
  const auto r = orvo::test::run({"node", orvo::test::source_file("app/tests/settings/hookup_tools.mjs")},
                                 {{"ORVO_HOOKUP", setup.dump()}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Json::parse(r.out), (Json{"mounts", "ls", "stat", "read", "write", "edit", "glob", "search", "grep",
                                      "mkdir", "cp", "mv", "rm", "share", "job"}));
}

// The Claude Code command, copied, starts the tool server: of the build
// itself (both programs in one folder) and of a copy `cmake --install` put
// in a prefix. The command line after "--" is run by the shell as the
// coding agent runs it, through the MCP client library.
TEST(HookupEndToEnd, TheCopiedCommandStartsTheBuildsOwnToolServer) {
  Fixture f;
  ASSERT_NO_FATAL_FAILURE(write_one_workspace("工作区 2"));

  const std::filesystem::path built = orvo::test::build_file(ORVO_PROGRAM);
  const std::filesystem::path prefix = orvo::test::fresh_dir("install prefix");
  const auto installed = orvo::test::run({ORVO_CMAKE, "--install", built.parent_path().parent_path().string(),
                                          "--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix / "bin" / "orvo"));

  const Json env = orvo::test::agent_child_env();
  for (const std::filesystem::path& program : {built, prefix / "bin" / "orvo"}) {
    SCOPED_TRACE(program.string());
    const AgentProgram agent = locate_agent(Result<std::filesystem::path>(program));
    ASSERT_TRUE(agent.found);
    EXPECT_EQ(agent.exe, (program.parent_path() / "orvo-agent").string());
    const std::string command = host::hookup_entries(agent.exe, "工作区 2")[0].text;
    const std::string head = "claude mcp add orvo -- ";
    ASSERT_TRUE(command.starts_with(head)) << command;
    const Json setup{{"command", "/bin/sh"}, {"args", {"-c", "exec " + command.substr(head.size())}}, {"env", env}};
    const auto r = orvo::test::run({"node", orvo::test::source_file("app/tests/settings/hookup_tools.mjs")},
                                   {{"ORVO_HOOKUP", setup.dump()}});
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.out << r.err;
    EXPECT_EQ(Json::parse(r.out).size(), 15u) << r.out;
  }
}

}  // namespace
}  // namespace orvo::settings
