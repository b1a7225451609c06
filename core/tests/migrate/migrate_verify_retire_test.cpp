// Copy verification and source retirement against moto (both sides behind
// fault proxies), with jobs copied by the real runner into a real database
// file; targets changed behind the job's back with rclone; what is left
// listed with rclone and s3cmd, and the source's index read back.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "migrate/credentials.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/list_source.h"
#include "migrate/retire.h"
#include "migrate/verify.h"
#include "migrate_run_fixture.h"
#include "support/rgw.h"
#include "store/rows.h"
#include "store/write.h"

namespace orvo::migrate {
namespace {

using orvo::test::pattern;
using orvo::test::scalar;
using orvo::test::text;
using test::Fault;
using test::ok;
using test::RunFixture;

constexpr std::uint64_t MiB = 1ull << 20;

std::string said(const Result<bool>& r) { return r ? (*r ? "true" : "false") : r.error().full(); }
std::string said(const Result<RetireCounts>& r) {
  if (!r) return r.error().full();
  return std::to_string(r->deleted) + " deleted, " + std::to_string(r->kept) + " kept";
}
std::string copied(const Result<RunOutcome>& r) {
  return r ? (*r == RunOutcome::Copied ? "true" : "false") : r.error().full();
}
std::string said(const Result<std::int64_t>& r) { return r ? std::to_string(*r) : r.error().full(); }

struct Checks : RunFixture {
  using RunFixture::RunFixture;
  void two_spellings_lose_nothing();
  void retirement_states_each_target();
  void a_slash_key_with_bytes();
  void a_slash_key_over_an_empty_marker();
  // rclone on the test's moto, as another program changing the buckets.
  void rclone(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "rclone");
    auto r = orvo::test::run(args, orvo::test::rclone_env(srv), input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string at_target(const std::string& key) { return "t:" + target_bucket + "/t/" + key; }

  Result<bool> verify(std::int64_t id) {
    RunStores st = stores();
    db::Database d = s.db;
    return test::on_core([=]() { return verify_job(d, id, st); });
  }
  Result<RetireCounts> retire(std::int64_t id, std::string word, std::optional<storage::StorageClient> client = {}) {
    storage::StorageClient source = client.value_or(proxied);
    db::Database d = s.db;
    return test::on_core([=]() { return retire_source(d, id, word, source); });
  }

  // A job of the objects, copied by a run (overwrite, one task at a time
  // so that faults meet the rows in id order).
  std::int64_t copied_job(const std::vector<std::pair<std::string, std::string>>& objects, Options options = {}) {
    std::vector<std::string> markers;
    for (const auto& [k, body] : objects) {
      if (k.ends_with('/')) {
        markers.push_back(k);
      } else {
        orvo::test::put_object(direct, k, body);
      }
    }
    EXPECT_EQ(orvo::test::write_keys(direct, markers), "");
    options.conflict = ConflictPolicy::overwrite;
    options.concurrency = 1;
    const std::int64_t id = make_job(options);
    EXPECT_EQ(ok(run(id)), RunOutcome::Copied);
    return id;
  }

  std::string row_of(std::int64_t id, const std::string& key) {
    return text(s.c, "SELECT state || coalesce(':' || last_error, '') FROM migration_objects WHERE job = " +
                         std::to_string(id) + " AND key = '" + key + "'");
  }
  void set_row(std::int64_t id, const std::string& key, const std::string& assignments) {
    exec("UPDATE migration_objects SET " + assignments + " WHERE job = " + std::to_string(id) + " AND key = '" + key +
         "'");
  }

  // The source's index: every indexed path, a folder's with "/".
  std::set<std::string> indexed(const std::string& identity) {
    std::set<std::string> out;
    auto ns = ok(store::find_namespace_id(s.c, identity));
    if (!ns) return out;
    auto st = s.c.prepare(
        "SELECT d.path || o.name || CASE WHEN o.is_dir THEN '/' ELSE '' END FROM objects o JOIN dirs d ON d.id = "
        "o.dir WHERE d.ns = ?1");
    EXPECT_TRUE(st);
    st->bind(1, *ns);
    while (*st->step()) out.insert(std::string(st->text(0)));
    return out;
  }
  // Every source object of the job entered in the source's index, as a
  // listing of the browser would have.
  void index_source(const std::string& identity, const std::vector<std::string>& keys) {
    auto ns = ok(orvo::store::namespace_id(s.c, identity));
    for (const auto& k : keys) {
      if (k.ends_with('/')) {
        ASSERT_TRUE(orvo::store::upsert_entries(s.c, ns, k, 1));
      } else {
        ASSERT_TRUE(orvo::store::upsert_entry(s.c, ns, {{k, 1, 1}}, 1));
      }
    }
  }
  std::string source_namespace(std::int64_t id) { return text(s.c, "SELECT source_namespace" + where(id)); }
  // Every key of the source below "p/" (markers included, as s3cmd lists).
  std::set<std::string> source_keys() {
    std::set<std::string> out;
    for (const auto& k : orvo::test::s3cmd_keys(srv, bucket)) {
      if (k.starts_with("p/")) out.insert(k.substr(2));
    }
    return out;
  }
};

std::string crc_text(const std::string& body) {
  RunningChecksum sum(ChecksumKind::crc32c);
  sum.update(body);
  return checksum_finish_base64(std::move(sum));
}

TEST_F(Checks, VerificationOfEveryKindOfRow) {
  const std::string body = "0123456789";
  const std::vector<std::pair<std::string, std::string>> objects = {
      {"p/intact", body},         {"p/rcat-same", body},        {"p/rcat-short", body},
      {"p/deleted", body},        {"p/denied", body},           {"p/nosum-etag", body},
      {"p/nosum-multipart", body}, {"p/nosum-noetag", body},    {"p/sum-other-etag", body},
      {"p/failed", body},         {"p/pending", body},          {"p/d/", ""},
      {"p/e/", ""},               {"p/f/", ""},                 {"p/skipped-intact", body},
      {"p/skipped-rewritten", body}};
  const std::int64_t id = copied_job(objects);
  // Changed behind the job's back.
  rclone({"rcat", at_target("rcat-same")}, "abcdefghij");
  rclone({"rcat", at_target("rcat-short")}, "012345678");
  rclone({"deletefile", at_target("deleted")});
  orvo::test::put_object(target_direct, "t/f/", "not empty");
  rclone({"rcat", at_target("skipped-rewritten")}, "9876543210");
  const std::string other_md5 = "0123456789abcdef0123456789abcdef";
  set_row(id, "p/nosum-etag", "checksum = NULL, source_etag = '" + other_md5 + "'");
  set_row(id, "p/nosum-multipart", "checksum = NULL, source_etag = '" + other_md5 + "-2'");
  set_row(id, "p/nosum-noetag", "checksum = NULL, source_etag = NULL");
  set_row(id, "p/sum-other-etag", "source_etag = '" + other_md5 + "'");
  set_row(id, "p/failed", "state = 'failed', last_error = 'earlier'");
  set_row(id, "p/pending", "state = 'pending'");
  set_row(id, "p/e/", "size = 5");
  // Skipped rows (never copied by the job) with a checksum of an older copy.
  set_row(id, "p/skipped-intact", "state = 'skipped', checksum = 'crc32c:AAAAAA=='");
  set_row(id, "p/skipped-rewritten", "state = 'skipped', checksum = 'crc32c:AAAAAA=='");
  // The third row's stat is refused (rows are checked in id order, one at a time).
  target_proxy->clear_seen();
  target_proxy->push(Fault::None, 2, "HEAD");
  target_proxy->push(Fault::Status403, 1, "HEAD");

  EXPECT_EQ(said(verify(id)), "false");
  const std::map<std::string, std::string> expect = {
      {"p/intact", "verified"},
      {"p/rcat-same", "failed:校验和不一致"},
      {"p/rcat-short", "failed:大小不一致"},
      {"p/deleted", "failed:缺失"},
      {"p/nosum-etag", "failed:ETag 不一致"},
      {"p/nosum-multipart", "verified"},
      {"p/nosum-noetag", "verified"},
      {"p/sum-other-etag", "verified"},
      {"p/failed", "failed:earlier"},
      {"p/pending", "pending"},
      {"p/d/", "verified"},
      {"p/e/", "failed:大小不一致"},
      {"p/f/", "verified"},
      {"p/skipped-intact", "verified"},
      {"p/skipped-rewritten", "failed:校验和不一致"},
  };
  for (const auto& [key, state] : expect) EXPECT_EQ(row_of(id, key), state) << key;
  EXPECT_TRUE(row_of(id, "p/denied").starts_with("failed:HeadObject")) << row_of(id, "p/denied");
  EXPECT_NE(row_of(id, "p/denied").find("403"), std::string::npos) << row_of(id, "p/denied");
  // A size mismatch is decided by the stat alone.
  for (const auto& seen : target_proxy->seen()) {
    if (seen.method == "GET") {
      EXPECT_EQ(seen.target.find("rcat-short"), std::string::npos) << seen.target;
    }
  }
  // The checksum path stores the target's checksum; a skipped row passing
  // on its ETags drops the older copy's.
  EXPECT_EQ(text(s.c, "SELECT checksum FROM migration_objects WHERE key = 'p/nosum-multipart'"), crc_text(body));
  EXPECT_EQ(scalar(s.c, "SELECT checksum IS NULL FROM migration_objects WHERE key = 'p/skipped-intact'"), 1);
  EXPECT_EQ(job_state(id), "verify_failed");
  EXPECT_EQ(scalar(s.c, "SELECT verified_at IS NULL" + where(id)), 1);
  EXPECT_EQ(column(id, "verified_objects"), 7);
  EXPECT_GT(column(id, "finished_at"), 0);
}

TEST_F(Checks, VerificationEndStates) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> objects;
    std::function<void(Checks&, std::int64_t)> before;
    std::string result, state, rows;
    bool verified_at;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, {}, "true", "verified", "", true},
      {"all skipped", {{"p/a", "a"}, {"p/b", "b"}},
       [](Checks& f, std::int64_t id) {
         f.exec("UPDATE migration_objects SET state = 'skipped' WHERE job = " + std::to_string(id));
       },
       "true", "verified", "p/a=verified p/b=verified", true},
      {"one pending row", {{"p/a", "a"}, {"p/b", "b"}},
       [](Checks& f, std::int64_t id) { f.set_row(id, "p/b", "state = 'pending'"); }, "false", "verify_failed",
       "p/a=verified p/b=pending", false},
      {"a verified job is checked again against its checksums", {{"p/a", "a"}, {"p/b", "b"}},
       [](Checks& f, std::int64_t id) {
         EXPECT_EQ(said(f.verify(id)), "true");
         f.rclone({"rcat", f.at_target("b")}, "c");
       },
       // verified_at stays the earlier pass's.
       "false", "verify_failed", "p/a=verified p/b=failed:校验和不一致", true},
      {"a write refused half way ends the pass", {{"p/a", "a"}, {"p/b", "b"}, {"p/c", "c"}},
       [](Checks& f, std::int64_t) {
         f.exec("CREATE TRIGGER refuse BEFORE UPDATE ON migration_objects WHEN NEW.key = 'p/b' AND NEW.state = "
                "'verified' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
       },
       "refused by the test", "verifying", "p/a=verified p/b=copied p/c=copied", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bucket = orvo::test::fresh_bucket(srv);
    direct = orvo::test::client_for(srv, bucket);
    proxied = orvo::test::client_for(srv, bucket, orvo::test::fast_policy(), false, proxy.endpoint());
    target_on(srv);
    const std::int64_t id = c.objects.empty() ? make_job() : copied_job(c.objects);
    if (c.before) c.before(*this, id);
    EXPECT_EQ(said(verify(id)), c.result);
    EXPECT_EQ(job_state(id), c.state);
    EXPECT_EQ(rows(id), c.rows);
    EXPECT_EQ(scalar(s.c, "SELECT verified_at IS NOT NULL" + where(id)), c.verified_at ? 1 : 0);
    exec("DROP TRIGGER IF EXISTS refuse");
  }
}

TEST_F(Checks, TheConfirmationWord) {
  profiles::Profile p;
  p.bucket = "  photos-2024\u3000";
  EXPECT_EQ(retire_confirmation_word(p), "photos-2024");
  p.bucket = " \t ";
  EXPECT_EQ(retire_confirmation_word(p), "删除源");
  EXPECT_EQ(said(require_verified_at(std::nullopt)), "没有校验时间");
  EXPECT_EQ(*require_verified_at(5), 5);
}

TEST_F(Checks, RetirementChecksInOrder) {
  Options options;
  options.allow_retire = true;
  const std::int64_t id = copied_job({{"p/a", "a"}}, options);
  ASSERT_EQ(said(verify(id)), "true");
  const std::string now = std::to_string(platform::unix_seconds());
  struct Case {
    const char* name;
    std::string set;  // columns of the job changed first
    std::string word;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"retirement off and not verified: the order decides",
       "options = json_set(options, '$.allow_retire', json('false')), state = 'copied'", bucket, "退役默认关闭"},
      {"not verified", "state = 'copied'", bucket, "需要先通过校验"},
      {"another word", "", "other", "确认文字不匹配"},
      {"other letter case", "", std::string(1, static_cast<char>(std::toupper(bucket[0]))) + bucket.substr(1),
       "确认文字不匹配"},
      {"no verification time", "verified_at = NULL", bucket, "没有校验时间"},
      {"the clock set back", "verified_at = " + now + " + 1000", bucket, "仍在保留期内"},
      {"still retained", "options = json_set(options, '$.retention_secs', 3600), verified_at = " + now, bucket,
       "仍在保留期内"},
      {"the retention saturating",
       "options = json_set(options, '$.retention_secs', json('18446744073709551615')), verified_at = 1", bucket,
       "仍在保留期内"},
  };
  const std::string dump = test::row_dump(s.c, id);
  const std::string restore = "UPDATE migrations SET options = " + text(s.c, "SELECT quote(options)" + where(id)) +
                              ", state = 'verified', verified_at = " + text(s.c, "SELECT verified_at" + where(id)) +
                              at(id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.set.empty()) exec("UPDATE migrations SET " + c.set + at(id));
    const std::string before = test::row_dump(s.c, id);
    EXPECT_EQ(said(retire(id, c.word)), c.error);
    EXPECT_EQ(test::row_dump(s.c, id), before) << "changed";
    exec(restore);
  }
  ASSERT_EQ(test::row_dump(s.c, id), dump);
  EXPECT_EQ(source_keys(), (std::set<std::string>{"a"}));
  // Spaces around the name pass; retention 0 at the verification time
  // itself passes; a second retirement is refused.
  EXPECT_EQ(said(retire(id, "  " + bucket + " \n")), "1 deleted, 0 kept");
  EXPECT_EQ(job_state(id), "retired");
  EXPECT_EQ(source_keys(), (std::set<std::string>{}));
  EXPECT_EQ(said(retire(id, bucket)), "需要先通过校验");
}

