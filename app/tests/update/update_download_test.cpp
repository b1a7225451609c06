// The download body against a feed on loopback: every way an answer can
// differ from the signed manifest, what is left in the updates folder, the
// log, and the shared record's states (ready, failed, cancelled, dropped).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "packages.h"
#include "support/test_env.h"
#include "support/update_feed.h"
#include "update/download.h"
#include "update/http.h"
#include "update/install.h"
#include "update/shared.h"
#include "update/signature.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Held as a std::string so it fits both the JSON package recipes and the path joins. An empty file
// of this name sits in the test install and in good.tar.gz; unmarked.tar.gz lacks it, which is
// what makes the "staging fails" row fail.
const std::string kMarker(kInstallMarker);
// ServerAnswers also uses this text as a switch: a row expecting it must end in Ready, and a row
// with another message must end in Failed.
const std::string kReadyText = "新版本已经下载好了，重启后就会换上。";

// A file that cannot be opened reads as an empty string, so taking the log's size before the log
// exists gives 0.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An ofstream does not create folders, so the parents are made first. The temporary stream closes
// at the end of its statement, so the bytes can be read back as soon as this returns.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A line counts once its newline is there; a tail without one is dropped. For example "a\nb\nc"
// gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    out.push_back(text.substr(start, at - start));
  }
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Proxy settings inherited from the shell could send the loopback requests elsewhere, so they
    // are cleared before the first download.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                          "no_proxy", "NO_PROXY"}) {
      unsetenv(v);
    }
    setenv("TK_UPDATE_ALLOW_HTTP", "1", 1);
    feed_ = new test::UpdateFeed();
    const json program = {{"name", "orvo"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}};
    // Random bytes hardly compress, so the archive stays close to 300,000 bytes. The routes that
    // stop after 70,000 bytes need a body clearly longer than that.
    const json filler = {{"name", "lib/data.bin"}, {"random", 300'000}};
    test::make_packages({
        {{{"format", "tar.gz"}, {"entries", {program, {{"name", kMarker}, {"data", ""}}, filler}}},
         feed_->root() / "good.tar.gz"},
        {{{"format", "tar.gz"}, {"entries", {program, filler}}}, feed_->root() / "unmarked.tar.gz"},
    });
    write(feed_->root() / "setup.exe", "MZ" + std::string(100'000, 'i'));
  }
  static void TearDownTestSuite() {
    delete feed_;
    feed_ = nullptr;
  }
  // The shared record and the feed's routes outlive a single test, so both are reset here. Each
  // test then gets its own install folder holding an old program and the marker.
  void SetUp() override {
    testing::reset_shared();
    feed_->clear_routes();
    auto dir = update_dir();
    ASSERT_TRUE(dir) << dir.error();
    updates_ = *dir;
    log_ = updates_.parent_path() / "update.log";
    install_ = test::fresh_dir("install") / "orvo";
    write(install_ / "orvo", "old");
    write(install_ / kMarker, "");
    // Makes the updater take the temporary install for the running copy; ServerAnswers later
    // expects install_ as the staged destination.
    testing::set_program_path([p = install_ / "orvo"]() -> std::optional<fs::path> { return p; });
  }
  // gtest runs this even when an ASSERT ended the test early, so a replaced program path or HTTP
  // limit does not reach the next test.
  void TearDown() override {
    testing::set_program_path({});
    testing::set_http_limits(std::nullopt);
    testing::reset_shared();
  }

  // The package as the manifest describes it, served at `path`.
  static PendingPackage pending(const std::string& served, const std::string& path,
                                const std::string& file = "orvo-0.2.0.tar.gz") {
    // Digest and size come from the real bytes on disk, so the result matches what is served until
    // a test changes a field or the route alters the answer.
    const std::string bytes = read(feed_->root() / served);
    return {feed_->url(path), sha256_hex_of(bytes), file, "0.2.0", bytes.size()};
  }

  // What the update page's starter does before the thread starts.
  static DownloadJob start(const PendingPackage& p) {
    // The generation is a placeholder until the lock is held. Raising the record's counter and
    // copying it into the job in one locked step ties the job to the state written beside it.
    DownloadJob job{p, 0};
    with_shared([&](UpdateShared& s) {
      job.generation = ++s.generation;
      s.staged.reset();
      s.pending = p;
      s.status.state = UpdateState::Downloading;
      s.status.message = "正在下载更新…";
      s.status.error.reset();
      s.status.downloaded = 0;
      s.status.total = p.size;
    });
    // The flag is shared by the whole process and the cancel tests set it. It must be cleared
    // before the worker starts, since clearing it later could wipe out a cancel request.
    download_cancel_flag().store(false);
    return job;
  }

  // Copies the record under its lock, so a test can compare several fields of one moment while a
  // worker is still writing.
  static UpdateShared shared() {
    UpdateShared copy;
    with_shared([&](UpdateShared& s) { copy = s; });
    return copy;
  }

  // The update log's lines written since `from` bytes.
  std::vector<std::string> log_since(std::size_t from) const {
    // The log is not cleared between tests or rows, so callers note its size before the action and
    // compare what was added. A log that has not grown gives no lines.
    const std::string text = read(log_);
    return lines_of(text.size() > from ? text.substr(from) : "");
  }

  // Polls every 5 ms and gives up after 60 seconds, so a download that makes no progress turns
  // into a failed assertion and not an endless wait.
  static bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  static test::UpdateFeed* feed_;
  fs::path updates_, log_, install_;
};

test::UpdateFeed* DownloadTest::feed_ = nullptr;

TEST_F(DownloadTest, ServerAnswers) {
  // What becomes of the package.bin that stood there before the download: still the earlier bytes,
  // removed once staging has run, or replaced by the new download.
  enum class Left { Untouched, Gone, New };
  struct Row {
    const char* name;
    json route;  // served at /r<i>
    std::string message;
    Left package_bin = Left::Untouched;
    // Alters the manifest entry after it was built for good.tar.gz. Left empty, the entry is
    // correct and any failure comes from the server's answer.
    std::function<void(PendingPackage&)> change = {};
  };
  const std::string mismatch(kDownloadMismatch);
  // Used for its size in the length rows; its address is not requested. A declared length of size
  // + 7 must fail, while a missing length or one written with a plus must not stop a correct body.
  const auto good = pending("good.tar.gz", "/");
  const std::vector<Row> rows = {
      {"ready", {{"file", "good.tar.gz"}}, kReadyText, Left::Gone},
      {"address not allowed", {{"file", "good.tar.gz"}}, "更新地址必须是 https", Left::Untouched,
       [](PendingPackage& p) { p.url = "ftp" + p.url.substr(4); }},
      {"404", {{"status", 404}}, "服务器上找不到这个安装包"},
      {"500", {{"status", 500}}, "更新服务器返回 500"},
      {"204", {{"status", 204}}, "更新服务器返回 204"},
      {"206", {{"file", "good.tar.gz"}, {"status", 206}}, "更新服务器返回 206"},
      {"length differs", {{"file", "good.tar.gz"}, {"length", std::to_string(good.size + 7)}}, mismatch},
      {"no length", {{"file", "good.tar.gz"}, {"length", "none"}}, kReadyText, Left::Gone},
      {"length with a plus", {{"file", "good.tar.gz"}, {"length", "+" + std::to_string(good.size)}}, kReadyText,
       Left::Gone},
      {"one byte more", {{"file", "good.tar.gz"}, {"length", "none"}, {"extra", 1}}, mismatch},
      {"one byte less", {{"file", "good.tar.gz"}, {"length", "none"}, {"cut", 1}}, mismatch},
      {"digest in upper case", {{"file", "good.tar.gz"}}, mismatch, Left::Untouched,
       [](PendingPackage& p) {
         // The digest is compared with case, so the same hex in capitals is a mismatch. The cast
         // to unsigned char is needed because toupper is undefined for negative char values.
         for (char& c : p.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      // The connection closes after part of the body.
      {"read error in the middle", {{"file", "good.tar.gz"}, {"stall_after", 70'000}, {"stall", 0}}, "下载中断"},
      // Staging refuses an installer on this copy and leaves the new file.
      {"replaced by the rename", {{"file", "setup.exe"}}, "当前不是 Windows 安装版，不能运行安装器更新", Left::New,
       [](PendingPackage& p) {
         // Digest and size are recomputed for the installer so that verification passes and the
         // refusal comes from staging. By then the rename has happened, which is why package.bin
         // holds the new bytes.
         const std::string bytes = read(feed_->root() / "setup.exe");
         p.file = "orvo-0.2.0-setup.exe";
         p.sha256 = sha256_hex_of(bytes);
         p.size = bytes.size();
       }},
      {"staging fails", {{"file", "unmarked.tar.gz"}}, "安装包里没有找到程序", Left::Gone,
       [](PendingPackage& p) {
         // As the archive without the marker verifies correctly, the failure comes from staging,
         // and package.bin is gone afterwards.
         const std::string bytes = read(feed_->root() / "unmarked.tar.gz");
         p.sha256 = sha256_hex_of(bytes);
         p.size = bytes.size();
       }},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // Rows share one test body, so SetUp does not run between them; without this a staged update
    // from a ready row would still be there in the next.
    testing::reset_shared();
    const std::string path = "/r" + std::to_string(i);
    feed_->route(path, row.route);
    PendingPackage p = pending("good.tar.gz", path);
    if (row.change) row.change(p);
    // Known old content lets the row tell an untouched file from a replaced one. It is written
    // again for each row because ready rows remove it.
    write(updates_ / "package.bin", "earlier");
    const std::size_t log_at = read(log_).size();

    // Called on the test's own thread, so the record, the folder and the log are final when it
    // returns.
    download_and_verify(start(p));

    const UpdateShared s = shared();
    const bool ready = row.message == kReadyText;
    EXPECT_EQ(s.status.state, ready ? UpdateState::Ready : UpdateState::Failed);
    EXPECT_EQ(s.status.message, row.message);
    EXPECT_EQ(s.status.error, ready ? std::nullopt : std::optional(row.message));
    EXPECT_EQ(s.staged.has_value(), ready);
    EXPECT_EQ(s.pending, p);  // the same download can start again
    EXPECT_FALSE(fs::exists(updates_ / "download.partial"));
    switch (row.package_bin) {
      case Left::Untouched:
        EXPECT_EQ(read(updates_ / "package.bin"), "earlier");
        break;
      case Left::Gone:
        EXPECT_FALSE(fs::exists(updates_ / "package.bin"));
        break;
      case Left::New:
        EXPECT_EQ(sha256_hex_of(read(updates_ / "package.bin")), p.sha256);
        break;
    }
    // Each outcome writes exactly one log line: the verified text on success, otherwise the same
    // message the user sees.
    EXPECT_EQ(log_since(log_at), std::vector<std::string>{ready ? std::string(kDownloadVerified) : row.message});
    if (ready) {
      EXPECT_EQ(s.status.downloaded, p.size);
      EXPECT_EQ(s.staged->source, updates_ / "staging");
      EXPECT_EQ(s.staged->destination, install_);
      EXPECT_TRUE(fs::exists(updates_ / "staging/orvo"));
    }
    if (std::string(row.name) == "one byte more") {
      // With no length header the extra byte shows up only while the body is read. The progress
      // count must still not pass the manifest's size.
      EXPECT_LE(s.status.downloaded, p.size);
    }
  }
}

TEST_F(DownloadTest, InstallerOnAManagedCopy) {
  const fs::path managed = test::fresh_dir("managed") / "orvo";
  write(managed / "orvo", "old");
  // The uninstaller beside the program is what makes this copy accept an installer. The install
  // from SetUp has the marker but no uninstaller, and there the same setup.exe is refused.
  write(managed / std::string(kUninstaller), "x");
  testing::set_program_path([p = managed / "orvo"]() -> std::optional<fs::path> { return p; });
  feed_->route("/setup", {{"file", "setup.exe"}});
  PendingPackage p = pending("setup.exe", "/setup", "orvo-0.2.0-setup.exe");
  download_and_verify(start(p));
  const UpdateShared s = shared();
  EXPECT_EQ(s.status.state, UpdateState::Ready);
  EXPECT_EQ(s.status.message, "新版安装器已校验，点击运行安装器继续。");
  ASSERT_TRUE(s.staged);
  EXPECT_EQ(s.staged->kind, "installer");
  // On success the verified package ends up under the manifest's file name, so package.bin must no
  // longer exist.
  EXPECT_EQ(s.staged->source, updates_ / "orvo-0.2.0-setup.exe");
  EXPECT_EQ(sha256_hex_of(read(updates_ / "orvo-0.2.0-setup.exe")), p.sha256);
  EXPECT_FALSE(fs::exists(updates_ / "package.bin"));
}

TEST_F(DownloadTest, NoDataFolder) {
  // A plain file stands where the cache folder should be. No folder can be created below a file,
  // whatever rights the test runs with.
  const fs::path blocker = test::fresh_dir("cache") / "file";
  write(blocker, "");
  // Copied into a string because the pointer from getenv may no longer be valid after the setenv
  // below.
  const std::string saved = std::getenv("XDG_CACHE_HOME");
  setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
  download_and_verify(start(pending("good.tar.gz", "/good.tar.gz")));
  // Restored before the assertions, so a failing one cannot leave later tests with the broken
  // cache path.
  setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  const UpdateShared s = shared();
  EXPECT_EQ(s.status.state, UpdateState::Failed);
  EXPECT_EQ(s.status.message, "找不到用户目录");
}

TEST_F(DownloadTest, CancelWhileStreaming) {
  feed_->route("/slow", {{"file", "good.tar.gz"}, {"pace", 0.05}});
  const PendingPackage p = pending("good.tar.gz", "/slow");
  write(updates_ / "package.bin", "earlier");
  const std::size_t log_at = read(log_).size();
  std::thread worker(download_and_verify, start(p));
  // Waits for the first counted bytes, so the cancel lands inside the body and not before the
  // transfer has begun.
  ASSERT_TRUE(wait_for([] { return shared().status.downloaded > 0; }));
  EXPECT_EQ(shared().status.message.rfind("正在下载 ", 0), 0u);
  download_cancel_flag().store(true);
  worker.join();

  const UpdateShared s = shared();
  // A cancel is not a failure: the state goes back to Found, the count to zero, and no error or
  // log line is written. The pending package stays, so the download can be started again.
  EXPECT_EQ(s.status.state, UpdateState::Found);
  EXPECT_EQ(s.status.message, "发现新版本 0.2.0。下载已取消。");
  EXPECT_EQ(s.status.downloaded, 0u);
  EXPECT_FALSE(s.status.error);
  EXPECT_EQ(s.pending, p);
  EXPECT_FALSE(fs::exists(updates_ / "download.partial"));
  EXPECT_EQ(read(updates_ / "package.bin"), "earlier");
  EXPECT_EQ(log_since(log_at), std::vector<std::string>{});
}

// The progress callback sees the flag while no byte arrives; the stall
// limit (a minute) is never waited for.
TEST_F(DownloadTest, CancelDuringAStall) {
  feed_->route("/stall", {{"file", "good.tar.gz"}, {"stall_after", 70'000}, {"stall", 120}});
  std::thread worker(download_and_verify, start(pending("good.tar.gz", "/stall")));
  // The server stops after 70,000 bytes, so reaching 65,536 puts the cancel at the stall or just
  // before it.
  ASSERT_TRUE(wait_for([] { return shared().status.downloaded >= 65'536; }));
  const auto asked = std::chrono::steady_clock::now();
  download_cancel_flag().store(true);
  worker.join();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(shared().status.state, UpdateState::Found);
  // Five seconds is far below both the 120-second stall and the one-minute limit, so passing shows
  // that the flag ended the transfer.
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(fs::exists(updates_ / "download.partial"));
}

TEST_F(DownloadTest, OutcomeOfAnOlderGenerationIsDropped) {
  feed_->route("/good", {{"file", "good.tar.gz"}});
  const DownloadJob job = start(pending("good.tar.gz", "/good"));
  // Something else started meanwhile.
  with_shared([](UpdateShared& s) {
    // If start gave the job generation n, the record is now at n + 1, so whatever the job reports
    // belongs to an outdated download.
    ++s.generation;
    s.status.state = UpdateState::Checking;
    s.status.message = "正在检查更新…";
  });
  const UpdateShared before = shared();
  const std::size_t log_at = read(log_).size();
  download_and_verify(job);
  const UpdateShared after = shared();
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_EQ(after.status.state, UpdateState::Checking);
  EXPECT_EQ(after.status.message, before.status.message);
  // Progress is dropped along with the outcome: the body is served normally, yet the count stays
  // at zero and nothing is logged.
  EXPECT_EQ(after.status.downloaded, 0u);
  EXPECT_FALSE(after.staged);
  EXPECT_EQ(log_since(log_at), std::vector<std::string>{});
}

TEST_F(DownloadTest, ReportFailureKeepsTheRest) {
  const DownloadJob job = start(pending("good.tar.gz", "/x"));
  with_shared([](UpdateShared& s) {
    // Placeholder values, there to show that report_failure changes state, message and error but
    // leaves the staged update, pending package, count and generation alone.
    s.staged = StagedUpdate{"a", "b", "c", "orvo", "dir"};
    s.status.downloaded = 5;
  });
  const std::size_t log_at = read(log_).size();
  report_failure("启动更新失败");
  const UpdateShared s = shared();
  EXPECT_EQ(s.status.state, UpdateState::Failed);
  EXPECT_EQ(s.status.message, "启动更新失败");
  EXPECT_EQ(s.status.error, "启动更新失败");
  EXPECT_TRUE(s.staged);
  EXPECT_TRUE(s.pending);
  EXPECT_EQ(s.status.downloaded, 5u);
  EXPECT_EQ(s.generation, job.generation);
  EXPECT_EQ(log_since(log_at), std::vector<std::string>{"启动更新失败"});
}

TEST(DownloadTexts, SizesAndProgress) {
  // The unit is chosen from the byte count before rounding, so 1,048,575 shows as 1024.0 KB and
  // not 1.0 MB. Ties go to the even digit: 1280 bytes are 1.25 KB and print 1.2, while 1792 are
  // 1.75 KB and print 1.8.
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
      {0, "0 B"},          {1023, "1023 B"},         {1024, "1.0 KB"},       {1280, "1.2 KB"},
      {1792, "1.8 KB"},    {1'048'575, "1024.0 KB"}, {1'048'576, "1.0 MB"},  {1'310'720, "1.2 MB"},
      {2'621'440, "2.5 MB"}, {838'860'800, "800.0 MB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(size_text(bytes), text) << bytes;
  EXPECT_EQ(progress_message(512, 2048), "正在下载 25%（512 B / 2.0 KB）");
  EXPECT_EQ(progress_message(1'572'864, 3'145'728), "正在下载 50%（1.5 MB / 3.0 MB）");
  // 12.5 and 37.5 per cent: ties go to the even neighbour.
  EXPECT_EQ(progress_message(1, 8), "正在下载 12%（1 B / 8 B）");
  EXPECT_EQ(progress_message(3, 8), "正在下载 38%（3 B / 8 B）");
}

}  // namespace
}  // namespace orvo::update
