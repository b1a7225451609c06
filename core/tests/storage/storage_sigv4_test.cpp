// Our Signature Version 4 signer against botocore's, both with a fixed
// date: the same requests must get the same signatures, and our key
// encoding must match the one botocore's S3 client uses.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "storage/sigv4.h"
#include "storage/uri.h"
#include "support/process.h"

namespace orvo::test {
namespace {

using namespace std::chrono;
using storage::Pairs;

// The same moment as "fixed" in the Python script. The time is part of what is signed, so the two
// must be changed together.
const auto kNow = sys_days{year{2024} / 5 / 1} + hours{12} + minutes{34} + seconds{56};

// One request to be signed by both sides. The defaults at the end let most cases stop at the body.
struct Case {
  std::string name;
  std::string method;
  std::string host;
  std::string key;
  // Names and values before encoding; canonical_query encodes them for the script, and the signer
  // gets them as they are.
  Pairs query;
  Pairs headers;
  std::string body;
  std::string region = "us-east-1";
  // Empty means no session token: the script turns it into None.
  std::string token;
  int presign_expires = 0;  // > 0: presigned URL
};

// Reads a JSON list of cases from standard input and prints a list of paths and signatures in the
// same order. For a header-signed request "sig" is the whole Authorization value, for a presigned
// one just the hex signature. botocore's clock is patched, since its signer otherwise takes the
// current time.
const char* kBotocore = R"PY(
import sys, json, datetime
from unittest import mock
from urllib.parse import quote
from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
cases = json.loads(sys.stdin.read())
fixed = datetime.datetime(2024, 5, 1, 12, 34, 56)
out = []
with mock.patch('botocore.auth.get_current_datetime', return_value=fixed):
    for c in cases:
        creds = Credentials('AKIDEXAMPLE', 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY', c['token'] or None)
        path = '/bucket/' + quote(c['key'].encode('utf-8'), safe='/~')
        url = 'http://' + c['host'] + path + ('?' + c['query'] if c['query'] else '')
        req = AWSRequest(method=c['method'], url=url, headers=dict(c['headers']), data=c['body'].encode('utf-8'))
        if c['expires']:
            S3SigV4QueryAuth(creds, 's3', c['region'], expires=c['expires']).add_auth(req)
            sig = req.url.split('X-Amz-Signature=')[1].split('&')[0]
        else:
            S3SigV4Auth(creds, 's3', c['region']).add_auth(req)
            sig = req.headers['Authorization']
        out.append({'path': path, 'sig': sig})
print(json.dumps(out))
)PY";

TEST(SigV4, MatchesBotocoreWithAFixedDate) {
  // The inputs aim at the canonical form: query pairs out of order, a path with "//" and "/../"
  // that S3 signing must leave alone, a parameter without a value, and a header whose "  two
  // spaces " is signed as "two spaces".
  const std::vector<Case> cases = {
      {"get with query", "GET", "127.0.0.1:9000", "", {{"list-type", "2"}, {"prefix", "a b/"}, {"delimiter", "/"},
       {"start-after", "a b/x+y"}, {"max-keys", "1000"}, {"encoding-type", "url"}}, {}, ""},
      {"put with payload", "PUT", "s3.example.com", "docs/report.txt", {},
       {{"Content-Type", "text/plain"}, {"x-amz-checksum-crc32c", "yZRlqg=="}}, "hello, payload é"},
      {"keys needing encoding", "GET", "localhost:9000", "a//b/../c d+e#f?g=h&i%j/\u65e5\u672c\x01~", {},
       {{"Range", "bytes=0-99"}}, ""},
      {"empty query value and token", "POST", "h:1", "k", {{"uploads", ""}}, {{"X-Amz-Meta-Note", "  two   spaces "}},
       "", "eu-central-1", "session/token+value"},
      {"part upload", "PUT", "h:1", "big", {{"partNumber", "3"}, {"uploadId", "abc/def+=="}}, {}, "part body"},
      {"copy from another bucket", "PUT", "h:1", "dst/a b.txt", {},
       {{"x-amz-copy-source", "src/root/a%20b%2Bc.txt"}, {"x-amz-copy-source-if-match", "\"9b2cf535f27731c974343645a3985328\""},
        {"x-amz-metadata-directive", "REPLACE"}, {"content-type", "text/plain"}, {"cache-control", "max-age=60"},
        {"x-amz-meta-mtime", "1714566896"}}, ""},
      {"part copy", "PUT", "h:1", "dst/big", {{"partNumber", "2"}, {"uploadId", "a+b/c="}},
       {{"x-amz-copy-source", "src/big"}, {"x-amz-copy-source-range", "bytes=5242880-10485759"}}, ""},
      {"presigned url", "GET", "s3.example.com", "shared/photo 1.jpg", {}, {}, "", "us-east-1", "", 604800},
      {"presigned with token", "GET", "h:1", "x", {}, {}, "", "ap-south-1", "tok", 3600},
  };
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases) {
    // Made an array up front so that a case without headers sends [] and not null, which the
    // script's dict() would reject.
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& h : c.headers) headers.push_back({h.first, h.second});
    input.push_back({{"method", c.method},
                     {"host", c.host},
                     {"key", c.key},
                     {"query", storage::canonical_query(c.query)},
                     {"headers", headers},
                     {"body", c.body},
                     {"region", c.region},
                     {"token", c.token},
                     {"expires", c.presign_expires}});
  }
  auto r = run({"python3", "-c", kBotocore}, {}, input.dump());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto theirs = nlohmann::json::parse(r.out);
  // The loop below indexes both lists with the same i, so their lengths must agree first.
  ASSERT_EQ(theirs.size(), cases.size());

