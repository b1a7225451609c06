// The check against a release feed on loopback: manifest rules, signature,
// responses, redirects, limits and the command-line path.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "signing.h"
#include "support/test_env.h"
#include "support/update_feed.h"
#include "update/check.h"
#include "update/http.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "support/build_tree.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The answer for a copy that can replace itself. The tables below also use it to mean that the
// manifest was accepted.
const std::string kAllowed = "发现新版本 0.2.0，当前是 0.1.1。下载完成后重启即可换上。";

// The defaults describe an acceptable release, so each test changes just the field it is about.
// The size and digest belong to no real package: the check only reads the manifest and does not
// fetch the file.
struct Release {
  std::string version = "0.2.0";
  std::string notes = "修复了一些问题";
  std::string file = "orvo-0.2.0.tar.gz";
  std::string sha256 = sha256_hex_of("package");
  std::uint64_t size = 1048576;
};

// The signature is made last and from the same values, so a manifest built from a changed release
// is still correctly signed and can fail only by the rule under test. The order of insertion is
// kept, which the array form of the manifest depends on.
ordered_json manifest_json(const Release& r) {
  ordered_json m;
  m["version"] = r.version;
  m["notes"] = r.notes;
  m["file"] = r.file;
  m["sha256"] = r.sha256;
  m["size"] = r.size;
  m["signature"] = test::sign_release(signed_message(r.version, r.sha256, r.size, r.file, r.notes));
  return m;
}

ordered_json installer_json(const Release& r, const std::string& file = "orvo-0.2.0-setup.exe") {
  const std::string digest = sha256_hex_of("installer");
  ordered_json i;
  i["file"] = file;
  i["sha256"] = digest;
  i["size"] = 4096;
  // The version and notes are part of the signed text although the installer entry does not carry
  // them; they come from the surrounding manifest.
  i["signature"] = test::sign_release(signed_message(r.version, digest, 4096, file, r.notes));
  return i;
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// One feed server serves all tests of the suite, while its routes, the environment and the fake
// install are set up again for each test. The order within a test is to serve or route first, then
// point the feed variable at the path, then check.
class UpdateCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    feed_ = new test::UpdateFeed();
    // A proxy set in the caller's environment could take over requests meant for the loopback
    // feed.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                          "no_proxy", "NO_PROXY"}) {
      unsetenv(v);
    }
  }
  static void TearDownTestSuite() {
    delete feed_;
    feed_ = nullptr;
  }
  void SetUp() override {
    // Set for every test, because many of them point the variable at another path and leave it
    // there.
    setenv("TK_UPDATE_FEED", feed_->url("/linux/latest.json").c_str(), 1);
    setenv("TK_UPDATE_ALLOW_HTTP", "1", 1);
    feed_->clear_routes();
    install_ = test::fresh_dir("install") / "orvo";
    touch(install_ / "orvo");
    touch(install_ / kInstallMarker);
    use_program(install_ / "orvo");
  }
  void TearDown() override {
    testing::set_program_path({});
    testing::reset_install_target();
    testing::set_http_limits(std::nullopt);
    testing::set_check_timeout(std::nullopt);
  }
  static void use_program(const fs::path& p) {
    // The path is captured by value, since the function outlives this call.
    testing::set_program_path([p]() -> std::optional<fs::path> { return p; });
    // Forgets the earlier judgement of the install, so the next check looks at the new path.
    testing::reset_install_target();
  }
  // Replaces the manifest on disk, so one test can serve many bodies in turn from the same
  // address.
  static void serve(const std::string& body) {
    fs::create_directories(feed_->root() / "linux");
    std::ofstream(feed_->root() / "linux/latest.json", std::ios::binary | std::ios::trunc) << body;
  }
  static std::string message_of(const CheckOutcome& o) { return o.status.message; }

  static test::UpdateFeed* feed_;
  fs::path install_;
};

test::UpdateFeed* UpdateCheckTest::feed_ = nullptr;

TEST_F(UpdateCheckTest, FoundFromAMarkedInstall) {
  serve(manifest_json(Release{}).dump());
  const CheckOutcome o = check_for_update();
  EXPECT_EQ(o.status.state, UpdateState::Found);
  EXPECT_EQ(o.status.message, kAllowed);
  EXPECT_EQ(o.status.notes, "修复了一些问题");
  EXPECT_EQ(o.status.latest_version, "0.2.0");
  // The manifest gives a bare file name; the address is formed by putting it in place of
  // latest.json.
  EXPECT_EQ(o.status.download_url, feed_->url("/linux/orvo-0.2.0.tar.gz"));
  EXPECT_EQ(o.status.total, 1048576u);
  EXPECT_FALSE(o.status.error);
  ASSERT_TRUE(o.pending);
  // Compares the whole record, since the later download works from these values and not from the
  // displayed status.
  EXPECT_EQ(*o.pending, (PendingPackage{feed_->url("/linux/orvo-0.2.0.tar.gz"), sha256_hex_of("package"),
                                        "orvo-0.2.0.tar.gz", "0.2.0", 1048576}));
}