TEST_F(Checks, RetirementDeletesOnlyWhatVerificationChecked) {
  Options options;
  options.allow_retire = true;
  const std::vector<std::pair<std::string, std::string>> objects = {
      {"p/m/", ""}, {"p/m/one", "1"}, {"p/pending", "p"}, {"p/failed", "f"}, {"p/skipped", "s"},
      {"p/gone", "g"}, {"p/z", "z"}, {"p/n/", ""}, {"p/n/kept", "k"}};
  const std::int64_t id = copied_job(objects, options);
  ASSERT_EQ(said(verify(id)), "true");
  const std::string ns = source_namespace(id);
  std::vector<std::string> keys;
  for (const auto& o : objects) keys.push_back(o.first);
  index_source(ns, keys);
  set_row(id, "p/pending", "state = 'pending'");
  set_row(id, "p/failed", "state = 'failed'");
  set_row(id, "p/skipped", "state = 'skipped'");
  // Deleted by someone else, and rewritten after the verification.
  rclone({"deletefile", "t:" + bucket + "/p/gone"});
  rclone({"rcat", "t:" + bucket + "/p/n/kept"}, "rewritten");
  proxy.clear_seen();
  EXPECT_EQ(said(retire(id, bucket)), "5 deleted, 1 kept");
  // The kept object's row waits for a run and a new verification.
  EXPECT_EQ(job_state(id), "paused");
  EXPECT_EQ(rows(id),
            "p/failed=failed p/gone=verified p/m/=verified p/m/one=verified p/n/=verified p/n/kept=pending "
            "p/pending=pending p/skipped=skipped p/z=verified");
  EXPECT_EQ(text(s.c, "SELECT size || ':' || attempts FROM migration_objects WHERE key = 'p/n/kept'"), "9:0");
  EXPECT_EQ(source_keys(), (std::set<std::string>{"failed", "n/kept", "pending", "skipped"}));
  EXPECT_TRUE(orvo::test::rclone_tree(srv, bucket, "p").contains("n/kept"));
  // The index lost exactly what the source lost: the marker "p/n/" is gone
  // from the source, but its kept object keeps the folder.
  EXPECT_EQ(indexed(ns), (std::set<std::string>{"p/", "p/failed", "p/n/", "p/n/kept", "p/pending", "p/skipped"}));
  // Every file before any folder marker, each deletion conditional.
  std::vector<std::string> deletes;
  for (const auto& seen : proxy.seen()) {
    if (seen.method != "DELETE") continue;
    deletes.push_back(seen.target.substr(seen.target.find("/p/") + 1));
    EXPECT_TRUE(seen.headers.contains("if-match")) << seen.target;
  }
  EXPECT_EQ(deletes, (std::vector<std::string>{"p/m/one", "p/z", "p/m/", "p/n/"}));
  EXPECT_EQ(scalar(s.c, "SELECT COUNT(*) FROM changes WHERE kind = 'delete'"), 4);
  EXPECT_EQ(said(retire(id, bucket)), "需要先通过校验");
}

