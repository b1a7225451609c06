// Downloads on moto into real local folders: free names and reserved
// targets, folders whose keys hold ".", ".." and empty components, the
// partial file, a file that appears at the target, cancels and local
// failures that must lose nothing.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "support/test_env.h"
#include "transfer/download.h"
#include "transfer/jobs.h"
#include "transfer_support.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Fault = FaultProxy::Fault;
using transfer::DownloadItem;
constexpr std::size_t kMiB = 1u << 20;

Entry file_entry(std::string path, std::uint64_t size) {
  Entry e;
  e.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  e.path = std::move(path);
  e.size = size;
  return e;
}

Entry folder_entry(std::string path, std::string name) {
  Entry e;
  e.name = std::move(name);
  e.path = std::move(path);
  e.is_dir = true;
  return e;
}

bool inside(const fs::path& root, const fs::path& p) {
  const auto rel = p.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.insert(e.path().lexically_relative(root).string());
  }
  return out;
}

struct DownloadFixture : BucketFixture {
  fs::path downloads = fresh_dir("Downloads");
  std::shared_ptr<runtime::Semaphore> limit = job_limit();

  std::vector<DownloadItem> plan(const storage::StorageClient& c, std::vector<Entry> entries) {
    auto r = await([&]() { return jobs::plan_download(namespace_for(c), entries, downloads); });
    EXPECT_TRUE(r) << r.error().full();
    return r ? std::move(*r) : std::vector<DownloadItem>{};
  }
  std::shared_ptr<std::atomic<bool>> start(const std::shared_ptr<TransferState>& state,
                                           const storage::StorageClient& c, DownloadItem item) {
    return start_job([state, l = limit, ns = namespace_for(c), item = std::move(item)]() mutable {
      return transfer::download(state, l, ns, std::move(item));
    });
  }
  TransferOutcome download(const storage::StorageClient& c, DownloadItem item,
                           std::shared_ptr<TransferState> state = nullptr) {
    if (!state) state = std::make_shared<TransferState>(item.size);
    auto ended = start(state, c, std::move(item));
    EXPECT_TRUE(wait_for([&] { return ended->load(); }, std::chrono::minutes(5)));
    return state->outcome();
  }
};

TEST_F(DownloadFixture, FreeNamesBesideWhatIsThere) {
  for (const char* name : {"report.pdf", "report (1).pdf", "archive.tar.gz", ".env", "README", "a."}) {
    write_file(downloads / name, "x");
  }
  fs::create_directories(downloads / "photos");
  fs::create_directory_symlink(downloads / "nowhere", downloads / "dangling");  // a link counts, even broken
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report (2).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"}, {".env", ".env (1)"},
      {"README", "README (1)"},         {"photos", "photos (1)"},                 {"new.txt", "new.txt"},
      {"dangling", "dangling (1)"},     {"a.", "a (1)."},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(transfer::local_relative_path(downloads / name), downloads / want) << name;
  }
  // A planned target is taken too, until its item goes.
  {
    auto items = plan(direct, {file_entry("x/new.txt", 0)});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].local_path, downloads / "new.txt");
    EXPECT_EQ(transfer::local_relative_path(downloads / "new.txt"), downloads / "new (1).txt");
    // So is a name whose partial file it would share.
    EXPECT_EQ(transfer::local_relative_path(downloads / "new.txt.tavik-part"),
              downloads / "new.txt (1).tavik-part");
  }
  EXPECT_EQ(transfer::local_relative_path(downloads / "new.txt"), downloads / "new.txt");
}

