// Tool error objects: the mapping of internal errors, the written form, and
// the clean-up of storage texts (keys to paths, secrets, addresses and the
// peer curl could not reach out, retryable settled).

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "storage/objects.h"
#include "storage/s3_error.h"
#include "support/storage_client.h"
#include "workspace/error.h"
#include "workspace/workspace_fs.h"

namespace orvo::errors {
namespace {

using S = StorageError::Status;

// Follows an error from its internal form to the text a client may see. Internal errors, whether
// built here or made by the storage client, are first mapped to a tool error object with a fixed
// set of members. Sanitising then takes that object and the workspace's mounts, turns storage keys
// into workspace paths, redacts addresses, buckets and credentials, and settles the code and the
// retryable flag. The mounts are its source for prefixes, endpoints and secrets, so each test sets
// up mounts that match its texts. Expected objects are mostly compared as dumped JSON, whose
// members come out in alphabetical order.
CoreError storage(std::string kind, S status, std::string op, std::vector<std::pair<std::string, std::string>> ctx,
                  std::string message = {}) {
  return StorageError{std::move(kind), status, std::move(op), std::move(ctx), std::move(message), {}}.error();
}

TEST(ToolErrors, BuiltObjectsAndTheirWrittenForm) {
  // The code decides which extra member is added: Conflict gets a null current_etag, BackendError
  // a false retryable.
  EXPECT_EQ(error_object("Conflict", "m").dump(), R"({"code":"Conflict","current_etag":null,"message":"m"})");
  EXPECT_EQ(error_object("BackendError", "operation failed").dump(),
            R"({"code":"BackendError","message":"operation failed","retryable":false})");
  // Codes are case-sensitive: the lower-case spelling gets no current_etag, which leaves code and
  // message only.
  EXPECT_EQ(error_object("conflict", "m").size(), 2u);
  EXPECT_EQ(too_large(7).dump(),
            R"({"code":"TooLarge","message":"file exceeds the configured read cap","size":7,"suggested_tool":"share"})");
  // The flag picks the wording: true reports a change since the read and quotes the etag, with
  // null for none; false says the object already exists. The current_etag member is filled in both
  // cases.
  EXPECT_EQ(conflict(std::nullopt, true).dump(),
            R"({"code":"Conflict","current_etag":null,"message":"changed since read; current_etag is null"})");
  EXPECT_EQ(conflict("abc", false).dump(),
            R"({"code":"Conflict","current_etag":"abc","message":"already exists; pass overwrite:true or if_match"})");
}

TEST(ToolErrors, MappingOfInternalErrors) {
  using K = workspace::VfsError::Kind;
  struct Case {
    CoreError error;
    std::string json;
  };
  // The same 400 answer means a rejected key for a write but stays a BackendError for a list.
  // Context added on the way up does not hide the kind, as the cancelled job shows. A plain error
  // with no storage kind has its text replaced by "operation failed", so an internal message such
  // as the stopped reader does not reach the client.
  const Case cases[] = {
      {workspace::VfsError::of(K::OutsideWorkspace).error(),
       R"({"code":"OutsideWorkspace","message":"path is outside this workspace"})"},
      {workspace::VfsError::of(K::Cancelled).error().context("job"),
       R"({"code":"Cancelled","message":"job cancelled; partial work remains"})"},
      {workspace::VfsError::conflict("e1", true).error(),
       R"({"code":"Conflict","current_etag":"e1","message":"changed since read; current_etag is e1"})"},
      {workspace::VfsError::restore_conflict("/a/x (1)").error(),
       R"({"code":"Conflict","current_etag":null,"message":"the original path is occupied"})"},
      {workspace::VfsError::of(K::LimitReached).error(),
       R"({"code":"LimitReached","message":"live enumeration exceeds 100000 entries; use glob or a narrower path"})"},
      {storage("NotFound", S::Permanent, "stat", {{"path", "k"}}),
       R"({"code":"NotFound","message":"workspace object not found"})"},
      {storage("AlreadyExists", S::Permanent, "write", {}),
       R"({"code":"Conflict","current_etag":null,"message":"already exists; pass overwrite:true or if_match"})"},
      {storage("ConditionNotMatch", S::Permanent, "write", {}),
       R"({"code":"Conflict","current_etag":null,"message":"changed since read; current_etag is null"})"},
      {storage("PermissionDenied", S::Permanent, "write", {{"response", "status: 400"}}),
       nlohmann::json{{"code", "InvalidPath"}, {"message", kKeyRejected}}.dump()},
      {storage("PermissionDenied", S::Permanent, "list", {{"response", "status: 400"}}),
       R"({"code":"BackendError","message":"PermissionDenied: PermissionDenied (permanent) at list, context: { response: status: 400 }","retryable":false})"},
      {storage("Unexpected", S::Permanent, "stat", {{"response", "Status: 400"}}),
       R"({"code":"BackendError","message":"Unexpected: Unexpected (permanent) at stat, context: { response: Status: 400 }","retryable":false})"},
      {storage("RateLimited", S::Temporary, "stat", {}, "slow down"),
       R"({"code":"BackendError","message":"RateLimited: RateLimited (temporary) at stat => slow down","retryable":true})"},
      {CoreError("database reader stopped"),
       R"({"code":"BackendError","message":"operation failed","retryable":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_error_from(c.error).dump(), c.json) << c.error.full();
}

// Errors as the storage client makes them: a kind, and the HTTP status of
// the answer when the storage gave one.
CoreError answered(std::string text, ErrorKind kind, int status) {
  CoreError e(std::move(text), kind);
  e.with_code("http", status);
  return e;
}

// An answer as RGW gives it: a code, no <Message>.
storage::http::Response rgw_answer(long status, const std::string& code) {
  storage::http::Response r;
  r.status = status;
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
           "</Code><RequestId>tx0-0</RequestId><HostId>h</HostId></Error>";
  return r;
}

TEST(ToolErrors, MappingOfStorageClientErrors) {
  struct Case {
    CoreError error;
    std::string json;
  };
  // The raw strings need the j delimiter because texts such as (HTTP 403)" contain the sequence
  // that would end a plain one. The two 400 rows share kind and status and differ only in their
  // text: PutObject with a key becomes InvalidPath, ListObjectsV2 does not. A temporary failure
  // without any HTTP status is still retryable.
  const Case cases[] = {
      {answered("HeadObject \"k\" failed: not found (HTTP 404)", ErrorKind::NotFound, 404).context("stat"),
       R"j({"code":"NotFound","message":"workspace object not found"})j"},
      {answered("PutObject \"k\" failed: PreconditionFailed (HTTP 412)", ErrorKind::PreconditionFailed, 412),
       R"j({"code":"Conflict","current_etag":null,"message":"changed since read; current_etag is null"})j"},
      {CoreError("exists", ErrorKind::AlreadyExists),
       R"j({"code":"Conflict","current_etag":null,"message":"already exists; pass overwrite:true or if_match"})j"},
      {answered("PutObject \"k\" failed: KeyTooLongError (HTTP 400)", ErrorKind::Other, 400),
       nlohmann::json{{"code", "InvalidPath"}, {"message", kKeyRejected}}.dump()},
      {answered("ListObjectsV2 failed: bad request (HTTP 400)", ErrorKind::Other, 400),
       R"j({"code":"BackendError","message":"Unexpected: ListObjectsV2 failed: bad request (HTTP 400)","retryable":false})j"},
      {answered("GetObject \"k\" failed: SlowDown (HTTP 503)", ErrorKind::Throttled, 503),
       R"j({"code":"BackendError","message":"RateLimited: GetObject \"k\" failed: SlowDown (HTTP 503)","retryable":true})j"},
      {answered("GetObject \"k\" failed: access denied (HTTP 403)", ErrorKind::AccessDenied, 403),
       R"j({"code":"BackendError","message":"PermissionDenied: GetObject \"k\" failed: access denied (HTTP 403)","retryable":false})j"},
      {CoreError("HeadObject \"k\" failed: connection refused", ErrorKind::Temporary),
       R"j({"code":"BackendError","message":"Unexpected: HeadObject \"k\" failed: connection refused","retryable":true})j"},
      // An answer without a <Message> (RGW's): the code worded by the client.
      {storage::http_error("PutObject \"k\"", rgw_answer(403, "AccessDenied")),
       R"j({"code":"BackendError","message":"PermissionDenied: PutObject \"k\" failed: AccessDenied: access denied (HTTP 403)","retryable":false})j"},
      {storage::http_error("GetObject \"k\"", rgw_answer(503, "SlowDown")),
       R"j({"code":"BackendError","message":"RateLimited: GetObject \"k\" failed: SlowDown: the storage asks for fewer requests (HTTP 503)","retryable":true})j"},
      {storage::http_error("PutObject \"k\"", rgw_answer(412, "PreconditionFailed")),
       R"j({"code":"Conflict","current_etag":null,"message":"changed since read; current_etag is null"})j"},
      // No answer and no storage kind: not told apart from a local failure.
      {CoreError("metadata database busy"), R"j({"code":"BackendError","message":"operation failed","retryable":false})j"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_error_from(c.error).dump(), c.json) << c.error.full();
}

