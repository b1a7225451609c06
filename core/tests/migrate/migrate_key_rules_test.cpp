// The migration's key rules as one table each: prefixes and items, target
// keys, listed entries, rejected keys, CSV fields, endpoint keys, and where
// a job would read or overwrite its own copies.

#include <gtest/gtest.h>

#include <cstdlib>

#include "migrate/keys.h"

namespace orvo::migrate {
namespace {

using Opt = std::optional<std::string>;

// normalize_prefix trims outer white space first, U+3000 included, and strips leading slashes
// after that. It then adds one closing slash unless the text already ends in one, so "a//" stays
// as it is. Text of slashes and blanks alone becomes the empty prefix, which is the whole bucket.
TEST(MigrateKeyRules, PrefixesItemsAndBases) {
  const std::pair<const char*, const char*> prefixes[] = {
      {"", ""},
      {"/", ""},
      {" \t/// \u3000", ""},
      {"/photos/", "photos/"},
      {" photos/2024 ", "photos/2024/"},
      {"a//", "a//"},
      {"//a//b", "a//b/"},
      {"/ a", " a/"},  // white space between the slashes and the name stays
  };
  for (const auto& [in, out] : prefixes) EXPECT_EQ(normalize_prefix(in), out) << '"' << in << '"';

  // The root of an empty prefix is "/", so a listing never starts from an empty path.
  EXPECT_EQ(listing_root(""), "/");
  EXPECT_EQ(listing_root("photos"), "photos/");

  // Unlike a prefix, an item gets no closing slash: that slash is what tells a folder from an
  // object, so "a/b " must become the object "a/b". White space behind the leading slashes goes
  // too: "/ a/" gives "a/", where normalize_prefix would keep the blank.
  const std::pair<const char*, const char*> items[] = {
      {"/a/b.txt", "a/b.txt"}, {"/ a/", "a/"}, {"a/b ", "a/b"}, {" / ", ""}, {"//x//", "x//"},
  };
  for (const auto& [in, out] : items) EXPECT_EQ(item_key(in), out) << '"' << in << '"';

  // The base is cut at a slash, not at the last equal character: "x/y/z/" and "x/y/zz/" share
  // "x/y/z" but have the base "x/y/", and "ab" with "ac" has none. Items that normalize to nothing
  // are left out, or the "/" beside "docs/" would pull the base down to the bucket.
  const std::pair<std::vector<std::string>, const char*> bases[] = {
      {{"a/b/c.txt"}, "a/b/"},
      {{"a/b/", "a/c.txt"}, "a/"},
      {{"x/y/z/", "x/y/zz/"}, "x/y/"},
      {{"ab", "ac"}, ""},
      {{"docs/", "/"}, "docs/"},
      {{}, ""},
      {{" ", "/"}, ""},
      {{"/docs/a.txt", " /docs/b/"}, "docs/"},
  };
  // A vector has no stream operator, so gtest's printer writes it.
  for (const auto& [in, out] : bases) EXPECT_EQ(common_base_folder(in), out) << ::testing::PrintToString(in);
}

TEST(MigrateKeyRules, TargetKeys) {
  struct Case {
    const char* source;
    const char* target;
    const char* key;
    // No value means that the job does not cover the key.
    Opt out;
  };
  // The normalized source prefix is cut off the key and the target prefix put before the rest:
  // "/photos/2024/b.jpg" loses its slash, then "photos/", and ends as "backup/2024/b.jpg". The
  // folder "photos/" itself leaves no rest and so has no target. "photosx/a" fails because the
  // prefix is compared with its closing slash.
  const Case prefix_jobs[] = {
      {"photos", "backup", "photos/a.jpg", "backup/a.jpg"},
      {"photos/", "/backup/", "/photos/2024/b.jpg", "backup/2024/b.jpg"},
      {"photos", "backup", "photos/", std::nullopt},
      {"photos", "backup", "photosx/a", std::nullopt},
      {"", "", "a.txt", "a.txt"},
      {"src", "", "src/a", "a"},
      {"", "t", "//a", "t/a"},
  };
  for (const auto& c : prefix_jobs) EXPECT_EQ(target_key(c.source, c.target, c.key), c.out) << c.key;

  // A folder item covers every key below it, an object item just the key equal to it.
  const std::vector<std::string> selection = {"photos/2024/", "photos/cover.jpg"};
  // What is cut off is the base, not the item, so the name of the selected folder survives in the
  // target: "photos/2024/a.jpg" less "photos/" is "2024/a.jpg".
  EXPECT_EQ(selected_target_key("photos/", selection, "dst", "photos/2024/a.jpg"), Opt("dst/2024/a.jpg"));
  EXPECT_EQ(selected_target_key("photos/", selection, "dst", "photos/cover.jpg"), Opt("dst/cover.jpg"));
  EXPECT_EQ(selected_target_key("photos/", selection, "dst", "photos/2023/a.jpg"), std::nullopt);
  EXPECT_EQ(selected_target_key("photos/", selection, "dst", "photos/cover.jpg.bak"), std::nullopt);
  // Here the folder is its own base, so its marker leaves an empty rest and gets no target key.
  EXPECT_EQ(selected_target_key("photos/2024/", {"photos/2024/"}, "dst", "photos/2024/"), std::nullopt);
  // An empty item covers the whole bucket, while an empty list, in the last case, covers nothing.
  EXPECT_EQ(selected_target_key("", {""}, "dst", "/any"), Opt("dst/any"));
  EXPECT_EQ(selected_target_key("photos/", {}, "dst", "photos/a"), std::nullopt);

  Job prefix_job;
  prefix_job.source_prefix = "photos/";
  prefix_job.target_prefix = "backup/";
  // job_target_key returns a plain string, so a key outside the job comes back as it was given
  // instead of as no value.
  EXPECT_EQ(job_target_key(prefix_job, "photos/a"), "backup/a");
  EXPECT_EQ(job_target_key(prefix_job, "/other/a"), "/other/a");  // unchanged, leading "/" included
  Job selected = prefix_job;
  // Having items switches the job from the prefix rule to the selection rule. The prefix is still
  // "photos/", yet "photos/2023/x" now falls outside.
  selected.source_base = "photos/";
  selected.source_items = selection;
  EXPECT_EQ(job_target_key(selected, "photos/2024/x"), "backup/2024/x");
  EXPECT_EQ(job_target_key(selected, "photos/2023/x"), "photos/2023/x");
  // The roots to list are the items if there are some, otherwise the one prefix.
  EXPECT_EQ(source_roots(selected), selection);
  EXPECT_EQ(source_roots(prefix_job), std::vector<std::string>{"photos/"});

  auto entry = [](const char* path, bool dir) {
    Entry e;
    e.path = path;
    e.is_dir = dir;
    return e;
  };
  // A listed folder may come without its closing slash; the key always has one, as its marker
  // object does. The prefix's own folder and the bucket's "/" give no key, as they would leave
  // nothing to copy under a name.
  EXPECT_EQ(entry_object_key("photos", entry("/photos/2024", true)), Opt("photos/2024/"));
  EXPECT_EQ(entry_object_key("photos", entry("/photos/", true)), std::nullopt);
  EXPECT_EQ(entry_object_key("photos", entry("/photos/a.jpg", false)), Opt("photos/a.jpg"));
  EXPECT_EQ(entry_object_key("photos", entry("/other/a.jpg", false)), std::nullopt);
  EXPECT_EQ(entry_object_key("", entry("/", true)), std::nullopt);
  EXPECT_EQ(entry_object_key("", entry("a/", true)), Opt("a/"));
}

TEST(MigrateKeyRules, RejectedKeysAndCsvFields) {
  const std::string k1024(1024, 'k');
  // The checks run in a fixed order and the first hit is the reason. 1024 bytes still pass. U+0085
  // is the last but not the only C1 control tested for by code point rather than by byte, and
  // U+00A0, past that range, is allowed. Two dots count only as a whole segment, so "a/..b" and
  // "..." pass.
  const std::pair<std::string, Opt> keys[] = {
      {"", "空键"},
      {"/", "空键"},
      {std::string(1024, 'k') + "\\", "长度超过 1024 字节"},  // 1025 bytes: the order decides
      {k1024, std::nullopt},
      {"a\tb", "含控制字符"},
      {"a\x7f", "含控制字符"},
      {"a\u0085b", "含控制字符"},
      {"a\u00a0b", std::nullopt},
      {"a\\b", "含反斜杠"},
      {"a/../b", "含 .."},
      {"..", "含 .."},
      {"a/..", "含 .."},
      {"../a", "含 .."},
      {"a/./b", std::nullopt},
      {"a//b", std::nullopt},
      {"...", std::nullopt},
      {"a/..b", std::nullopt},
  };
  for (const auto& [key, reason] : keys) {
    const auto got = key_reject_reason(key);
    // The key is cut to 20 bytes in the message to keep the 1024-byte ones readable.
    EXPECT_EQ(got ? Opt(std::string(*got)) : std::nullopt, reason) << key.substr(0, 20);
  }

  // A comma, a quote, a line feed or a lone carriage return puts the field in quotes, and inner
  // quotes are doubled. Everything else, the empty field included, is written bare.
  const std::pair<const char*, const char*> fields[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"lone\rreturn", "\"lone\rreturn\""},  // a reader of RFC 4180 would split the row
      {"", ""},
  };
  for (const auto& [in, out] : fields) EXPECT_EQ(csv_field(in), out) << in;
}

// Sets no access key, which decides what an empty endpoint stands for in the comparisons below.
profiles::Profile side(const char* endpoint, const char* bucket, const char* root, const char* region = "") {
  profiles::Profile p;
  p.endpoint = endpoint;
  p.bucket = bucket;
  p.root = root;
  p.region = region;
  return p;
}

TEST(MigrateKeyRules, EndpointKeys) {
  // endpoint_key only tidies the text: it trims, drops closing slashes and lowers ASCII letters.
  // With nothing left, as for " / ", the key is "aws:" and the trimmed region. It does not find
  // that two spellings reach one server.
  const std::pair<profiles::Profile, const char*> cases[] = {
      {side(" HTTPS://S3.Example.com// ", "b", ""), "https://s3.example.com"},
      {side("https://s3.example.com", "b", ""), "https://s3.example.com"},
      {side("s3.example.com", "b", ""), "s3.example.com"},  // the scheme is part of the key
      {side("", "b", "", " eu-west-1 "), "aws:eu-west-1"},
      {side(" / ", "b", ""), "aws:"},
      {side("https://Ä.example", "b", ""), "https://Ä.example"},  // ASCII letters only
  };
  for (const auto& [p, key] : cases) EXPECT_EQ(s3::endpoint_key(p), key) << p.endpoint;
}

// Endpoints are compared by what they reach: spelling, default ports, the
// AWS forms and host names of one address are one place; another scheme,
// port, path or address is another.
TEST(MigrateKeyRules, EndpointsAreComparedByWhatTheyReach) {
  struct Case {
    profiles::Profile a, b;
    bool same;
  };
  // The access key makes an empty endpoint mean Amazon S3, so these cases do not depend on the
  // environment.
  auto keyed = [](const char* endpoint, const char* bucket = "b", const char* region = "") {
    auto p = side(endpoint, bucket, "", region);
    p.access_key_id = "AKIA";
    return p;
  };
  // A missing scheme counts as https, hence port 443. User names are dropped, and so is a first
  // host label equal to the bucket: "b.minio.example.com" with bucket "b" is "minio.example.com".
  // The region in an AWS host does not set two endpoints apart.
  const Case cases[] = {
      {keyed("http://127.0.0.1:9000"), keyed("http://localhost:9000"), true},
      {keyed("http://127.0.0.1:9000"), keyed("http://LOCALHOST:9000/"), true},
      {keyed("http://127.0.0.1:9000"), keyed("http://localhost:9001"), false},
      {keyed("http://localhost:9000"), keyed("https://localhost:9000"), false},
      {keyed("http://localhost:9000/s3"), keyed("http://localhost:9000"), false},
      {keyed("https://s3.example.com:443"), keyed("s3.example.com"), true},
      {keyed("http://s3.example.com:80/"), keyed("HTTP://S3.EXAMPLE.COM"), true},
      {keyed("https://user@s3.example.com"), keyed("https://s3.example.com"), true},
      {keyed("", "b", "eu-west-1"), keyed("https://s3.eu-west-1.amazonaws.com", "b", "eu-west-1"), true},
      {keyed("", "b"), keyed("https://s3.us-east-1.amazonaws.com"), true},
      {keyed("https://s3-eu-west-1.amazonaws.com"), keyed("https://s3.dualstack.eu-west-1.amazonaws.com"), true},
      {keyed("https://b.s3.eu-west-1.amazonaws.com"), keyed("https://s3.amazonaws.com"), true},
      {keyed("https://b.minio.example.com"), keyed("https://minio.example.com"), true},
      {keyed("http://[::1]:9000"), keyed("http://[::1]:9000/"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_endpoint(c.a, c.b), c.same) << c.a.endpoint << " / " << c.b.endpoint;
    // Both sides of every case name bucket "b", so the endpoint alone decides and the two answers
    // must agree.
    EXPECT_EQ(same_bucket(c.a, c.b), c.same) << c.a.endpoint << " / " << c.b.endpoint;
  }
  // The path keeps its case because servers may tell "/Path" from "/path"; only the scheme and the
  // host are lowered.
  EXPECT_EQ(endpoint_place(keyed(" HTTPS://User@S3.Example.com:8443/Path// ")),
            (EndpointPlace{"https", "s3.example.com", 8443, "/Path"}));

  // An empty endpoint of a profile without keys is AWS_ENDPOINT_URL, as the
  // storage client builds it; one with keys is Amazon S3.
  ::setenv("AWS_ENDPOINT_URL", " http://127.0.0.1:9000/ ", 1);
  EXPECT_TRUE(same_endpoint(side("", "b", ""), keyed("http://localhost:9000")));
  EXPECT_FALSE(same_endpoint(keyed(""), keyed("http://localhost:9000")));
  ::unsetenv("AWS_ENDPOINT_URL");
  // The same keyless profile is Amazon S3 once the variable is gone, so the environment is read at
  // each comparison and not remembered.
  EXPECT_TRUE(same_endpoint(side("", "b", ""), keyed("https://s3.amazonaws.com")));
}

// Rule (a): listing a root passes over the target inside it; (b): a copy
// refuses target keys inside a root that lies inside the target; (c): one
// full key on one bucket is one place, whatever the two roots.
TEST(MigrateKeyRules, OverlapRules) {
  auto job = [](profiles::Profile source, const char* source_prefix, std::vector<std::string> items,
                profiles::Profile target, const char* target_prefix) {
    Job j;
    j.source_profile = std::move(source);
    j.target_profile = std::move(target);
    j.source_prefix = source_prefix;
    j.source_items = std::move(items);
    // Taken from the job's own list, since the parameter was moved from one line earlier.
    j.source_base = common_base_folder(j.source_items);
    j.target_prefix = target_prefix;
    return j;
  };
  const auto bucket = side("https://s3.example.com", "b", "");
  const auto bucket_again = side("HTTPS://s3.example.com/", " b ", "");
  // Keys of this profile live under "data/" in the bucket, so its "in/" is the full key
  // "data/in/".
  const auto under_data = side("https://s3.example.com", "b", "/data/");
  const auto other_bucket = side("https://s3.example.com", "c", "");
  const auto other_host = side("https://s3.other.com", "b", "");

  struct Case {
    const char* name;
    Job job;
    std::vector<std::pair<std::string, Opt>> skipped;   // root -> prefix passed over
    std::vector<std::pair<std::string, bool>> refused;  // target key -> refused
  };
  // Both rules compare full keys but answer in the caller's terms. In "one bucket under two roots"
  // the target "in/out/" is "data/in/out/" in full, and that is what a listing of "data/in/"
  // passes over. A root that lies inside the target is never passed over; its keys are refused as
  // targets instead.
  const Case cases[] = {
      {"target inside the source",
       job(bucket, "photos/", {}, bucket_again, "photos/backup/"),
       {{"photos/", "photos/backup/"}},
       {{"photos/backup/a.jpg", false}}},
      {"source inside the target",
       job(bucket, "photos/2024/", {}, bucket, "photos/"),
       {{"photos/2024/", std::nullopt}},
       {{"photos/2024/a.jpg", true}, {"photos/2023/a.jpg", false}, {"photos/2024", false}}},
      {"through selected items",
       job(bucket, "", {"a/", "a/t/x/", "a/t/f.txt"}, bucket, "a/t/"),
       {{"a/", "a/t/"}, {"a/t/x/", std::nullopt}, {"a/t/f.txt", std::nullopt}},
       {{"a/t/x/1", true}, {"a/t/f.txt", true}, {"a/t/foo", false}, {"a/t/f.txt2", false}}},
      {"one bucket under two roots",
       job(bucket, "data/in/", {}, under_data, "in/out/"),
       {{"data/in/", "data/in/out/"}},
       {{"in/out/k", false}}},
      {"the other root inside",
       job(under_data, "x/", {}, bucket, "data/"),
       {{"x/", std::nullopt}},
       {{"data/x/k", true}, {"data/y/k", false}}},
      {"two buckets untouched",
       job(bucket, "p/", {}, other_bucket, "p/q/"),
       {{"p/", std::nullopt}},
       {{"p/q/k", false}, {"p/k", false}}},
      {"two endpoints untouched", job(bucket, "", {}, other_host, ""), {{"", std::nullopt}}, {{"k", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [root, prefix] : c.skipped) EXPECT_EQ(own_copies_prefix(c.job, root), prefix) << root;
    for (const auto& [key, refused] : c.refused) EXPECT_EQ(target_inside_source(c.job, key), refused) << key;
  }

  EXPECT_TRUE(same_bucket(bucket, bucket_again));
  EXPECT_FALSE(same_bucket(bucket, other_bucket));
  EXPECT_EQ(full_location(under_data, "in/"), "data/in/");
  EXPECT_EQ(full_location(bucket, "in/"), "in/");
  EXPECT_TRUE(same_location(bucket, "data/in", under_data, "/in/"));
  EXPECT_TRUE(same_location(under_data, "", bucket, "data"));
  // The same prefix text under two roots is two places: "data/in/" against "data/data/in/".
  EXPECT_FALSE(same_location(bucket, "data/in", under_data, "data/in/"));
  EXPECT_FALSE(same_location(bucket, "p", other_bucket, "p"));
}

}  // namespace
}  // namespace orvo::migrate
