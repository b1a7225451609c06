// Uploads on moto: chosen paths expanded into keys (checked with rclone),
// the pieces a file is sent in, content read back, link loops, and every
// way an upload stops without leaving an object or a multipart upload.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "support/test_env.h"
#include "transfer/jobs.h"
#include "transfer/upload.h"
#include "transfer_support.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using Fault = FaultProxy::Fault;
constexpr std::size_t kMiB = 1u << 20;

struct UploadFixture : BucketFixture {
  TransferOutcome upload(const std::shared_ptr<TransferState>& state, const storage::StorageClient& c,
                         const fs::path& file, const std::string& key) {
    return run_job(state, [state, ns = namespace_for(c), file, key, limit = limit] {
      return transfer::upload(state, limit, ns, file, key);
    });
  }
  std::set<std::string> keys_of(const std::vector<transfer::UploadItem>& items) {
    std::set<std::string> out;
    for (const auto& i : items) out.insert(i.key);
    return out;
  }
  std::shared_ptr<runtime::Semaphore> limit = job_limit();
};

TEST_F(UploadFixture, ChosenFilesAndFoldersBecomeTheirKeys) {
  const auto dir = fresh_dir("chosen");
  write_file(dir / "a.txt", "a");
  write_file(dir / "pics/x.jpg", "x");
  fs::create_directories(dir / "pics/e");
  write_file(dir / "pics/sub/y.png", "y");
  write_file(dir / "pics/.DS_Store", "finder");
  write_file(dir / "pics/.DS_store", "not finder's");  // another name: uploaded
  write_file(dir / "other/.DS_Store", "chosen itself");
  const std::vector<fs::path> chosen = {dir / "a.txt", dir / "pics/", dir / "other/.DS_Store", dir / "gone"};

  struct Case {
    std::string prefix;
    std::set<std::string> tree;  // as rclone lists the bucket afterwards
  };
  const Case cases[] = {
      {"docs/",
       {"docs/", "docs/a.txt", "docs/pics/", "docs/pics/x.jpg", "docs/pics/sub/", "docs/pics/sub/y.png",
        "docs/pics/.DS_store", "docs/.DS_Store"}},
      {"", {"a.txt", "pics/", "pics/x.jpg", "pics/sub/", "pics/sub/y.png", "pics/.DS_store", ".DS_Store"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const auto items = transfer::collect_upload_items(chosen, c.prefix);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items.front().key, c.prefix + "a.txt");  // chosen order first
    EXPECT_EQ(items.back().key, c.prefix + ".DS_Store");
    // The background job hands back the same list.
    auto via_job = await([&]() { return jobs::collect_upload_items(chosen, c.prefix); });
    ASSERT_TRUE(via_job);
    EXPECT_EQ(keys_of(*via_job), keys_of(items));
    for (const auto& item : items) {
      EXPECT_EQ(item.size, fs::file_size(item.local_path)) << item.key;
      auto state = std::make_shared<TransferState>(item.size);
      EXPECT_EQ(upload(state, direct, item.local_path, item.key), TransferOutcome::done());
    }
    auto tree = rclone_tree(srv, bucket);
    std::set<std::string> under;
    for (const auto& k : tree) {
      if (c.prefix.empty() ? !k.starts_with("docs/") : k.starts_with(c.prefix)) under.insert(k);
    }
    EXPECT_EQ(under, c.tree);
  }
  EXPECT_EQ(body("docs/pics/sub/y.png"), "y");
}

TEST_F(UploadFixture, LinkLoopsAndSecondLinksEndAndEachFolderIsUploadedOnce) {
  const auto dir = fresh_dir("links");
  const auto top = dir / "top";
  write_file(top / "real/f.txt", "f");
  write_file(top / "real/deep/g.txt", "g");
  fs::create_directory_symlink(top / "real", top / "link1");
  fs::create_directory_symlink(top / "real", top / "link2");
  fs::create_directory_symlink(top, top / "real/deep/up");  // a loop back to the chosen folder
  fs::create_symlink(top / "real/f.txt", top / "file-link");  // a link to a file is a file
  const auto items = transfer::collect_upload_items({top}, "u/");
  std::multiset<std::string> names;
  for (const auto& i : items) names.insert(i.local_path.filename().string());
  EXPECT_EQ(names, (std::multiset<std::string>{"f.txt", "g.txt", "file-link"}));
  for (const auto& i : items) EXPECT_TRUE(i.key.starts_with("u/top/")) << i.key;
  // Walking a folder on its own guards the same way: the loop leads up to
  // the top once, whose links lead back into folders already entered.
  std::vector<transfer::UploadItem> alone;
  transfer::walk_local_dir(top / "real", "r", alone);
  EXPECT_EQ(keys_of(alone), (std::set<std::string>{"r/f.txt", "r/deep/g.txt", "r/deep/up/file-link"}));
}

TEST_F(UploadFixture, NamesThatAreNotUtf8GetTheReplacementCharacter) {
  const auto dir = fresh_dir("bytes");
  write_file(dir / "d" / "caf\xe9.txt", "latin-1");
  const auto items = transfer::collect_upload_items({dir / "d"}, "");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, "d/caf\xEF\xBF\xBD.txt");
  EXPECT_EQ(items[0].local_path.filename().native(), "caf\xe9.txt");  // read from where it is
}