  // The same key id and secret as in the script; each case fills in its own session token on a
  // copy.
  const storage::Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    storage::SignInput in;
    in.method = c.method;
    in.host = c.host;
    in.path = "/bucket/" + storage::uri_encode(c.key, true);
    in.query = c.query;
    in.headers = c.headers;
    // Checked before the signature, because a path encoded differently would make the signatures
    // differ too, and this failure names the cause.
    EXPECT_EQ(in.path, theirs[i]["path"].get<std::string>());
    auto cr = creds;
    cr.session_token = c.token;
    if (c.presign_expires > 0) {
      // Whoever makes a link does not sign a body, so S3 has a fixed marker signed in place of the
      // hash.
      in.payload_sha256 = std::string(storage::kUnsignedPayload);
      const auto q = storage::presign_query(in, cr, c.region, kNow, std::chrono::seconds(c.presign_expires));
      // 16 is the length of "X-Amz-Signature=". The rest of the string is compared, so the
      // signature must also be the last parameter.
      EXPECT_EQ(q.substr(q.find("X-Amz-Signature=") + 16), theirs[i]["sig"].get<std::string>());
      EXPECT_NE(q.find("X-Amz-Expires=" + std::to_string(c.presign_expires)), std::string::npos);
    } else {
      in.payload_sha256 = storage::sha256_hex(c.body);
      const auto added = storage::sign_headers(in, cr, c.region, kNow);
      // The signer returns the headers to add, with authorization last; the sign lambda in the
      // next test relies on that order through back().
      EXPECT_EQ(added.back().first, "authorization");
      EXPECT_EQ(added.back().second, theirs[i]["sig"].get<std::string>());
    }
  }
}

// Each thread reuses the key it derived last: a change of secret, day or
// region must derive a new one. A new thread has nothing kept, so its
// signature is the reference.
TEST(SigV4, AKeptKeyServesOnlyItsSecretDayAndRegion) {
  storage::SignInput in;
  in.method = "GET";
  in.host = "h:1";
  in.path = "/bucket/k";
  in.payload_sha256 = std::string(storage::kEmptySha256);
  struct Case {
    const char* secret;
    std::chrono::system_clock::time_point at;
    const char* region;
  };
  // The order matters, as each entry follows one whose key may still be kept. The secret changes
  // first, then the day, then the region, then it returns to the start. The last entry is an hour
  // later on the same day, so the same key applies but the signature has a new time.
  const Case cases[] = {
      {"secret-a", kNow, "us-east-1"},      {"secret-b", kNow, "us-east-1"},
      {"secret-a", kNow + 24h, "us-east-1"}, {"secret-a", kNow + 24h, "eu-west-1"},
      {"secret-a", kNow, "us-east-1"},      {"secret-a", kNow + 1h, "us-east-1"},
  };
  auto sign = [&](const Case& c) {
    return storage::sign_headers(in, storage::Credentials{"AKID", c.secret, ""}, c.region, c.at).back().second;
  };
  std::vector<std::string> here;
  // All are signed on this one thread before any reference is made, so a kept key passes from each
  // case to the next.
  for (const Case& c : cases) here.push_back(sign(c));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string fresh;
    // join makes the new thread finish before fresh is read.
    std::thread([&] { fresh = sign(cases[i]); }).join();
    EXPECT_EQ(here[i], fresh) << i;
  }
  // Guards the comparison above: if secret or day had no effect on the signature, stale keys would
  // go unnoticed.
  EXPECT_NE(here[0], here[1]);
  EXPECT_NE(here[0], here[2]);
}

// With true, uri_encode keeps the slashes of a key; with false it escapes them, as a query value
// needs. A plus is decoded to a space only when asked for, so a key holding a plus survives. An
// escape that is cut short or not hex gives nullopt, not a partial string.
TEST(SigV4, EncodingAndDecoding) {
  EXPECT_EQ(storage::uri_encode("a b+c/d~e", true), "a%20b%2Bc/d~e");
  EXPECT_EQ(storage::uri_encode("a/b", false), "a%2Fb");
  EXPECT_EQ(storage::uri_decode("a%20b%2Bc+d", true), "a b+c d");
  EXPECT_EQ(storage::uri_decode("a+b"), "a+b");
  EXPECT_EQ(storage::uri_decode("%e6%97%a5"), "\u65e5");
  EXPECT_EQ(storage::uri_decode("bad%2"), std::nullopt);
  EXPECT_EQ(storage::uri_decode("bad%zz"), std::nullopt);
}

}  // namespace
}  // namespace orvo::test