TEST_F(Checks, NoDeletableRowEndsRetired) {
  Options options;
  options.allow_retire = true;
  const std::int64_t id = make_job(options);  // no rows at all
  ASSERT_EQ(said(verify(id)), "true");
  EXPECT_EQ(said(retire(id, bucket)), "0 deleted, 0 kept");
  EXPECT_EQ(job_state(id), "retired");
  EXPECT_GE(column(id, "finished_at"), column(id, "verified_at"));
  EXPECT_EQ(scalar(s.c, "SELECT COUNT(*) FROM changes"), 0);
}

TEST_F(Checks, AFailedDeletionLeavesTheIndexAsTheSource) {
  Options options;
  options.allow_retire = true;
  const std::vector<std::pair<std::string, std::string>> objects = {
      {"p/a", "a"}, {"p/b", "b"}, {"p/c", "c"}, {"p/d", "d"}, {"p/e/", ""}};
  const std::int64_t id = copied_job(objects, options);
  ASSERT_EQ(said(verify(id)), "true");
  const std::string ns = source_namespace(id);
  index_source(ns, {"p/a", "p/b", "p/c", "p/d", "p/e/"});
  proxy.push(Fault::None, 2, "DELETE");
  proxy.push(Fault::Status403, 1, "DELETE");
  const std::string said_ = said(retire(id, bucket));
  EXPECT_TRUE(said_.starts_with("deleting p/c: ")) << said_;
  EXPECT_NE(said_.find("403"), std::string::npos) << said_;
  EXPECT_EQ(job_state(id), "retiring");
  EXPECT_EQ(source_keys(), (std::set<std::string>{"c", "d", "e/"}));
  EXPECT_EQ(indexed(ns), (std::set<std::string>{"p/", "p/c", "p/d", "p/e/"}));
}

