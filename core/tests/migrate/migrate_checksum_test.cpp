// Migration checksums: the standard values, independence from chunking,
// SHA-256 against sha256sum, and which ETags count as plain MD5.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "migrate/checksum.h"
#include "support/test_env.h"

namespace orvo::migrate {
namespace {

// Finishing takes the running checksum by move, so each call builds its own.
std::string one_shot(ChecksumKind kind, std::string_view bytes) {
  RunningChecksum c(kind);
  c.update(bytes);
  return checksum_finish_base64(std::move(c));
}

TEST(MigrateChecksum, KnownValuesAndChunking) {
  struct Case {
    ChecksumKind kind;
    const char* empty;
    const char* abc;
  };
  // Despite the name of checksum_finish_base64, only the crc32c values are base64; the sha256 ones
  // are 64 hex digits. Both carry the algorithm as a prefix.
  const Case cases[] = {
      {ChecksumKind::crc32c, "crc32c:AAAAAA==", "crc32c:Nks/tw=="},
      {ChecksumKind::sha256, "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // No update at all and one update with no bytes must give the same value.
    EXPECT_EQ(checksum_finish_base64(RunningChecksum(c.kind)), c.empty);
    EXPECT_EQ(one_shot(c.kind, ""), c.empty);
    EXPECT_EQ(one_shot(c.kind, "abc"), c.abc);
    RunningChecksum split(c.kind);
    EXPECT_EQ(split.kind(), c.kind);
    split.update("a");
    // An empty chunk between two others must leave the running state as it was.
    split.update("");
    split.update("bc");
    EXPECT_EQ(checksum_finish_base64(std::move(split)), c.abc);
  }
}

// Failures to start or read the command come back as text, which then fails the caller's
// comparison and shows up in its message.
std::string sha256sum(const std::string& bytes) {
  const auto file = test::fresh_dir("sha") / "data";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string command = "sha256sum '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  // Closing comes before the check of read, so the pipe is released on both paths.
  EXPECT_EQ(pclose(pipe), 0) << command;
  if (!read) return "no output";
  // The digest is the first 64 characters of the line; the file name follows it.
  return std::string(line).substr(0, 64);
}

TEST(MigrateChecksum, RandomChunksMatchOneShotAndSha256sum) {
  // The fixed seed repeats the same bytes on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20261218);
  std::string data(1 << 20, '\0');
  for (auto& ch : data) ch = static_cast<char>(rng());

  for (auto kind : {ChecksumKind::crc32c, ChecksumKind::sha256}) {
    const std::string whole = one_shot(kind, data);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      RunningChecksum c(kind);
      // Round 0 keeps chunks below SHA-256's 64-byte block, so no single update fills one; later
      // rounds span many blocks at once.
      std::uniform_int_distribution<std::size_t> len(1, round == 0 ? 63 : 70000);
      std::bernoulli_distribution empty(0.1);
      std::size_t at = 0, empties = 0;
      while (at < data.size()) {
        // The cap makes the last chunk end exactly at the end of the data.
        const std::size_t n = empty(rng) ? 0 : std::min(len(rng), data.size() - at);
        empties += n == 0;
        c.update(std::string_view(data).substr(at, n));
        at += n;
      }
      c.update("");
      // Makes sure the round did include empty chunks. Later rounds draw only about 30 filled
      // chunks (1048576 / 35000), so this depends on the seed.
      EXPECT_GT(empties, 0u);
      EXPECT_EQ(checksum_finish_base64(std::move(c)), whole);
    }
    // The crc32c value has no outside tool to compare with, so only its length is checked: 7
    // characters of prefix and 8 of base64.
    if (kind == ChecksumKind::sha256) EXPECT_EQ(whole, "sha256:" + sha256sum(data));
    else EXPECT_EQ(whole.size(), 15u);
  }
}

TEST(MigrateChecksum, PlainMd5Etag) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string etag;
    bool plain;
  };
  const Case cases[] = {
      {hex32, true},
      {'"' + hex32 + '"', true},
      {"0123456789ABCDEF0123456789ABCDEF", true},
      {"\"0123456789ABCDEF0123456789abcdef\"", true},
      {"", false},
      {"\"", false},
      {"\"\"", false},
      {'"' + hex32, false},                       // unclosed quote stays: 33 characters
      {hex32 + '"', false},                       // a closing quote alone is not dropped
      {"\"\"" + hex32 + "\"\"", false},           // one pair only
      {hex32.substr(1), false},                   // 31
      {hex32 + "0", false},                       // 33
      {"0123456789abcdef0123456789abcdeg", false},
      {"0123456789abcdef0123456789abcd-2", false},  // multipart
      {"\"0123456789abcdef01234567-12\"", false},
      {"W/\"" + hex32 + '"', false},              // weak
      {' ' + hex32.substr(1), false},
  };
  // One surrounding pair of quotes is dropped, then exactly 32 hex digits of either case must
  // remain. The row ending in -2 also has 32 characters and fails only on its dash and, like the
  // one with a leading space, shows that length alone is not enough.
  for (const auto& c : cases) EXPECT_EQ(is_plain_md5_etag(c.etag), c.plain) << c.etag;
}

}  // namespace
}  // namespace orvo::migrate
