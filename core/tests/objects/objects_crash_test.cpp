// What a process killed half way through a change leaves, on moto. An
// upload leaves a record: the next start aborts that upload and only that
// one (another client's upload in the bucket stays, and so does one of a
// process still running), and an abort that fails stays recorded for the
// next time. A folder move leaves an index that the next start finds stale
// and indexes again, to totals that match what rclone counts. A download
// leaves its partial file, which the next start deletes unless another
// file has taken its name since.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "db/open.h"
#include "indexer/indexer_fixture.h"
#include "indexer/state.h"
#include "store/totals.h"
#include "support/fault_proxy.h"
#include "objects/uploads.h"
#include "pipe/pipe.h"
#include "platform/clock.h"
#include "platform/process_stamp.h"
#include "profiles/profile.h"
#include "support/build_tree.h"
#include "support/objects_namespace.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "transfer/partials.h"

namespace orvo::test {
namespace {

// Another client of the bucket, on boto3: "start <key>" prints the new
// upload's id (after one part), "list" prints "<key> <upload id>" lines.
std::string boto3(const S3Server& srv, const std::string& bucket, const std::string& command,
                  const std::string& key = {}) {
  static constexpr const char* kScript = R"(
import sys, boto3
endpoint, access, secret, bucket, command, key = sys.argv[1:7]
s3 = boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=access, aws_secret_access_key=secret,
                  region_name="us-east-1")
if command == "start":
    up = s3.create_multipart_upload(Bucket=bucket, Key=key)
    s3.upload_part(Bucket=bucket, Key=key, UploadId=up["UploadId"], PartNumber=1, Body=b"x" * 1024)
    print(up["UploadId"])
else:
    for u in s3.list_multipart_uploads(Bucket=bucket).get("Uploads", []):
        print(u["Key"], u["UploadId"])
)";
  const RunResult r = run({"python3", "-c", kScript, srv.endpoint, srv.access_key, srv.secret_key, bucket, command, key});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The bucket's unfinished uploads as "<key> <upload id>".
std::set<std::string> uploads_in(const S3Server& srv, const std::string& bucket) {
  std::set<std::string> out;
  const std::string text = boto3(srv, bucket, "list");
  std::size_t from = 0;
  while (from < text.size()) {
    const auto end = text.find('\n', from);
    out.insert(text.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Record {
  std::string connection, bucket, key, upload_id;
  std::int64_t pid = 0;
};

std::vector<Record> records(const db::Database& db) {
  auto reply = db.submit_read([](db::Connection& c) -> Result<std::vector<Record>> {
    auto st = c.prepare("SELECT connection, bucket, key, upload_id, pid FROM multipart_uploads ORDER BY id");
    if (!st) return std::unexpected(st.error());
    std::vector<Record> out;
    while (*st->step()) {
      out.push_back({std::string(st->text(0)), std::string(st->text(1)), std::string(st->text(2)),
                     std::string(st->text(3)), st->int64(4)});
    }
    return out;
  });
  auto r = reply.wait();
  EXPECT_TRUE(r) << r.error().full();
  return r ? *r : std::vector<Record>{};
}

void add_record(const db::Database& db, const std::string& connection, const std::string& bucket,
                const std::string& key, const std::string& upload_id, platform::ProcessStamp owner) {
  auto reply = db.submit_write([=](db::Connection& c) -> Result<void> {
    auto st = c.prepare("INSERT INTO multipart_uploads (connection, bucket, key, upload_id, pid, pid_started, started_at)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)");
    if (!st) return std::unexpected(st.error());
    auto r = st->bind_all(connection, bucket, key, upload_id, owner.pid, static_cast<std::int64_t>(owner.started)).run();
    if (!r) return std::unexpected(r.error());
    return Result<void>{};
  });
  auto r = reply.wait();
  ASSERT_TRUE(r) << r.error().full();
}

// Waits (up to a minute) until the file holds `text`.
bool wait_for_text(const std::filesystem::path& file, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(file);
    const std::string got{std::istreambuf_iterator<char>(in), {}};
    if (got.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

template <class Pred>
bool eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

struct UploadsFixture : ::testing::Test {
  const S3Server& srv = moto();
  std::string bucket = fresh_bucket(srv);
  std::filesystem::path dir = fresh_dir("uploads");
  db::Database db = [this] {
    auto opened = db::open(dir / "metadata.sqlite", false);
    EXPECT_TRUE(opened) << opened.error().full();
    return opened ? *opened : db::Database();
  }();
  storage::StorageClient direct = client_for(srv, bucket);
  objects::Namespace ns = namespace_for(direct, {}, db);

  profiles::Profile profile() const {
    profiles::Profile p;
    p.name = "moto";
    p.endpoint = srv.endpoint;
    p.region = "us-east-1";
    p.bucket = bucket;
    p.access_key_id = srv.access_key;
    p.secret_access_key = srv.secret_key;
    return p;
  }
};

TEST_F(UploadsFixture, KilledUploadIsAbortedAtTheNextStartAndNothingElseIs) {
  ASSERT_EQ(ns.identity, profiles::storage_identity(profile()));
  const std::string theirs = trimmed(boto3(srv, bucket, "start", "theirs.bin"));
  ASSERT_FALSE(theirs.empty());

  const auto log = dir / "child.txt";
  Child child({build_file(ORVO_CRASH_CHILD), srv.endpoint, srv.access_key, srv.secret_key, bucket,
               (dir / "metadata.sqlite").string(), "upload", "big.bin"},
              log.string());
  ASSERT_TRUE(wait_for_text(log, "wrote 6\n")) << "the upload did not get going";
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  const int killed = child.pid();
  child.stop();

  const auto left = records(db);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].connection, ns.identity);
  EXPECT_EQ(left[0].bucket, bucket);
  EXPECT_EQ(left[0].key, "big.bin");
  EXPECT_EQ(left[0].pid, killed);
  EXPECT_EQ(uploads_in(srv, bucket), (std::set<std::string>{"big.bin " + left[0].upload_id, "theirs.bin " + theirs}));

  // An upload of this process, still running, while the clean-up runs.
  auto live = await([&]() { return pipe::open_writer(objects::recording_uploads(ns), "live.bin"); });
  ASSERT_TRUE(live);
  const std::string part(pipe::kPartSize, 'l');
  ASSERT_TRUE(await([&]() { return live->write(part); }));
  ASSERT_EQ(records(db).size(), 2u);

  const objects::UploadCleanup done =
      await([&]() { return objects::abort_abandoned_uploads(db, std::vector<profiles::Profile>{profile()}); });
  EXPECT_EQ(done.aborted, 1u);
  EXPECT_EQ(done.failed, 0u);
  const auto kept = records(db);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].key, "live.bin");
  EXPECT_EQ(uploads_in(srv, bucket), (std::set<std::string>{"live.bin " + kept[0].upload_id, "theirs.bin " + theirs}));

  // A second start finds nothing more to do.
  const objects::UploadCleanup again = await([&]() { return objects::abort_abandoned_uploads(ns); });
  EXPECT_EQ(again.aborted + again.failed, 0u);

  ASSERT_TRUE(await([&]() { return live->abort(); }));
  EXPECT_TRUE(records(db).empty());
  EXPECT_EQ(uploads_in(srv, bucket), (std::set<std::string>{"theirs.bin " + theirs}));
}

// The record lives exactly as long as the upload, however it ends: closed,
// aborted, dropped unclosed, or a server-side copy in parts.
TEST_F(UploadsFixture, RecordGoesWhenTheUploadEnds) {
  const std::string part(pipe::kPartSize, 'a');
  for (const char* how : {"close", "abort", "drop"}) {
    SCOPED_TRACE(how);
    const std::string key = std::string(how) + ".bin";
    auto writer = await([&]() { return pipe::open_writer(objects::recording_uploads(ns), key); });
    ASSERT_TRUE(writer);
    ASSERT_TRUE(await([&]() { return writer->write(part); }));
    ASSERT_TRUE(await([&]() { return writer->write("tail"); }));
    ASSERT_EQ(records(db).size(), 1u);
    if (std::string_view(how) == "close") {
      ASSERT_TRUE(await([&]() { return writer->close(); }));
      EXPECT_EQ(read_object(direct, key).size(), part.size() + 4);
    } else if (std::string_view(how) == "abort") {
      ASSERT_TRUE(await([&]() { return writer->abort(); }));
    } else {
      *writer = storage::ObjectWriter();  // aborts in the background
    }
    EXPECT_TRUE(eventually([&] { return records(db).empty(); }));
  }
  EXPECT_TRUE(eventually([&] { return uploads_in(srv, bucket).empty(); }));

  auto policy = fast_policy();
  policy.multipart_copy_threshold = 5u << 20;
  policy.copy_part_size = 5u << 20;
  objects::Namespace copying = namespace_for(client_for(srv, bucket, policy), {}, db);
  put_object(direct, "src.bin", pattern(11u << 20));
  const auto client = objects::recording_uploads(copying);
  ASSERT_TRUE(await([&]() { return client.copy("src.bin", "copy.bin"); }));
  EXPECT_EQ(read_object(direct, "copy.bin"), pattern(11u << 20));
  EXPECT_TRUE(records(db).empty());
}

// An abort that fails keeps its record, and the next try aborts it; a
// recorded upload the storage no longer has counts as aborted.
TEST_F(UploadsFixture, FailedAbortStaysRecordedUntilATryWorks) {
  const std::string stuck = trimmed(boto3(srv, bucket, "start", "stuck.bin"));
  const platform::ProcessStamp self = platform::current_process();
  const platform::ProcessStamp dead{self.pid, self.started + 1};
  add_record(db, ns.identity, bucket, "stuck.bin", stuck, dead);
  add_record(db, ns.identity, bucket, "gone.bin", "no-such-upload", dead);

  // The same connection, but nothing answers at its address now.
  objects::Namespace unreachable = ns;
  unreachable.client = client_for(srv, bucket, fast_policy(), false, fmt::format("http://127.0.0.1:{}", refused_port()));
  const objects::UploadCleanup failed = await([&]() { return objects::abort_abandoned_uploads(unreachable); });
  EXPECT_EQ(failed.aborted, 0u);
  EXPECT_EQ(failed.failed, 2u);
  EXPECT_EQ(records(db).size(), 2u);
  EXPECT_EQ(uploads_in(srv, bucket), (std::set<std::string>{"stuck.bin " + stuck}));

  const objects::UploadCleanup done = await([&]() { return objects::abort_abandoned_uploads(ns); });
  EXPECT_EQ(done.aborted, 2u);
  EXPECT_EQ(done.failed, 0u);
  EXPECT_TRUE(records(db).empty());
  EXPECT_TRUE(uploads_in(srv, bucket).empty());
}

// Carries out the index runs the indexing state asks for, as the desktop does.
indexer::RunOutcome run_as_asked(indexer::IndexerState& state, indexer::Commands commands) {
  for (auto& c : commands) {
    auto* start = std::get_if<indexer::StartRun>(&c);
    if (!start) continue;
    auto spawned = indexer::spawn_index_run(std::move(*start));
    auto outcome = spawned.outcome.wait();
    EXPECT_TRUE(outcome);
    if (!outcome) break;
    (void)state.on_run_finished(*outcome, spawned.run_id);
    return *outcome;
  }
  return indexer::Failed{"no run was asked for", 0};
}

store::IndexStatus status_of(const db::Database& db, std::int64_t ns) {
  return read_db(db, [ns](db::Connection& c) { return store::index_status(c, ns).value_or(store::IndexStatus{}); });
}

// Files and bytes below the root, as rclone counts them.
std::pair<std::int64_t, std::int64_t> rclone_size(const S3Server& srv, const std::string& bucket) {
  const RunResult r = run({"rclone", "size", "--json", "t:" + bucket}, rclone_env(srv));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const RunResult parsed =
      run({"python3", "-c", "import json,sys; d=json.load(sys.stdin); print(d['count'], d['bytes'])"}, {}, r.out);
  std::int64_t count = -1, bytes = -1;
  std::sscanf(parsed.out.c_str(), "%ld %ld", &count, &bytes);
  return {count, bytes};
}

TEST(MoveCrash, KilledFolderMoveLeavesTheIndexStaleUntilTheNextRun) {
  const S3Server& srv = moto();
  const std::string bucket = fresh_bucket(srv);
  const storage::StorageClient direct = client_for(srv, bucket);
  std::vector<std::string> keys = {"keep.txt", "a/sub/"};
  for (int i = 0; i < 40; ++i) keys.push_back(fmt::format("a/{}f{:02}.txt", i % 3 ? "" : "sub/", i));
  ASSERT_EQ(write_keys(direct, keys), "");

  // The moving process reaches the bucket through the proxy, which lets
  // its first copies through and holds the rest.
  std::optional<FaultProxy> proxy(std::in_place, srv.host);
  const auto dir = fresh_dir("move");
  db::Database db = [&] {
    auto opened = db::open(dir / "metadata.sqlite", false);
    EXPECT_TRUE(opened) << opened.error().full();
    return opened ? *opened : db::Database();
  }();
  const std::string identity = profiles::storage_identity(proxy->endpoint(), srv.region, bucket, "");
  const std::int64_t ns = namespace_of(db, identity);

  indexer::IndexerState first(direct);
  first.database = db;
  first.ns = ns;
  ASSERT_TRUE(std::holds_alternative<indexer::Completed>(run_as_asked(first, first.on_status(status_of(db, ns)))));
  {
    // Fresh now: the next start would not index again.
    indexer::IndexerState again(direct);
    again.database = db;
    again.ns = ns;
    for (const auto& c : again.on_status(status_of(db, ns))) EXPECT_FALSE(std::holds_alternative<indexer::StartRun>(c));
  }

  proxy->push(FaultProxy::Fault::None, 5, "PUT");
  proxy->push(FaultProxy::Fault::Held, 1000, "PUT");
  Child child({build_file(ORVO_CRASH_CHILD), proxy->endpoint(), srv.access_key, srv.secret_key, bucket,
               (dir / "metadata.sqlite").string(), "move", "a/", "b/"},
              (dir / "child.txt").string());
  ASSERT_TRUE(proxy->wait_seen("PUT", 6)) << "the move did not get to its copies";
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  child.stop();
  // Nothing of the killed move may reach storage once it is dead: the
  // proxy goes, dropping what it held, before storage is counted.
  proxy.reset();

  // The next start: the index is stale, so a run starts at once.
  const store::IndexStatus status = status_of(db, ns);
  ASSERT_TRUE(status.indexed_at);
  EXPECT_LE(*status.indexed_at, platform::unix_seconds() - indexer::kFreshSeconds);
  indexer::IndexerState next(direct);
  next.database = db;
  next.ns = ns;
  const indexer::RunOutcome outcome = run_as_asked(next, next.on_status(status));
  ASSERT_TRUE(std::holds_alternative<indexer::Completed>(outcome));

  const auto [files, bytes] = rclone_size(srv, bucket);
  ASSERT_GT(files, 0);
  const auto root = read_db(db, [ns](db::Connection& c) { return store::dir_totals(c, ns, "").value_or(std::nullopt); });
  ASSERT_TRUE(root);
  EXPECT_EQ(root->files, files);
  EXPECT_EQ(root->bytes, bytes);
  // Some copies were made, and the originals are all still there.
  EXPECT_GT(files, static_cast<std::int64_t>(keys.size()) - 1);
}

struct Partial {
  std::string path;
  std::int64_t pid = 0;
};

std::vector<Partial> partials(const db::Database& db) {
  return read_db(db, [](db::Connection& c) {
    std::vector<Partial> out;
    auto st = c.prepare("SELECT path, pid FROM partial_downloads ORDER BY id");
    EXPECT_TRUE(st) << st.error().full();
    while (st && *st->step()) out.push_back({std::string(st->text(0)), st->int64(1)});
    return out;
  });
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DownloadCrash, KilledDownloadsPartialFileGoesAtTheNextStartUnlessAnotherFileTookItsName) {
  namespace fs = std::filesystem;
  const S3Server& srv = moto();
  const std::string bucket = fresh_bucket(srv);
  const storage::StorageClient direct = client_for(srv, bucket);
  constexpr std::uint64_t kSize = 40u << 20;  // five ranges
  put_object(direct, "big.bin", pattern(kSize));
  put_object(direct, "small.txt", "small");
  const fs::path dir = fresh_dir("download");
  const fs::path db_file = dir / "metadata.sqlite";
  db::Database db = [&] {
    auto opened = db::open(db_file, false);
    EXPECT_TRUE(opened) << opened.error().full();
    return opened ? *opened : db::Database();
  }();
  FaultProxy proxy(srv.host);
  auto child = [&](const std::string& key, std::uint64_t size, const fs::path& target) {
    return Child({build_file(ORVO_CRASH_CHILD), proxy.endpoint(), srv.access_key, srv.secret_key, bucket,
                  db_file.string(), "download", key, std::to_string(size), target.string()},
                 (dir / (target.filename().string() + ".log")).string());
  };

  // A download that ends keeps no record.
  {
    Child done = child("small.txt", 5, dir / "small.txt");
    ASSERT_TRUE(wait_for_text(dir / "small.txt.log", "downloaded\n")) << file_text(dir / "small.txt.log");
    done.stop();
    EXPECT_EQ(file_text(dir / "small.txt"), "small");
    EXPECT_TRUE(partials(db).empty());
  }

  // Two downloads killed half way: the first with its first ranges written, the
  // second before its first byte. Someone else then writes a file of their
  // own under the second one's partial name.
  proxy.push(FaultProxy::Fault::None, 2, "GET");
  proxy.push(FaultProxy::Fault::Held, 1000, "GET");
  const fs::path ours = dir / "ours.bin.tavik-part";
  const fs::path theirs = dir / "theirs.bin.tavik-part";
  for (const fs::path& target : {dir / "ours.bin", dir / "theirs.bin"}) {
    Child running = child("big.bin", kSize, target);
    fs::path partial = target;
    partial += ".tavik-part";
    const std::uint64_t want = target == dir / "ours.bin" ? 8u << 20 : 0;
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      return fs::file_size(partial, ec) >= want && !ec && partials(db).size() == (want > 0 ? 1u : 2u);
    })) << "the download of " << target << " did not get going";
    ASSERT_EQ(::kill(running.pid(), SIGKILL), 0);
    const int killed = running.pid();
    running.stop();
    EXPECT_EQ(partials(db).back().path, partial.string());
    EXPECT_EQ(partials(db).back().pid, killed);
  }
  EXPECT_GE(fs::file_size(ours), 8u << 20);
  fs::remove(theirs);
  std::ofstream(theirs) << "theirs";

  // A partial file of this process, still being written.
  const fs::path live = dir / "live.bin.tavik-part";
  std::ofstream(live) << "live";
  const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const objects::Namespace with_db = namespace_for(direct, {}, db);
  const auto id = await([&]() { return transfer::remember_partial(with_db, live, fd, 10); });
  ::close(fd);
  ASSERT_TRUE(id);

  const auto cleaned = await([&]() { return transfer::remove_abandoned_partials(db); });
  ASSERT_TRUE(cleaned) << cleaned.error().full();
  EXPECT_EQ(cleaned->removed, 1u);
  EXPECT_EQ(cleaned->kept, 1u);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(file_text(theirs), "theirs");
  EXPECT_EQ(file_text(live), "live");
  ASSERT_EQ(partials(db).size(), 1u);
  EXPECT_EQ(partials(db)[0].path, live.string());

  // Nothing more to do at a second start.
  const auto again = await([&]() { return transfer::remove_abandoned_partials(db); });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->removed + again->kept, 0u);
  EXPECT_EQ(partials(db).size(), 1u);
}

}  // namespace
}  // namespace orvo::test