TEST_F(UpdateCheckTest, FoundFromTheBuildFolderGivesTheReason) {
  // The update is still reported as found, but the message gives the reason in place of the
  // promise to swap on restart.
  use_program(orvo::test::binary_dir() / "app" / "orvo");
  serve(manifest_json(Release{}).dump());
  const CheckOutcome o = check_for_update();
  EXPECT_EQ(o.status.state, UpdateState::Found);
  EXPECT_EQ(o.status.message, "发现新版本 0.2.0。" + std::string(kDevelopmentRun));
}

TEST_F(UpdateCheckTest, ManifestRules) {
  const std::string bad(kBadManifest);
  // Applies the change before signing, so the rows built this way test the field rules. Rows that
  // edit the finished JSON test the signature or the structure instead.
  auto with = [](auto change) {
    Release r;
    change(r);
    return manifest_json(r);
  };
  auto nested = [](int levels) {
    ordered_json m = manifest_json(Release{});
    ordered_json v = 1;
    // Each pass adds one array around the value. nested(3) runs twice and gives [[1]], which with
    // the manifest object makes three levels.
    for (int i = 1; i < levels; ++i) v = ordered_json::array({v});  // the manifest is level 1
    m["extra"] = v;
    return m.dump();
  };
  auto as_array = [](std::size_t n) {
    ordered_json m = manifest_json(Release{});
    ordered_json a = ordered_json::array();
    // Takes the six values in field order without their names, then adds null and a text. Cutting
    // to 5 loses the signature, 6 is exactly the required fields, and 7 adds a null in the place
    // of the installer.
    for (const auto& v : m) a.push_back(v);
    a.push_back(nullptr);
    a.push_back("x");
    a.erase(a.begin() + static_cast<long>(n), a.end());
    return a.dump();
  };
  const std::string good = manifest_json(Release{}).dump();
  std::string twice = good;
  // Inserted right after the opening brace, in front of the real version. The signed fields stay
  // intact, so only the repetition can make the manifest fail.
  twice.insert(1, "\"version\":\"0.3.0\",");
  // Limits are tested on both sides: 800 MiB is 800 * 1024 * 1024 = 838,860,800 bytes and passes,
  // one byte more does not. The notes are counted in characters: 8000 times 更 is 24,000 bytes in
  // UTF-8 and still accepted.
  struct Row {
    std::string name, body, want;
  } rows[] = {
      {"upper-case digest", with([](Release& r) { r.sha256 = sha256_hex_of("package");
                                                  // Upper-cased before signing, so the signature
                                                  // covers this very spelling and the digest format is
                                                  // what gets refused.
                                                  for (auto& c : r.sha256) c = static_cast<char>(toupper(c)); }).dump(), bad},
      {"size 0", with([](Release& r) { r.size = 0; }).dump(), bad},
      {"size over 800 MiB", with([](Release& r) { r.size = 838'860'801; }).dump(), bad},
      {"size 800 MiB", with([](Release& r) { r.size = 838'860'800; }).dump(), kAllowed},
      {"two leading dots", with([](Release& r) { r.file = "..orvo.tar.gz"; }).dump(), bad},
      {"upper-case ZIP", with([](Release& r) { r.file = "orvo.ZIP"; }).dump(), bad},
      {"notes of 8000", with([](Release& r) { r.notes.clear(); for (int i = 0; i < 8000; ++i) r.notes += "更"; }).dump(), kAllowed},
      {"notes of 8001", with([](Release& r) { r.notes.clear(); for (int i = 0; i < 8001; ++i) r.notes += "更"; }).dump(), bad},
      {"blank version", with([](Release& r) { r.version = "  "; }).dump(), bad},
      {"byte-order mark", "\xEF\xBB\xBF" + good, bad},
      {"empty body", "", bad},
      {"version twice", twice, bad},
      {"unknown nested key", [&] { auto m = manifest_json(Release{}); m["x"] = {{"a", {1, 2, {{"b", nullptr}}}}}; return m.dump(); }(), kAllowed},
      {"127 levels", nested(127), kAllowed},
      {"128 levels", nested(128), bad},
      {"array of 5", as_array(5), bad},
      {"array of 6", as_array(6), kAllowed},
      {"array of 7", as_array(7), kAllowed},
      {"trailing characters", good + " x", bad},
      {"trailing white space", good + " \n", kAllowed},
      {"installer null", [&] { auto m = manifest_json(Release{}); m["installer"] = nullptr; return m.dump(); }(), kAllowed},
      {"installer object", [&] { auto m = manifest_json(Release{}); m["installer"] = installer_json(Release{}); return m.dump(); }(), kAllowed},
      {"installer array", [&] {
         auto m = manifest_json(Release{});
         ordered_json a = ordered_json::array();
         const ordered_json entry = installer_json(Release{});
         // The positional form of the installer entry: file, digest, size and signature, in the
         // order they were inserted.
         for (const auto& v : entry) a.push_back(v);
         m["installer"] = a;
         return m.dump();
       }(), kAllowed},
      {"installer without signature", [&] {
         auto m = manifest_json(Release{});
         auto i = installer_json(Release{});
         i.erase("signature");
         m["installer"] = i;
         return m.dump();
       }(), bad},
      {"size as text", [&] { auto m = manifest_json(Release{}); m["size"] = "1048576"; return m.dump(); }(), bad},
      {"tampered notes", [&] { auto m = manifest_json(Release{}); m["notes"] = "修复了一些问题\n"; return m.dump(); }(),
       std::string(kSignatureMismatch)},
      {"bad signature text", [&] { auto m = manifest_json(Release{}); m["signature"] = "abc"; return m.dump(); }(),
       std::string(kSignatureInvalid)},
      {"unreadable version", with([](Release& r) { r.version = "latest"; }).dump(), std::string(kBadVersion) + "latest"},
      {"up to date", with([](Release& r) { r.version = "0.1.1"; }).dump(), "已经是最新版本（0.1.1）。"},
  };
  for (const auto& r : rows) {
    serve(r.body);
    const CheckOutcome o = check_for_update();
    EXPECT_EQ(o.status.message, r.want) << r.name;
    // Only two of the expected texts stand for success; every other row must end in the failed
    // state with the same text as its error.
    const bool failed = r.want != kAllowed && r.want != "已经是最新版本（0.1.1）。";
    EXPECT_EQ(o.status.state == UpdateState::Failed, failed) << r.name;
    if (failed) {
      EXPECT_EQ(o.status.error, r.want) << r.name;
    }
  }
}