TEST_F(DownloadFixture, FolderTreeStaysInsideItsTarget) {
  const std::vector<std::string> keys = {
      "a/x.txt", "a/sub/y.txt", "a/../x.txt", "a/./sub/./y.txt", "a//z.txt", "a/sub/../../w.txt", "a/..", "a/e/",
  };
  ASSERT_EQ(write_keys(direct, keys), "");
  fs::create_directories(downloads / "a");  // the folder's name is taken: a (1)
  auto items = plan(direct, {folder_entry("a/", "a")});
  ASSERT_EQ(items.size(), 7u);  // the marker a/e/ is no file
  const fs::path root = downloads / "a (1)";
  std::set<fs::path> targets;
  for (const auto& item : items) {
    EXPECT_TRUE(inside(root, item.local_path)) << item.key << " -> " << item.local_path;
    EXPECT_TRUE(targets.insert(item.local_path).second) << "two items share " << item.local_path;
  }
  for (auto& item : items) {
    const std::string key = item.key;
    EXPECT_EQ(download(direct, std::move(item)), TransferOutcome::done()) << key;
  }
  // Keys that clean up to one path take the next free name there.
  EXPECT_EQ(files_below(root), (std::set<std::string>{"x.txt", "x (1).txt", "sub/y.txt", "sub/y (1).txt", "z.txt",
                                                      "sub/w.txt", "_"}));
  std::multiset<std::string> contents;
  for (const auto& f : files_below(root)) contents.insert(file_text(root / f));
  EXPECT_EQ(contents, std::multiset<std::string>(keys.begin(), keys.end() - 1));  // each object once
}

TEST_F(DownloadFixture, SelectedNamesThatAreNoPlainNameStayInTheDownloadsFolder) {
  ASSERT_EQ(write_keys(direct, {"p/..", "q//f", "q//g"}), "");
  // The entry of "p/.." is named ".."; the folder "q//" has the empty name.
  auto items = plan(direct, {file_entry("p/..", 5), folder_entry("q//", "")});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].local_path, downloads / "_");
  EXPECT_EQ(items[1].local_path, downloads / "_ (1)" / "f");
  for (auto& item : items) {
    EXPECT_TRUE(inside(downloads, item.local_path)) << item.local_path;
    EXPECT_EQ(download(direct, std::move(item)), TransferOutcome::done());
  }
  EXPECT_EQ(files_below(downloads), (std::set<std::string>{"_", "_ (1)/f", "_ (1)/g"}));
}

TEST_F(DownloadFixture, PartialFileDuringTheTransferAndTwoDownloadsOfOneObject) {
  const std::string big = pattern(20 * kMiB + 7, 4);
  put_object(direct, "photo.jpg", big);
  auto first = plan(proxied, {file_entry("photo.jpg", big.size())});
  auto second = plan(proxied, {file_entry("photo.jpg", big.size())});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].local_path, downloads / "photo (1).jpg");

  // Each job reads its 3 ranges at once: hold them all.
  proxy.push(Fault::Held, 6, "GET");
  auto a = std::make_shared<TransferState>(big.size());
  auto b = std::make_shared<TransferState>(big.size());
  auto a_ended = start(a, proxied, std::move(first[0]));
  auto b_ended = start(b, proxied, std::move(second[0]));
  ASSERT_TRUE(proxy.wait_seen("GET", 6));
  EXPECT_EQ(files_below(downloads), (std::set<std::string>{"photo.jpg.tavik-part", "photo (1).jpg.tavik-part"}));
  proxy.release_held();
  ASSERT_TRUE(wait_for([&] { return a_ended->load() && b_ended->load(); }));
  EXPECT_EQ(a->outcome(), TransferOutcome::done());
  EXPECT_EQ(b->outcome(), TransferOutcome::done());
  EXPECT_EQ(a->bytes_done.load(), big.size());
  EXPECT_EQ(files_below(downloads), (std::set<std::string>{"photo.jpg", "photo (1).jpg"}));
  EXPECT_TRUE(file_text(downloads / "photo.jpg") == big);
  EXPECT_TRUE(file_text(downloads / "photo (1).jpg") == big);
}

