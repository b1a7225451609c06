// Whole-object checksum reads and the stat of a listed object, against moto
// (through the fault proxy where a request must be held or seen).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "migrate/read.h"
#include "migrate_fixture.h"
#include "support/bucket_fixture.h"
#include "support/fault_proxy.h"
#include "support/process.h"
#include "support/storage_client.h"

namespace orvo::migrate {
namespace {

using orvo::test::FaultProxy;
using Fault = FaultProxy::Fault;
using Reads = orvo::test::BucketFixture;

// The expected digest comes from the system's tool, independent of the code under test. The stream
// is a temporary, closed at the end of its statement, so the file is complete before the tool
// reads it. The digest is the first 64 characters of the output.
std::string sha256sum(const std::string& bytes) {
  const auto file = orvo::test::fresh_dir("sha") / "data";
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto r = orvo::test::run({"sha256sum", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, 64);
}

// Pacer(0) sets no bandwidth limit. The control is copied, but its copies share the cancel flag,
// so a test can raise it from outside while the read runs.
Result<std::string> checksum(const storage::StorageClient& client, const std::string& key, std::uint64_t size,
                             ChecksumKind kind, std::optional<std::string> etag = std::nullopt,
                             RunControl control = {}) {
  return orvo::test::await([=]() { return checksum_by_reading(client, key, size, kind, Pacer(0), control, etag); });
}

// The object must exist and have an ETag, as the optional is dereferenced unchecked.
std::string etag_of(const storage::StorageClient& client, const std::string& key) {
  return *orvo::test::stat_entry(client, key).etag;
}

TEST_F(Reads, ChecksumsOfSmallAndLargeObjectsPinnedOrNot) {
  put("empty", "");
  put("abc", "abc");
  // 9 MiB is two ranges in the tests below, so 20 MiB takes at least three, and the digest must
  // run on across their borders.
  const std::string big = orvo::test::pattern(20 << 20, 7);
  put("big", big);
  struct Case {
    std::string key;
    std::uint64_t size;
    ChecksumKind kind;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"empty", 0, ChecksumKind::crc32c, "crc32c:AAAAAA=="},
      {"abc", 3, ChecksumKind::crc32c, "crc32c:Nks/tw=="},
      {"big", big.size(), ChecksumKind::sha256, "sha256:" + sha256sum(big)},
  };
  for (const auto& c : cases) {
    for (bool pinned : {false, true}) {
      std::optional<std::string> etag;
      if (pinned) etag = etag_of(direct, c.key);
      auto r = checksum(direct, c.key, c.size, c.kind, etag);
      ASSERT_TRUE(r) << c.key << ": " << r.error().full();
      EXPECT_EQ(*r, c.expect) << c.key << (pinned ? " pinned" : "");
    }
  }
  // Every read must have given back its buffer units; one kept would leave fewer free than the
  // total.
  EXPECT_EQ(buffer_units_free(), kBufferUnits);
}

// The sizes are those the caller expects of a 3-byte object, so "shorter" asks for 4 and "longer"
// for 2. A wrong size fails with the same kind as a wrong ETag.
TEST_F(Reads, APinnedReadOfAnotherVersionOrSizeFails) {
  put("abc", "abc");
  const std::string etag = etag_of(direct, "abc");
  struct Case {
    const char* name;
    std::uint64_t size;
    std::string etag;
  };
  for (const Case& c : {Case{"another ETag", 3, "0123456789abcdef0123456789abcdef"}, Case{"shorter", 4, etag},
                        Case{"longer", 2, etag}}) {
    auto r = checksum(direct, "abc", c.size, ChecksumKind::crc32c, c.etag);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::PreconditionFailed) << c.name << ": " << r.error().full();
  }
}

TEST_F(Reads, AnObjectReplacedDuringTheReadFails) {
  const std::uint64_t size = 9 << 20;  // two ranges
  put("big", orvo::test::pattern(size, 1));
  const std::string etag = etag_of(direct, "big");
  // Faults are used up in order: the first range passes and the second is held at the proxy.
  proxy.push(Fault::None, 1, "GET");
  proxy.push(Fault::Held, 1, "GET");
  std::optional<Result<std::string>> r;
  std::thread reader([&] { r = checksum(proxied, "big", size, ChecksumKind::crc32c, etag); });
  // Waiting for the second GET places the replacement between the two ranges. Any earlier and the
  // first range could already meet the new version.
  ASSERT_TRUE(proxy.wait_seen("GET", 2));
  // One PutObject: moto refuses the multipart form rcat streams larger
  // objects with.
  auto rcat = orvo::test::run({"rclone", "rcat", "--streaming-upload-cutoff", "64M", "t:" + bucket + "/big"}, orvo::test::rclone_env(srv),
                              orvo::test::pattern(size, 2));
  EXPECT_EQ(rcat.exit_code, 0) << rcat.err;
  proxy.release_held();
  // The reader thread writes r, so it may be looked at only after the join.
  reader.join();
  ASSERT_FALSE(*r) << "a checksum over two versions";
  EXPECT_EQ(r->error().kind(), ErrorKind::PreconditionFailed) << r->error().full();
  // Holds for every request seen because rcat talks to the server directly and not through the
  // proxy. ETags are kept unquoted here, while the header carries the quotes.
  for (const auto& seen : proxy.seen()) {
    EXPECT_EQ(seen.headers.at("if-match"), "\"" + etag + "\"") << seen.target;
    EXPECT_TRUE(seen.headers.contains("range")) << seen.target;
  }
}

TEST_F(Reads, TheCancelFlagEndsTheReadAtTheNextChunk) {
  const std::uint64_t size = 9 << 20;  // two ranges
  put("big", orvo::test::pattern(size, 3));
  proxy.push(Fault::None, 1, "GET");
  proxy.push(Fault::Held, 1, "GET");
  RunControl control;
  std::optional<Result<std::string>> r;
  std::thread reader([&] { r = checksum(proxied, "big", size, ChecksumKind::sha256, std::nullopt, control); });
  ASSERT_TRUE(proxy.wait_seen("GET", 2));
  // Raised while the second range is still held, so the flag is already up when its bytes arrive
  // and the outcome does not depend on timing.
  control.cancel->store(true);
  proxy.release_held();
  reader.join();
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(r->error().full(), "cancelled");
}

TEST_F(Reads, StatOfAListedObject) {
  put("a.txt", "hello");
  auto stat = [&](const std::string& key) {
    return orvo::test::await([=, this]() { return stat_listed_object(direct, key); });
  };
  auto found = stat("a.txt");
  // Two layers: the outer result is a failed request, the inner optional a missing object.
  ASSERT_TRUE(found && *found) << (found ? "missing" : found.error().full());
  const ListedObject& o = **found;
  EXPECT_EQ(o.key, "a.txt");
  EXPECT_EQ(o.size, 5u);
  ASSERT_TRUE(o.source_etag);
  EXPECT_EQ(*o.source_etag, "5d41402abc4b2a76b9719d911017c592");  // md5("hello"), unquoted
  EXPECT_TRUE(o.source_mtime && *o.source_mtime > 1'700'000'000);

  // A missing key is a successful answer with nothing in it, not an error.
  auto missing = stat("nothing-here");
  ASSERT_TRUE(missing) << missing.error().full();
  EXPECT_FALSE(*missing);

  struct Case {
    std::optional<std::string> etag;
    std::optional<std::string> stored;
  };
  // Only a surrounding pair of quotes is removed: "\"\"" becomes an empty ETag, which differs from
  // none at all, and a lone quote stays as it is.
  for (const Case& c : {Case{"\"\"", ""}, Case{"\"", "\""}, Case{std::nullopt, std::nullopt},
                        Case{"\"abc\"", "abc"}, Case{"abc", "abc"}}) {
    storage::ObjectHead head;
    head.etag = c.etag;
    head.modified = 1'700'000'000;
    const ListedObject l = listed_object("k", head);
    EXPECT_EQ(l.source_etag, c.stored) << c.etag.value_or("<none>");
    EXPECT_EQ(l.source_mtime, 1'700'000'000);
  }
}

}  // namespace
}  // namespace orvo::migrate