TEST_F(Checks, AConditionalDeletionRefusedKeepsItsObject) {
  Options options;
  options.allow_retire = true;
  const std::int64_t id = copied_job({{"p/a", "a"}, {"p/b", "b"}}, options);
  ASSERT_EQ(said(verify(id)), "true");
  // The object is rewritten while its deletion is on the way: moto answers
  // the If-Match with 412.
  proxy.push(Fault::Held, 1, "DELETE");
  Result<RetireCounts> r = fail("not run");
  std::thread retiring([&] { r = retire(id, bucket); });
  ASSERT_TRUE(proxy.wait_seen("DELETE"));
  orvo::test::put_object(direct, "p/a", "A");
  proxy.release_held();
  retiring.join();
  EXPECT_EQ(said(r), "1 deleted, 1 kept");
  EXPECT_EQ(job_state(id), "paused");
  EXPECT_EQ(rows(id), "p/a=pending p/b=verified");
  EXPECT_EQ(body("p/a"), "A");
  EXPECT_EQ(source_keys(), (std::set<std::string>{"a"}));
}

// A job from "photos/" to "photos/backup/" of one bucket never copies its
// own copies, however often it runs, and its retirement leaves them.
TEST_F(Checks, ATargetInsideTheSourceEndToEnd) {
  for (const char* k : {"photos/a.jpg", "photos/2024/b.jpg"}) orvo::test::put_object(direct, k, k);
  target = proxied;
  target_bucket = bucket;
  target_direct = direct;
  Options options;
  options.allow_retire = true;
  options.conflict = ConflictPolicy::overwrite;
  const std::int64_t id = make_job(options, {}, "photos/", "photos/backup/");
  EXPECT_EQ(copied(run(id)), "true");
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(test::on_core([=, this]() { return list_source(s.db, id, direct); }));
    EXPECT_EQ(copied(run(id)), "true");
  }
  EXPECT_EQ(orvo::test::rclone_tree(srv, bucket, "photos"),
            (std::set<std::string>{"2024/", "2024/b.jpg", "a.jpg", "backup/", "backup/2024/", "backup/2024/b.jpg",
                                   "backup/a.jpg"}));
  ASSERT_EQ(said(verify(id)), "true");
  EXPECT_EQ(said(retire(id, bucket)), "2 deleted, 0 kept");
  EXPECT_EQ(orvo::test::rclone_tree(srv, bucket, "photos"),
            (std::set<std::string>{"backup/", "backup/2024/", "backup/2024/b.jpg", "backup/a.jpg"}));
}