TEST_F(UploadFixture, FilesAreSentInWholeEightMebibytePieces) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> parts;  // UploadPart bodies; none: one PutObject
  };
  const Case cases[] = {
      {0, {}},
      {8 * kMiB, {8 * kMiB}},
      {20 * kMiB, {8 * kMiB, 8 * kMiB, 4 * kMiB}},
  };
  const auto dir = fresh_dir("sizes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto file = dir / std::to_string(c.size);
    const std::string content = pattern(c.size, static_cast<unsigned>(c.size % 89 + 1));
    write_file(file, content);
    proxy.clear_seen();
    auto state = std::make_shared<TransferState>(c.size);
    // The byte count only ever stands at a piece boundary.
    std::set<std::uint64_t> sampled;
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
      while (!stop) {
        sampled.insert(state->bytes_done.load());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto outcome = upload(state, proxied, file, "s/" + std::to_string(c.size));
    stop = true;
    sampler.join();
    EXPECT_EQ(outcome, TransferOutcome::done());
    EXPECT_EQ(state->bytes_done.load(), c.size);
    for (auto v : sampled) EXPECT_TRUE(v == 0 || v == c.size || v % (8 * kMiB) == 0) << v;

    std::vector<std::size_t> parts;
    std::size_t puts = 0;
    for (const auto& s : proxy.seen()) {
      if (s.method != "PUT") continue;
      ++puts;
      if (s.target.find("partNumber=") != std::string::npos) parts.push_back(std::stoull(s.headers.at("content-length")));
    }
    std::sort(parts.begin(), parts.end(), std::greater<>());
    EXPECT_EQ(parts, c.parts);
    if (c.parts.empty()) {
      EXPECT_EQ(puts, 1u);
    }
    EXPECT_TRUE(read_object(direct, "s/" + std::to_string(c.size)) == content);
  }
  EXPECT_EQ(open_multipart_uploads(srv, bucket), "");
}

TEST_F(UploadFixture, StopsLeaveNoObjectAndNoMultipartUpload) {
  const auto dir = fresh_dir("stops");
  const std::string big = pattern(56 * kMiB, 7);
  write_file(dir / "big", big);
  put_object(direct, "kept", "older object");

  // The check below sees an upload that was started and not ended.
  {
    auto w = await([&]() -> boost::asio::awaitable<Result<storage::ObjectWriter>> {
      auto open = direct.open_write("open");
      auto writer = co_await std::move(open);
      if (!writer) co_return writer;
      auto sent = co_await writer->write(pattern(8 * kMiB, 1));
      if (!sent) co_return std::unexpected(sent.error());
      co_return writer;
    });
    ASSERT_TRUE(w) << w.error().full();
    EXPECT_NE(open_multipart_uploads(srv, bucket).find("open"), std::string::npos);
    auto aborted = await([&]() { return w->abort(); });
    ASSERT_TRUE(aborted) << aborted.error().full();
    EXPECT_EQ(open_multipart_uploads(srv, bucket), "");
  }

  // Cancelled while a part is held: the pieces already sent are given up.
  {
    proxy.push(Fault::None, 1, "PUT");
    proxy.push(Fault::Held, 1, "PUT");
    auto state = std::make_shared<TransferState>(big.size());
    auto ended = start_job([state, ns = namespace_for(proxied), file = dir / "big", l = limit] {
      return transfer::upload(state, l, ns, file, "kept");
    });
    ASSERT_TRUE(proxy.wait_seen("PUT", 2));
    state->request_cancel();
    proxy.release_held();
    ASSERT_TRUE(wait_for([&] { return ended->load(); }));
    EXPECT_EQ(state->outcome(), TransferOutcome::cancelled());
    EXPECT_EQ(state->current_item(), "cancelled");
    EXPECT_LT(state->bytes_done.load(), big.size());
    EXPECT_EQ(body("kept"), "older object");
  }
  // A part refused: the write's error, the upload aborted.
  {
    proxy.push(Fault::None, 2, "PUT");
    proxy.push(Fault::Status403, 1, "PUT");
    auto state = std::make_shared<TransferState>(big.size());
    const auto outcome = upload(state, proxied, dir / "big", "kept");
    EXPECT_EQ(outcome.code, Code::Failed);
    EXPECT_NE(outcome.failure.find("AccessDenied"), std::string::npos) << outcome.failure;
    EXPECT_EQ(body("kept"), "older object");
  }
  // The completion refused (the first POST starts the upload, the second
  // completes it).
  {
    proxy.push(Fault::None, 1, "POST");
    proxy.push(Fault::Status403, 1, "POST");
    auto state = std::make_shared<TransferState>(big.size());
    const auto outcome = upload(state, proxied, dir / "big", "kept");
    EXPECT_EQ(outcome.code, Code::Failed);
    EXPECT_EQ(state->bytes_done.load(), big.size());
    EXPECT_EQ(body("kept"), "older object");
  }
  // A local read failure and a file that cannot be opened.
  {
    auto state = std::make_shared<TransferState>(0);
    const auto outcome = upload(state, proxied, dir, "kept");  // a folder opens but cannot be read
    EXPECT_EQ(outcome, TransferOutcome::failed("Is a directory (os error 21)"));
    auto missing = std::make_shared<TransferState>(0);
    EXPECT_EQ(upload(missing, proxied, dir / "gone", "kept"),
              TransferOutcome::failed("No such file or directory (os error 2)"));
    EXPECT_EQ(body("kept"), "older object");
  }
  EXPECT_EQ(open_multipart_uploads(srv, bucket), "");
  EXPECT_EQ(rclone_tree(srv, bucket), std::set<std::string>{"kept"});
}

}  // namespace
}  // namespace orvo::test