TEST_F(UpdateCheckTest, InstallerManagedCopyTakesTheInstaller) {
  // The install marker from the setup is still there, so this also shows that the uninstaller
  // decides when both files are present.
  touch(install_ / kUninstaller);
  // Called again although the path is the same, because the kind of install must be judged anew
  // after the uninstaller appeared.
  use_program(install_ / "orvo");
  auto m = manifest_json(Release{});
  m["installer"] = installer_json(Release{});
  serve(m.dump());
  CheckOutcome o = check_for_update();
  EXPECT_EQ(o.status.message, "发现新版本 0.2.0。下载后运行安装器，原安装位置会保留。");
  EXPECT_EQ(o.status.download_url, feed_->url("/linux/orvo-0.2.0-setup.exe"));
  // The size of the installer, not the 1,048,576 bytes of the package in the same manifest.
  EXPECT_EQ(o.status.total, 4096u);
  ASSERT_TRUE(o.pending);
  EXPECT_EQ(o.pending->version, "0.2.0");

  // The last row gives the installer the signature of the package. It is a genuine signature, but
  // over another file name, digest and size, so it must not be accepted for this entry.
  struct Row {
    const char* name;
    std::function<void(ordered_json&)> change;
    std::string want;
  } rows[] = {
      {"absent", [](ordered_json& j) { j.erase("installer"); }, "更新清单缺少 Windows 安装器，请从下载页获取新版。"},
      {"not a setup name", [](ordered_json& j) { j["installer"] = installer_json(Release{}, "orvo.exe"); },
       "Windows 安装器信息格式不对"},
      {"signed for other notes", [](ordered_json& j) { j["installer"]["signature"] = j["signature"]; },
       std::string(kSignatureMismatch)},
  };
  for (const auto& r : rows) {
    // Each row changes its own copy, so the valid manifest stays the starting point for the next.
    auto j = m;
    r.change(j);
    serve(j.dump());
    o = check_for_update();
    EXPECT_EQ(o.status.state, UpdateState::Failed) << r.name;
    EXPECT_EQ(o.status.message, r.want) << r.name;
  }
}