std::string said_all(const Result<RetireCounts>& r) {
  if (!r) return r.error().full();
  return fmt::format("{} deleted, {} kept, {} kept for the target", r->deleted, r->kept, r->target_kept);
}

// One moto bucket as http://127.0.0.1:P and as http://localhost:P (and as
// an empty endpoint with AWS_ENDPOINT_URL), "proj/" to "proj/": a job
// stored before creation compared what endpoints reach. Its run now lists
// nothing (the target is the whole source, so every key is its own copy)
// where it used to skip all eight, verification passes, and the retirement
// refuses: every object is still there.
void Checks::two_spellings_lose_nothing() {
  std::set<std::string> keys;
  for (int i = 1; i <= 8; ++i) {
    const std::string k = "proj/" + std::to_string(i);
    orvo::test::put_object(direct, k, "body of " + k);
    keys.insert(k);
  }
  target = proxied;
  target_bucket = bucket;
  target_direct = direct;
  const std::string port = srv.host.substr(srv.host.rfind(':') + 1);
  profiles::Profile keyless = test::side(srv, bucket, "-");
  keyless.endpoint = keyless.access_key_id = keyless.secret_access_key = "";
  const profiles::Profile sources[] = {test::side(srv, bucket), keyless};
  for (const profiles::Profile& from : sources) {
    SCOPED_TRACE(from.endpoint.empty() ? "AWS_ENDPOINT_URL" : from.endpoint);
    const profiles::Profile to = test::side(srv, bucket, "http://localhost:" + port);
    Options options;
    options.allow_retire = true;
    store::NewJob j{profiles::storage_identity(from), "proj/", "", "", profiles::storage_identity(to), "proj/",
                    profile_to_json(from),           profile_to_json(to), options.to_json()};
    const std::int64_t id = test::done(db_jobs::migration_insert(s.db, std::move(j), 1));
    ASSERT_TRUE(put_job_keys(id, Side::source, from));
    ASSERT_TRUE(put_job_keys(id, Side::target, to));
    ::setenv("AWS_ENDPOINT_URL", srv.endpoint.c_str(), 1);
    EXPECT_EQ(copied(run(id)), "true");
    EXPECT_EQ(tally(id), "");
    ASSERT_EQ(said(verify(id)), "true");
    EXPECT_EQ(said(retire(id, bucket)), "源和目标是同一位置");
    ::unsetenv("AWS_ENDPOINT_URL");
    EXPECT_EQ(job_state(id), "verified");
    std::set<std::string> left;
    for (const auto& k : orvo::test::s3cmd_keys(srv, bucket)) left.insert(k);
    EXPECT_EQ(left, keys);
  }
}