// A range that is held back holds back no other: the rest are written and
// counted meanwhile; a cancel then still leaves no partial file.
TEST_F(DownloadFixture, RangesPastOneThatIsHeldAreWrittenAndACancelDropsThem) {
  const std::string big = pattern(40 * kMiB + 3, 8);
  put_object(direct, "film.mkv", big);
  auto items = plan(proxied, {file_entry("film.mkv", big.size())});
  ASSERT_EQ(items.size(), 1u);
  proxy.push(Fault::Held, 1, "GET");
  auto state = std::make_shared<TransferState>(big.size());
  auto ended = start(state, proxied, std::move(items[0]));
  // The other ranges hold 32 MiB and 3 bytes; at most one 1 MiB block of
  // them may still be gathered. Waited for well before the test client's
  // 20 s request timeout lets the held one go.
  EXPECT_TRUE(wait_for([&] { return state->bytes_done.load() >= 31 * kMiB; }, std::chrono::seconds(15)))
      << state->bytes_done.load() << " bytes written while one range was held";
  EXPECT_EQ(files_below(downloads), (std::set<std::string>{"film.mkv.tavik-part"}));
  state->request_cancel();
  proxy.release_held();
  ASSERT_TRUE(wait_for([&] { return ended->load(); }));
  EXPECT_EQ(state->outcome(), TransferOutcome::cancelled());
  EXPECT_TRUE(files_below(downloads).empty());
}

// A large object comes in one long range per slot; a connection lost in
// one of them is taken up again from the byte it reached, pinned to the
// same version, and nothing is counted twice.
TEST_F(DownloadFixture, LongRangesResumeFromTheByteReached) {
  const std::uint64_t size = 128 * kMiB + 5;
  const std::string big = pattern(size, 9);
  // On s3rver, which keeps objects on disk: moto would hold this one in
  // memory several times over and be the first process a machine short of
  // memory kills. The proxy reads a whole 64 MiB answer before it sends a
  // byte, and one 128 MiB PUT is one request: on a loaded machine either
  // can outlast the usual 20 s, and a range asked again would be a fourth GET.
  const S3Server& disk = s3rver();
  const std::string on_disk = fresh_bucket(disk);
  FaultProxy long_proxy{disk.host};
  auto patient = fast_policy();
  patient.operation_timeout = patient.step_timeout = std::chrono::minutes(3);
  const auto seed = client_for(disk, on_disk, patient);
  const auto through_proxy = client_for(disk, on_disk, patient, false, long_proxy.endpoint());
  put_object(seed, "long.bin", big);
  auto items = plan(through_proxy, {file_entry("long.bin", size)});
  ASSERT_EQ(items.size(), 1u);
  long_proxy.clear_seen();
  long_proxy.push(Fault::DropMidBody, 1, "GET");
  auto state = std::make_shared<TransferState>(size);
  ASSERT_EQ(download(through_proxy, std::move(items[0]), state), TransferOutcome::done());
  EXPECT_TRUE(file_text(downloads / "long.bin") == big);
  EXPECT_EQ(state->bytes_done.load(), size);

  const std::uint64_t half = (size + 1) / 2;
  const std::set<std::string> planned = {fmt::format("bytes=0-{}", half - 1),
                                         fmt::format("bytes={}-{}", half, size - 1)};
  std::multiset<std::string> ranges;
  for (auto& s : long_proxy.seen()) {
    if (s.method != "GET") continue;
    EXPECT_FALSE(s.headers["if-match"].empty()) << s.headers["range"];
    ranges.insert(s.headers["range"]);
  }
  // One answer was cut after half its body: that range is asked again from
  // there to its own end, not from its start.
  const std::set<std::string> resumed = {fmt::format("bytes={}-{}", half / 2, half - 1),
                                         fmt::format("bytes={}-{}", half + (size - half) / 2, size - 1)};
  ASSERT_EQ(ranges.size(), 3u);
  std::size_t seen_planned = 0, seen_resumed = 0;
  for (const auto& r : ranges) {
    seen_planned += planned.contains(r);
    seen_resumed += resumed.contains(r);
  }
  EXPECT_EQ(seen_planned, 2u);
  EXPECT_EQ(seen_resumed, 1u) << fmt::format("{}", fmt::join(ranges, ", "));
}

TEST_F(DownloadFixture, SmallEmptyAndGrownObjects) {
  const std::string grown = pattern(9 * kMiB, 5);
  put_object(direct, "empty", "");
  put_object(direct, "grown", grown);
  auto items = plan(direct, {file_entry("empty", 0), file_entry("grown", 100)});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(download(direct, std::move(items[0])), TransferOutcome::done());
  EXPECT_EQ(file_text(downloads / "empty"), "");
  auto state = std::make_shared<TransferState>(100);
  EXPECT_EQ(download(direct, std::move(items[1]), state), TransferOutcome::done());
  EXPECT_TRUE(file_text(downloads / "grown") == grown);
  EXPECT_EQ(state->bytes_done.load(), grown.size());
}