TEST_F(UpdateCheckTest, FeedResponsesAndRedirects) {
  serve(manifest_json(Release{}).dump());
  const std::string port = std::to_string(feed_->port());
  const std::string manifest = "/linux/latest.json";
  // Builds a chain in which each hop points to the one below and hop 1 to the manifest. Starting
  // at hop 5 therefore takes five redirects, the most that are followed, and starting at hop 6
  // takes one too many.
  for (int i = 1; i <= 6; ++i) {
    const std::string next = i == 1 ? manifest : "/hop" + std::to_string(i - 1) + "/latest.json";
    feed_->route("/hop" + std::to_string(i) + "/latest.json", {{"redirect", feed_->url(next)}});
  }
  struct Row {
    const char* name;
    std::string path;
    nlohmann::json answer;  // null: no special answer
    std::string want;
  } rows[] = {
      {"not published", "/none/latest.json", nullptr, "还没有发布可自动更新的版本。当前是 0.1.1。"},
      {"server error", "/e/latest.json", {{"status", 500}}, "更新服务器返回 500"},
      {"no content", "/n/latest.json", {{"status", 204}}, "更新服务器返回 204"},
      {"1,000,000 bytes", "/big/latest.json", {{"size", 1'000'000}}, std::string(kBadManifest)},
      {"1,000,001 bytes", "/big/latest.json", {{"size", 1'000'001}}, "更新信息太大"},
      {"to localhost", "/r/latest.json", {{"redirect", "http://localhost:" + port + manifest}}, kAllowed},
      {"to another loopback host", "/r/latest.json", {{"redirect", "http://127.0.0.2:" + port + manifest}},
       std::string(kNeedsHttps)},
      {"to plain http elsewhere", "/r/latest.json", {{"redirect", "http://example.com" + manifest}},
       std::string(kNeedsHttps)},
      {"to https with user info", "/r/latest.json", {{"redirect", "https://user@example.com" + manifest}},
       std::string(kNoUserInfo)},
      {"five hops", "/hop5/latest.json", nullptr, kAllowed},
      {"six hops", "/hop6/latest.json", nullptr, std::string(kNetworkDown)},
  };
  for (const auto& r : rows) {
    // Rows without an answer rely on the hop routes set above, or on a path that the feed does not
    // know.
    if (!r.answer.is_null()) feed_->route(r.path, r.answer);
    setenv("TK_UPDATE_FEED", feed_->url(r.path).c_str(), 1);
    const CheckOutcome o = check_for_update();
    EXPECT_EQ(o.status.message, r.want) << r.name;
  }
}

// "127.0.0.1:" before an "@" is a user name: the feed, a redirect or the
// package address would reach the host after it. That host here is a
// second loopback listener, which must see no connection at all.
TEST_F(UpdateCheckTest, UserInfoNeverReachesAnotherHost) {
  // Non-blocking, so the accept at the end returns at once when nobody has connected instead of
  // hanging the test.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // From here on the system completes incoming connections by itself and queues them, so even a
  // brief one would still be found by the accept at the end.
  ASSERT_EQ(::listen(other, 8), 0);
  socklen_t len = sizeof at;
  // The port was left at 0 for the system to choose, so the real number has to be read back before
  // the addresses are built.
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::string elsewhere = "127.0.0.2:" + std::to_string(ntohs(at.sin_port));

  serve(manifest_json(Release{}).dump());
  // Covers the case where the first address is acceptable and only the redirect carries the user
  // name.
  feed_->route("/r/latest.json", {{"redirect", "http://127.0.0.1:@" + elsewhere + "/linux/latest.json"}});
  for (const std::string& feed :
       {"http://127.0.0.1:@" + elsewhere + "/linux/latest.json", "http://localhost:@" + elsewhere + "/latest.json",
        feed_->url("/r/latest.json")}) {
    setenv("TK_UPDATE_FEED", feed.c_str(), 1);
    EXPECT_EQ(check_for_update().status.message, kNeedsHttps) << feed;
  }
  // The package address follows the manifest's: the same rule holds there.
  setenv("TK_UPDATE_FEED", ("http://127.0.0.1:@" + elsewhere + "/linux/latest.json").c_str(), 1);
  EXPECT_FALSE(is_allowed_url(*package_url(std::getenv("TK_UPDATE_FEED"), "orvo-0.2.0.tar.gz", PackageKind::Package)));
  EXPECT_LT(::accept(other, nullptr, nullptr), 0);
  // This error means the queue was empty; any other failure of accept would prove nothing about
  // connections.
  EXPECT_EQ(errno, EAGAIN) << "the other host got a connection";
  ::close(other);
}