// Between verification and retirement one target is deleted and one is
// overwritten at the same size by another client: both sources are kept,
// their rows say why (the export shows it) and wait for a run, and the job
// ends "paused".
void Checks::retirement_states_each_target() {
  Options options;
  options.allow_retire = true;
  const std::int64_t id = copied_job({{"p/a", "aaaa"}, {"p/b", "bbbb"}, {"p/c", "cccc"}}, options);
  ASSERT_EQ(said(verify(id)), "true");
  rclone({"deletefile", at_target("b")});
  rclone({"rcat", at_target("c")}, "CCCC");
  EXPECT_EQ(said_all(retire(id, bucket)), "1 deleted, 0 kept, 2 kept for the target");
  EXPECT_EQ(job_state(id), "paused");
  EXPECT_EQ(rows(id), "p/a=verified p/b=pending:目标缺失，源已保留 p/c=pending:目标在校验后有改动，源已保留");
  EXPECT_EQ(source_keys(), (std::set<std::string>{"b", "c"}));
  // The next run copies them again; the retirement then deletes them (and
  // finds the first already gone).
  EXPECT_EQ(copied(run(id)), "true");
  ASSERT_EQ(said(verify(id)), "true");
  EXPECT_EQ(said_all(retire(id, bucket)), "3 deleted, 0 kept, 0 kept for the target");
  EXPECT_EQ(source_keys(), (std::set<std::string>{}));
  EXPECT_EQ(orvo::test::read_object(target_direct, "t/c"), "cccc");
}