// Gives every mount the same endpoint, bucket and credentials in its profile, so a test overrides
// only what it is about. The mount's own bucket stays empty unless given, separate from the one in
// the profile.
workspace::ResolvedMount mount(std::string name, std::string prefix, std::string bucket = {}) {
  workspace::ResolvedMount m;
  m.name = std::move(name);
  m.prefix = std::move(prefix);
  m.bucket = std::move(bucket);
  m.profile.endpoint = "https://s3.example.test/";
  m.profile.bucket = "main-bkt";
  m.profile.access_key_id = "AKIAEXAMPLE";
  m.profile.secret_access_key = "s3cr3tK3y";
  return m;
}

// Uses BackendError because sanitising rewrites its text, while the NotFound tried further down
// passes through untouched.
ToolError backend(std::string message, bool retryable = false) {
  ToolError e = error_object("BackendError", message);
  e["retryable"] = retryable;
  return e;
}

TEST(ToolErrors, SanitisingRewritesKeysAndRedacts) {
  workspace::WorkspaceFs fs;
  fs.mounts = {mount("docs", "data"), mount("b", "data/archive"), mount("main-bkt", "")};
  struct Case {
    std::string in;
    std::string out;
  };
  // Keys are recognised percent-encoded as well, with hex digits in either case. Addresses go
  // whole, query included, even on a host that belongs to no mount, but the closing bracket or
  // comma after them stays. For other/y the steps are /main-bkt/other/y and then
  // /[redacted]/other/y, since the mount's name is also the bucket's.
  const Case cases[] = {
      {"Unexpected (permanent) at stat, context: { path: data/reports/a.txt }",
       "Unexpected (permanent) at stat, context: { path: /docs/reports/a.txt }"},
      {"at stat, context: { path: data/reports/a.txt } => gone data%2Freports%2Fa.txt data%2freports%2fa.txt",
       "at stat, context: { path: /docs/reports/a.txt } => gone /docs/reports/a.txt /docs/reports/a.txt"},
      {"at write, context: { from: data/archive/x.txt, to: other/y }",
       "at write, context: { from: /b/x.txt, to: /[redacted]/other/y }"},  // "main-bkt" takes every key
      {"listing data/ failed", "listing /docs/ failed"},
      // Request addresses with signatures and tokens never survive.
      {"at stat, context: { uri: https://s3.example.test/main-bkt/k?X-Amz-Signature=abc&X-Amz-Security-Token=tok, "
       "response: x }",
       "at stat, context: { uri: [redacted], response: x }"},
      {"source: error sending request for url (http://10.0.0.5:9000/b/k?sig=1). timed out",
       "source: error sending request for url ([redacted]). timed out"},
      {"HTTPS://Other.Host/path?token=t and key AKIAEXAMPLE with s3cr3tK3y at s3.example.test",
       "[redacted] and key [redacted] with [redacted] at [redacted]"},
      // A mount named like its bucket shows redacted after path rewriting.
      {"at stat, context: { path: zzz/a }", "at stat, context: { path: /[redacted]/zzz/a }"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_error(backend(c.in), fs)["message"], c.out) << c.in;
}

// Keys become paths only where they stand whole, only through the mount
// that made the request, and never inside a bucket or host name.
TEST(ToolErrors, SanitisingMapsWholeKeysOfTheRequestingMount) {
  workspace::WorkspaceFs fs;
  // The prefixes are chosen to turn up inside ordinary text: x in Unexpected, ro in from, a in
  // answer, and failed and HTTP as words of the storage messages themselves. A plain search and
  // replace would garble all of these.
  fs.mounts = {mount("dead", "x"), mount("r", "ro"), mount("m", "a"), mount("p", "pay"), mount("q", "payroll"),
               mount("f", "failed"), mount("h", "HTTP"), mount("o", "other/")};
  // Shares the prefix payroll with q and pay3, so the prefix alone cannot tell which mount a key
  // belongs to. The bucket name contains the prefix too, and must be redacted whole instead of
  // being partly rewritten as a path.
  workspace::ResolvedMount pay2 = mount("pay2", "payroll", "acme-payroll-data");
  pay2.profile.endpoint = "https://two.example.test";
  workspace::ResolvedMount pay3 = mount("pay3", "payroll/", "acme-payroll-data");
  pay3.profile.endpoint = "https://three.example.test";
  fs.mounts.push_back(pay2);
  fs.mounts.push_back(pay3);
  struct Case {
    // Names of the mounts whose keys may be rewritten. An empty list rewrites no key, even though
    // x is the prefix of a mount.
    std::vector<std::string> requesting;
    std::string in;
    std::string out;
  };
  // A bare prefix counts as a key only where it is marked as one: the quoted "a" becomes "/m/",
  // while the loose a at the end of a sentence stays. For ro/ro/ro.txt only the leading prefix is
  // swapped, giving /r/ro/ro.txt; a second pass over the result would spoil it.
  const Case cases[] = {
      // Short prefixes never reach into words.
      {{"dead"}, "HeadObject \"x/e403.txt\" failed: Unexpected answer (HTTP 403)",
       "HeadObject \"/dead/e403.txt\" failed: Unexpected answer (HTTP 403)"},
      {{"r"}, "HeadObject \"ro/a\" failed: (Empty reply from server)",
       "HeadObject \"/r/a\" failed: (Empty reply from server)"},
      {{"m"}, "at stat, context: { path: a/b.txt } => a bad answer, a", "at stat, context: { path: /m/b.txt } => a bad answer, a"},
      {{"m"}, "listing \"a\" failed", "listing \"/m/\" failed"},
      // Prefixes that begin others, and prefixes in the storage's own words.
      {{"p", "q"}, "CopyObject \"payroll/x\" to \"pay/y\" on payday", "CopyObject \"/q/x\" to \"/p/y\" on payday"},
      {{"f"}, "HeadObject \"failed/a\" failed: not found", "HeadObject \"/f/a\" failed: not found"},
      {{"h"}, "GetObject \"HTTP/a\" failed: bad gateway (HTTP 502)", "GetObject \"/h/a\" failed: bad gateway (HTTP 502)"},
      // A key is rewritten once, not again inside the path it became.
      {{"r"}, "at write, context: { path: ro/ro/ro.txt } and \"ro/ro\"",
       "at write, context: { path: /r/ro/ro.txt } and \"/r/ro\""},
      // Only the requesting mount: a key of another mount stays a key.
      {{"dead"}, "listing other/x and x/y", "listing other/x and /dead/y"},
      {{}, "HeadObject \"x/a\" failed", "HeadObject \"x/a\" failed"},
      // Two mounts share a prefix on different endpoints; the bucket holds it.
      {{"pay3"}, "PutObject \"payroll/q.txt\" failed in acme-payroll-data at three.example.test",
       "PutObject \"/pay3/q.txt\" failed in [redacted] at [redacted]"},
      {{"pay2"}, "at stat, context: { path: payroll/q.txt, uri: https://acme-payroll-data.two.example.test/payroll/q.txt }",
       "at stat, context: { path: /pay2/q.txt, uri: [redacted] }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_error(backend(c.in), fs, c.requesting)["message"], c.out) << c.in;
  }
  // Each mount is named once, in order of first appearance, and the root path adds no name.
  EXPECT_EQ(mounts_of({"/pay3/a", "/", "/pay3/", "/q"}), (std::vector<std::string>{"pay3", "q"}));
}

// What a failed request echoes: the endpoint's host in curl's words, and a
// server's copy of the signature and what was signed.
TEST(ToolErrors, SanitisingLeavesNoHostOrSignature) {
  workspace::WorkspaceFs fs;
  fs.mounts = {mount("docs", "data")};
  fs.mounts[0].profile.endpoint = "https://objects.corp-internal.invalid:9000/";
  // Both this and the hash below are 64 hex digits long, the length of a SHA-256 digest in hex.
  const std::string sig(64, 'e');
  const std::string hash = "5f3a" + std::string(60, '0');
  struct Case {
    std::string in;
    std::string out;
  };
  // The host matches in either case, and its port goes with it whether written as :9000 or as
  // "port 9000". An echoed StringToSign is removed across its line breaks, yet the closing (HTTP
  // 403) is kept. The bare etag row shows that 64 hex digits alone are no reason to redact.
  const Case cases[] = {
      {"Could not resolve host: objects.corp-internal.invalid", "Could not resolve host: [redacted]"},
      {"Failed to connect to OBJECTS.corp-internal.invalid port 9000 after 3 ms",
       "Failed to connect to [redacted] after 3 ms"},
      {"connect to objects.corp-internal.invalid:9000 / [objects.corp-internal.invalid]",
       "connect to [redacted] / [redacted]"},
      {"SignatureDoesNotMatch: The request signature we calculated does not match. SignatureProvided " + sig +
           " StringToSign AWS4-HMAC-SHA256\n20260101T000000Z\n20260101/us-east-1/s3/aws4_request\n" + hash +
           " (HTTP 403)",
       "SignatureDoesNotMatch: The request signature we calculated does not match. SignatureProvided [redacted] "
       "StringToSign [redacted] (HTTP 403)"},
      {"<SignatureProvided>" + sig + "</SignatureProvided><CanonicalRequestBytes>47 45 54</CanonicalRequestBytes>",
       "<SignatureProvided>[redacted]</SignatureProvided><CanonicalRequestBytes>[redacted]</CanonicalRequestBytes>"},
      {"CanonicalRequest: GET /data/a.txt; hash " + hash, "CanonicalRequest: [redacted]"},
      // Without an echo, a hash in an ordinary text stays.
      {"etag " + hash, "etag " + hash},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_error(backend(c.in), fs)["message"], c.out) << c.in;
}

// curl names a peer it could not reach by host and port apart; the table
// checks the forms of an endpoint, then the words of a real failure.
TEST(ToolErrors, SanitisingRedactsTheUnreachablePeer) {
  struct Case {
    std::string endpoint;
    std::string in;
    std::string out;
  };
  // An IPv6 endpoint has brackets in its URL but none in curl's message, so the host has to be
  // matched without them.
  const Case cases[] = {
      {"http://127.0.0.1:9", "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "Failed to connect to [redacted] after 0 ms: Couldn't connect to server"},
      {"https://[::1]:9000/", "Failed to connect to ::1 port 9000 after 1 ms",
       "Failed to connect to [redacted] after 1 ms"},
      {"http://minio.local:9000", "connect to minio.local:9000 or minio.local port 9000",
       "connect to [redacted] or [redacted]"},
      // Without a port in the endpoint the host alone goes; curl's port stays.
      {"https://s3.example.test", "Failed to connect to s3.example.test port 443",
       "Failed to connect to [redacted] port 443"},
  };
  for (const Case& c : cases) {
    workspace::WorkspaceFs fs;
    fs.mounts = {mount("docs", "data")};
    fs.mounts[0].profile.endpoint = c.endpoint;
    EXPECT_EQ(sanitize_error(backend(c.in), fs)["message"], c.out) << c.endpoint << " " << c.in;
  }

  storage::ClientConfig config;
  config.bucket = "b";
  // Pointing the client at a loopback port expected to refuse the request makes the error text the
  // library's own, not one written for the test.
  config.endpoint = "http://127.0.0.1:9";
  config.access_key_id = "k";
  config.secret_access_key = "s";
  config.policy = test::fast_policy();
  auto client = storage::StorageClient::create(config);
  ASSERT_TRUE(client) << client.error().full();
  auto stat = test::await([&] { return storage::stat(*client, "data/a.txt"); });
  ASSERT_FALSE(stat);
  workspace::WorkspaceFs fs;
  fs.mounts = {mount("docs", "data")};
  // Sanitising finds the address through the mount, so the mount has to carry the same endpoint
  // the client used.
  fs.mounts[0].profile.endpoint = *config.endpoint;
  const std::string message = sanitize_error(tool_error_from(stat.error()), fs)["message"];
  EXPECT_EQ(message.find("127.0.0.1"), std::string::npos) << message;
  // Shows that something was really redacted: a message that never named the peer, such as
  // "operation failed", would pass the check above by itself.
  EXPECT_NE(message.find("[redacted]"), std::string::npos) << message;
}

// Mounts on one host with different ports: each endpoint goes whole,
// host with port first, whichever mount comes first. A key goes where it
// stands as a token of its own, never out of the middle of a word.
TEST(ToolErrors, SanitisingRedactsEveryEndpointAndWholeKeysOnly) {
  const std::string dead = "Failed to connect to 127.0.0.1 port 36539 after 0 ms: Couldn't connect to server";
  const std::string live = "connect to 127.0.0.1:9000 failed; 127.0.0.1 port 9000 answered";
  // Both mounts share a host, so the order of replacement matters. If the bare host were replaced
  // while handling the first mount, the second one's "port 36539" would be left standing after the
  // redaction.
  for (bool dead_first : {true, false}) {
    workspace::WorkspaceFs fs;
    fs.mounts = {mount("live", "l"), mount("dead", "d")};
    fs.mounts[0].profile.endpoint = "http://127.0.0.1:9000";
    fs.mounts[1].profile.endpoint = "http://127.0.0.1:36539";
    if (dead_first) std::swap(fs.mounts[0], fs.mounts[1]);
    EXPECT_EQ(sanitize_error(backend(dead), fs)["message"], "Failed to connect to [redacted] after 0 ms: Couldn't connect to server")
        << dead_first;
    EXPECT_EQ(sanitize_error(backend(live), fs)["message"], "connect to [redacted] failed; [redacted] answered")
        << dead_first;
  }

  struct Case {
    std::string key_id;
    std::string secret;
    std::string in;
    std::string out;
  };
  // A one-letter secret shows the boundaries: each lone a goes, while those in bad and answer
  // stay. A slash ends a token, so the key id in the credential scope is found, but a hyphen does
  // not, so x-amz survives in x-amz-date. A secret is also matched in its percent-encoded form,
  // se%2Fcr%2Bet.
  const Case cases[] = {
      {"k", "a", "a bad answer from a server, a", "[redacted] bad answer from [redacted] server, [redacted]"},
      {"AKIAEXAMPLE", "s3cr3t", "Credential=AKIAEXAMPLE/20260101/us-east-1 s3cr3ts not s3cr3t.",
       "Credential=[redacted]/20260101/us-east-1 s3cr3ts not [redacted]."},
      {"id", "se/cr+et", "key 'se/cr+et' or se%2Fcr%2Bet, not se/cr+ets", "key '[redacted]' or [redacted], not se/cr+ets"},
      {"id", "x-amz", "x-amz-date and (x-amz)", "x-amz-date and ([redacted])"},
  };
  for (const Case& c : cases) {
    workspace::WorkspaceFs fs;
    fs.mounts = {mount("docs", "data")};
    fs.mounts[0].profile.access_key_id = c.key_id;
    fs.mounts[0].profile.secret_access_key = c.secret;
    EXPECT_EQ(sanitize_error(backend(c.in), fs)["message"], c.out) << c.secret;
  }
}

TEST(ToolErrors, SanitisingSettlesCodeAndRetryable) {
  // Has no mounts at first, so there is no prefix, endpoint or secret to match and only the code
  // and the flag can change.
  workspace::WorkspaceFs fs;
  struct Case {
    std::string message;
    bool retryable_in;
    std::string json_tail;  // code and retryable of the result
  };
  // The text can overrule the flag that came in: a timeout or a 503 turns it on, a 404 turns it
  // off, and "nothing here" leaves it as it was. InvalidKey outweighs the timeout in the same
  // message and changes the code to InvalidPath.
  const Case cases[] = {
      {"Request Timeout", false, R"("retryable":true)"},
      {"response: status: 503", false, R"("retryable":true)"},
      {"status code 404", true, R"("retryable":false)"},
      {"throttled (429)", true, R"("retryable":false)"},
      {"nothing here", true, R"("retryable":true)"},
      {"InvalidKey: Request Timeout", true, ""},
  };
  for (const Case& c : cases) {
    ToolError out = sanitize_error(backend(c.message, c.retryable_in), fs);
    if (c.json_tail.empty()) {
      // An empty tail marks the row whose code changes. InvalidPath carries no retryable, so the
      // whole object is compared to show that the member is gone.
      EXPECT_EQ(out.dump(), nlohmann::json({{"code", "InvalidPath"}, {"message", c.message}}).dump());
    } else {
      // Appending the tail works because retryable sorts after code and message. The message is
      // pasted in unescaped, so a row here must not contain a quote or a backslash.
      EXPECT_EQ(out.dump(), R"({"code":"BackendError","message":")" + c.message + "\"," + c.json_tail + "}");
    }
  }
  // Other codes pass through unchanged, keys and all.
  fs.mounts = {mount("docs", "data")};
  ToolError nf = error_object("NotFound", "path: data/x https://s3.example.test/");
  EXPECT_EQ(sanitize_error(nf, fs), nf);
  // The first "status:" is followed by Arabic-Indic digits, which do not count as a number, and
  // the 500 after the second one is not picked up instead.
  EXPECT_EQ(status_from_message("status: \u0661\u0662\u0663 then status: 500"), std::nullopt);
}

TEST(ToolErrors, ReplaceKeyForms) {
  // The three spellings are the raw key and its percent-encoding with upper-case and lower-case
  // hex; the ü is encoded as its two UTF-8 bytes.
  EXPECT_EQ(replace_key_forms("a b/ü a%20b%2F%C3%BC a%20b%2f%c3%bc", "a b/ü", "X"), "X X X");
  // The replacement is taken literally, so \1 is no back-reference. Adjacent matches are both
  // replaced, since this function, unlike the sanitising above, asks for no boundary around a key.
  EXPECT_EQ(replace_key_forms("abcabc", "abc", "\\1"), "\\1\\1");
}

}  // namespace
}  // namespace orvo::errors