TEST_F(UpdateCheckTest, StalledAndClosedEndWithinTheLimit) {
  // Short limits keep the test quick. The feed stalls for 30 s, so finishing within 5 s is
  // possible only if the limits are what ended the request.
  testing::set_http_limits(HttpLimits{std::chrono::milliseconds(1000), std::chrono::seconds(1)});
  testing::set_check_timeout(std::chrono::milliseconds(1500));
  feed_->route("/stall/latest.json", {{"stall", 30}});
  // Nothing listens on this port, so the connection is refused at once. It must give the same
  // message as the stalled one.
  const int closed = test::refused_port();
  for (const std::string& address :
       {feed_->url("/stall/latest.json"), "http://127.0.0.1:" + std::to_string(closed) + "/latest.json"}) {
    setenv("TK_UPDATE_FEED", address.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    const CheckOutcome o = check_for_update();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << address;
    EXPECT_EQ(o.status.state, UpdateState::Failed);
    EXPECT_EQ(o.status.message, kNetworkDown) << address;
  }
}

// Once the answer's headers are in, a connection that breaks is a body that
// could not be read, not a network that is down.
TEST_F(UpdateCheckTest, BodyCutAfterTheHeadersIsUnreadable) {
  serve(manifest_json(Release{}).dump());
  // Zero bytes matters as its own case: an answer that ended right after its headers must not be
  // taken for an empty manifest.
  for (int sent : {0, 10}) {
    feed_->route("/cut/latest.json", {{"file", "linux/latest.json"}, {"stall_after", sent}, {"stall", 0}});
    setenv("TK_UPDATE_FEED", feed_->url("/cut/latest.json").c_str(), 1);
    const CheckOutcome o = check_for_update();
    EXPECT_EQ(o.status.state, UpdateState::Failed);
    EXPECT_EQ(o.status.message, "读取更新信息失败") << sent << " bytes sent";
  }
}

// Runs the command-line check with standard output and error in files.
struct CommandRun {
  int code;
  std::string out, err;
};
// Redirects the descriptors of the test process itself and puts them back afterwards, because the
// command runs in this process and not as a child.
CommandRun run_command() {
  const fs::path dir = test::fresh_dir("cli");
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Text already buffered by the test framework must go out before the switch, or it would land in
  // the captured output.
  std::fflush(stdout);
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ::dup2(out, 1);
  ::dup2(err, 2);
  const int code = run_update_check_command();
  // The reverse of the flush above: what the command printed must reach the file while descriptor
  // 1 still points to it.
  std::fflush(stdout);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {out, err, saved_out, saved_err}) ::close(fd);
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {code, slurp(dir / "out"), slurp(dir / "err")};
}

TEST_F(UpdateCheckTest, CommandLineLineAndExitCode) {
  const fs::path cache = test::fresh_dir("xdg-cache");
  // Moves the data folder into a fresh place, so the log checked below holds only lines written by
  // this test.
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  serve(manifest_json(Release{}).dump());
  auto found = run_command();
  EXPECT_EQ(found.code, 0);
  EXPECT_EQ(found.out, kAllowed + "\n");
  EXPECT_EQ(found.err, "");

  feed_->route("/e/latest.json", {{"status", 500}});
  setenv("TK_UPDATE_FEED", feed_->url("/e/latest.json").c_str(), 1);
  auto failed = run_command();
  EXPECT_EQ(failed.code, 1);
  // The line once: not echoed on standard error as well.
  EXPECT_EQ(failed.out, "更新服务器返回 500\n");
  EXPECT_EQ(failed.err, "");
  std::ifstream log(cache / "tavik" / "update.log");
  // The log is compared as a whole, so it also shows that the successful run before wrote nothing
  // to it and that the line carries no time.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "更新服务器返回 500\n");
  // The mask leaves just the read, write and execute bits in the comparison.
  EXPECT_EQ(fs::status(cache / "tavik" / "update.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(cache / "tavik").permissions() & fs::perms::all, fs::perms::owner_all);

  // No usable data folder: the line is still printed.
  touch(cache / "file");
  // The cache path is now a plain file, so no folder can be created beneath it and the log cannot
  // be written.
  setenv("XDG_CACHE_HOME", (cache / "file").c_str(), 1);
  auto no_folder = run_command();
  EXPECT_EQ(no_folder.code, 1);
  EXPECT_EQ(no_folder.out, "更新服务器返回 500\n");
  EXPECT_EQ(no_folder.err, "");
  // The variable belongs to the process and would otherwise outlast this test.
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace orvo::update