// A "source" that carries the job's own mark is a copy of the job: kept.
TEST_F(Checks, ASourceCarryingTheJobsMarkIsKept) {
  Options options;
  options.allow_retire = true;
  const std::int64_t id = copied_job({{"p/a", "a"}, {"p/b", "b"}}, options);
  ASSERT_EQ(said(verify(id)), "true");
  storage::WriteOptions marked;
  marked.user_metadata = {{std::string(kJobMarkKey), std::to_string(id) + "@" + std::to_string(column(id, "created_at"))}};
  auto bytes = std::make_shared<const std::string>("b");
  ASSERT_TRUE(orvo::test::await([&]() { return direct.put("p/b", storage::http::Body{bytes, *bytes}, marked); }));
  set_row(id, "p/b", "source_mtime = NULL");  // the same bytes: only the mark tells
  EXPECT_EQ(said_all(retire(id, bucket)), "1 deleted, 0 kept, 1 kept for the target");
  EXPECT_EQ(row_of(id, "p/b"), "pending:源和目标是同一位置");
  EXPECT_EQ(source_keys(), (std::set<std::string>{"b"}));
}

// A key ending in "/" that holds bytes is copied with them and verified by
// size and checksum, so the job retires; verifying the retired job reports
// beside its state, which stays "retired".
void Checks::a_slash_key_with_bytes() {
  orvo::test::put_object(direct, "p/x/", "bytes under a slash");
  orvo::test::put_object(direct, "p/y", "y");
  Options options;
  options.allow_retire = true;
  options.conflict = ConflictPolicy::overwrite;
  const std::int64_t id = make_job(options);
  EXPECT_EQ(copied(run(id)), "true");
  EXPECT_EQ(orvo::test::read_object(target_direct, "t/x/"), "bytes under a slash");
  EXPECT_EQ(text(s.c, "SELECT size FROM migration_objects WHERE key = 'p/x/'"), "19");
  ASSERT_EQ(said(verify(id)), "true");
  EXPECT_EQ(said_all(retire(id, bucket)), "2 deleted, 0 kept, 0 kept for the target");
  EXPECT_EQ(job_state(id), "retired");
  EXPECT_EQ(source_keys(), (std::set<std::string>{}));

  EXPECT_EQ(said(verify(id)), "true");
  EXPECT_EQ(job_state(id), "retired");
  rclone({"rcat", at_target("y")}, "z");
  EXPECT_EQ(said(verify(id)), "false");
  EXPECT_EQ(job_state(id), "retired");
  EXPECT_EQ(row_of(id, "p/y"), "failed:校验和不一致");
}