TEST_F(DownloadFixture, StopsLeaveNoPartialFileAndNeverReplaceAFile) {
  const std::string body = pattern(3 * kMiB, 6);
  put_object(direct, "f.bin", body);

  // Cancelled while the read is held.
  {
    auto items = plan(proxied, {file_entry("f.bin", body.size())});
    proxy.push(Fault::Held, 1, "GET");
    auto state = std::make_shared<TransferState>(body.size());
    auto ended = start(state, proxied, std::move(items[0]));
    ASSERT_TRUE(proxy.wait_seen("GET", 1));
    state->request_cancel();
    proxy.release_held();
    ASSERT_TRUE(wait_for([&] { return ended->load(); }));
    EXPECT_EQ(state->outcome(), TransferOutcome::cancelled());
    EXPECT_EQ(state->current_item(), "cancelled");
    EXPECT_TRUE(files_below(downloads).empty());
  }
  // A file created at the target while the job ran is kept; the complete
  // partial file stays beside it.
  {
    auto items = plan(proxied, {file_entry("f.bin", body.size())});
    const fs::path target = items[0].local_path;
    proxy.push(Fault::Held, 1, "GET");
    auto state = std::make_shared<TransferState>(body.size());
    auto ended = start(state, proxied, std::move(items[0]));
    ASSERT_TRUE(proxy.wait_seen("GET", 1));
    write_file(target, "the user's own");
    proxy.release_held();
    ASSERT_TRUE(wait_for([&] { return ended->load(); }));
    EXPECT_EQ(state->outcome(), TransferOutcome::failed("File exists (os error 17)"));
    EXPECT_EQ(file_text(target), "the user's own");
    EXPECT_TRUE(file_text(transfer::partial_path(target)) == body);
    fs::remove(transfer::partial_path(target));
    fs::remove(target);
  }
  // A folder that cannot be made: a file stands where it would go.
  {
    write_file(downloads / "blocker", "file");
    DownloadItem item{"f.bin", downloads / "blocker" / "f.bin", body.size(), nullptr};
    const auto outcome = download(direct, std::move(item));
    EXPECT_EQ(outcome.code, Code::Failed);
    EXPECT_NE(outcome.failure.find("(os error 20)"), std::string::npos) << outcome.failure;
    EXPECT_EQ(file_text(downloads / "blocker"), "file");
    fs::remove(downloads / "blocker");
  }
  // A write that fails part way: the file size limit of this process.
  {
    auto items = plan(direct, {file_entry("f.bin", body.size())});
    const fs::path target = items[0].local_path;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = kMiB + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto outcome = download(direct, std::move(items[0]));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(outcome, TransferOutcome::failed("File too large (os error 27)"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(transfer::partial_path(target)));
  }
  // A missing object: the storage's not-found text.
  {
    auto items = plan(direct, {file_entry("none", 1)});
    const auto outcome = download(direct, std::move(items[0]));
    EXPECT_EQ(outcome.code, Code::Failed);
    EXPECT_NE(outcome.failure.find("NoSuchKey"), std::string::npos) << outcome.failure;
  }
  EXPECT_TRUE(files_below(downloads).empty());
}

TEST_F(DownloadFixture, AFailedFolderListingPlansNothingAndReservesNothing) {
  ASSERT_EQ(write_keys(direct, {"d/1"}), "");
  proxy.push(Fault::Status403, 1, "GET");
  auto r = await([&]() {
    return jobs::plan_download(namespace_for(proxied), {file_entry("x.txt", 1), folder_entry("d/", "d")}, downloads);
  });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full().find("AccessDenied"), std::string::npos) << r.error().full();
  EXPECT_EQ(transfer::local_relative_path(downloads / "x.txt"), downloads / "x.txt");
  EXPECT_EQ(transfer::local_relative_path(downloads / "d"), downloads / "d");
}

}  // namespace
}  // namespace orvo::test
