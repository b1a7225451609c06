// The real program: "update-check" as argument 1 runs the check alone (one
// line, an exit code, no window and no database); anything else starts the
// window, which keeps running until stopped.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "update/signing.h"
#include "support/process.h"
#include "support/test_env.h"
#include "support/update_feed.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Env = std::map<std::string, std::optional<std::string>>;

// The signature is made over the same version, digest, size, file name and notes that go into the
// fields, so a value changed here must change in both places or the signature no longer fits the
// manifest. The tests serve no package beside it: the check needs the manifest alone.
nlohmann::ordered_json manifest(const std::string& version) {
  const std::string digest = update::sha256_hex_of("package");
  const std::string file = "orvo-" + version + ".tar.gz";
  nlohmann::ordered_json m;
  m["version"] = version;
  m["notes"] = "说明";
  m["file"] = file;
  m["sha256"] = digest;
  m["size"] = 1024;
  m["signature"] = sign_release(update::signed_message(version, digest, 1024, file, "说明"));
  return m;
}

// Built anew for each run, so a file left by one case cannot fail untouched() in the next.
struct Folders {
  fs::path home = fresh_dir("home"), config = fresh_dir("config"), data = fresh_dir("data"),
           cache = fresh_dir("cache");
  // A nullopt entry stands for a variable that is unset, not one set to an empty text.
  Env env(const std::string& feed) const {
    // No display: a program that started Qt here would fail.
    return {{"HOME", home.string()},       {"XDG_CONFIG_HOME", config.string()},
            {"XDG_DATA_HOME", data.string()}, {"XDG_CACHE_HOME", cache.string()},
            {"TK_UPDATE_FEED", feed},      {"TK_UPDATE_ALLOW_HTTP", "1"},
            {"DISPLAY", std::nullopt},     {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", "xcb"}};
  }
  // Ask only once the program has ended. The data folder is searched at every depth, so the
  // database is found wherever below it the program creates it.
  bool untouched() const {
    for (auto& e : fs::recursive_directory_iterator(data)) {
      if (e.path().filename() == "metadata.sqlite") return false;
    }
    return !fs::exists(config / "tavik" / "vemo-shell.json");
  }
};

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1 and "a"
// gives 0.
std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(Program, UpdateCheckPrintsOneLineAndExits) {
  UpdateFeed feed;
  fs::create_directories(feed.root() / "new");
  fs::create_directories(feed.root() / "same");
  std::ofstream(feed.root() / "new/latest.json") << manifest("0.2.0").dump();
  // Taken from the program's own constant, so this case follows a version change. The 0.2.0 above
  // must stay newer than that constant for the other feed to announce an update.
  std::ofstream(feed.root() / "same/latest.json") << manifest(std::string(update::kRunningVersion)).dump();
  const std::string closed = "http://127.0.0.1:" + std::to_string(refused_port()) + "/linux/latest.json";

  struct Case {
    std::vector<std::string> args;
    std::string feed;
    int code;
    std::string starts_with;
  };
  // The second case shows that arguments after the first do not alter the check.
  const Case cases[] = {
      {{"update-check"}, feed.url("/new/latest.json"), 0, "发现新版本 0.2.0"},
      {{"update-check", "--verbose", "x"}, feed.url("/new/latest.json"), 0, "发现新版本 0.2.0"},
      {{"update-check"}, feed.url("/same/latest.json"), 0, "已经是最新版本"},
      {{"update-check"}, closed, 1, ""},
  };
  for (const auto& c : cases) {
    Folders f;
    std::vector<std::string> argv{test::build_file(ORVO_TEST_KEYED_PROGRAM)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv, f.env(c.feed));
    SCOPED_TRACE(c.feed + " " + r.out + r.err);
    EXPECT_EQ(r.exit_code, c.code);
    // Holds for the refused connection too: a failed check also reports on standard output.
    EXPECT_EQ(lines(r.out), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
    // match further in gives npos, not 0.
    EXPECT_EQ(r.out.rfind(c.starts_with, 0), 0u);
    EXPECT_TRUE(f.untouched());
  }
  // The program as built for release has no test key: the check fails, in
  // one line, with 1.
  Folders f;
  // The same feed gave 0 with the keyed program, so the different result comes from the program
  // and not from the manifest.
  auto r = run({test::build_file(ORVO_PROGRAM), "update-check"}, f.env(feed.url("/new/latest.json")));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines(r.out), 1u);
  EXPECT_TRUE(f.untouched());
}

TEST(Program, WithoutADisplayOneLineAndExitOne) {
  UpdateFeed feed;
  // No platform asked for, or one that needs the display that is missing.
  for (const std::optional<std::string> platform : {std::optional<std::string>(), std::optional<std::string>("xcb"),
                                                    std::optional<std::string>("wayland;xcb")}) {
    Folders f;
    Env env = f.env(feed.url("/none/latest.json"));
    // Replaces the "xcb" that env() sets; nullopt leaves the choice of platform to Qt.
    env["QT_QPA_PLATFORM"] = platform;
    auto r = run({test::build_file(ORVO_PROGRAM)}, env);
    SCOPED_TRACE(platform.value_or("(unset)") + ": " + r.err);
    EXPECT_EQ(r.exit_code, 1);
    // Unlike the check's line, this one goes to standard error, and standard output stays empty.
    EXPECT_EQ(lines(r.err), 1u);
    EXPECT_EQ(r.err.rfind("Unable to open Orvo: no display", 0), 0u);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(f.untouched());
  }
}

TEST(Program, AnythingElseStartsTheWindow) {
  UpdateFeed feed;
  // Near misses of the argument: another case, a trailing space, second place, and none at all.
  // The match is exact and looks at the first argument only.
  const std::vector<std::vector<std::string>> cases = {
      {"Update-check"}, {"update-check "}, {"x", "update-check"}, {}};
  for (const auto& args : cases) {
    Folders f;
    Env env = f.env(feed.url("/none/latest.json"));
    // Lets the window open although env() removes both display variables.
    env["QT_QPA_PLATFORM"] = "offscreen";
    std::vector<std::string> argv{test::build_file(ORVO_PROGRAM)};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path log = fresh_dir("log") / "out.txt";
    Child child(argv, log.string(), env);
    std::this_thread::sleep_for(1500ms);
    // An expectation and not an assertion, so that a failure still reaches stop() and the
    // remaining cases.
    EXPECT_TRUE(child.running()) << (args.empty() ? "" : args[0]);
    child.stop();
  }
}

}  // namespace
}  // namespace orvo::test