// A key ending in "/" with bytes over an empty marker of its name at the
// target is no match under "skip if the same": the run reports the
// conflict, keeps the marker, and verification does not pass the row.
void Checks::a_slash_key_over_an_empty_marker() {
  orvo::test::put_object(direct, "p/同名空标记/", std::string(80, 'm'));
  ASSERT_EQ(orvo::test::write_keys(target_direct, {"t/同名空标记/"}), "");
  Options options;
  options.conflict = ConflictPolicy::skip_if_match;
  const std::int64_t id = make_job(options);
  EXPECT_EQ(copied(run(id)), "true");
  EXPECT_EQ(row_of(id, "p/同名空标记/"), "failed:冲突：目标已存在且内容不同");
  EXPECT_EQ(text(s.c, "SELECT size FROM migration_objects WHERE key = 'p/同名空标记/'"), "80");
  EXPECT_EQ(said(verify(id)), "false");
  EXPECT_NE(row_of(id, "p/同名空标记/").find("failed"), std::string::npos);
  EXPECT_EQ(orvo::test::read_object(target_direct, "t/同名空标记/"), "");
}

// The same on the run's RGW, source and target alike.
struct ChecksOnRgw : Checks {
  ChecksOnRgw() : Checks(orvo::test::rgw()) {}
};

TEST_F(Checks, TwoSpellingsOfOneBucketLoseNothing) { two_spellings_lose_nothing(); }
TEST_F(ChecksOnRgw, TwoSpellingsOfOneBucketLoseNothing) { two_spellings_lose_nothing(); }
TEST_F(Checks, RetirementStatesEachTarget) { retirement_states_each_target(); }
TEST_F(ChecksOnRgw, RetirementStatesEachTarget) { retirement_states_each_target(); }
TEST_F(Checks, AKeyEndingInASlashWithBytes) { a_slash_key_with_bytes(); }
TEST_F(ChecksOnRgw, AKeyEndingInASlashWithBytes) { a_slash_key_with_bytes(); }
TEST_F(Checks, AKeyEndingInASlashWithBytesOverAnEmptyMarker) { a_slash_key_over_an_empty_marker(); }

}  // namespace
}  // namespace orvo::migrate
