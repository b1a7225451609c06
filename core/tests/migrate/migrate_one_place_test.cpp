// One bucket as source and target under spellings the name rule does not
// fold ([::1], an IPv4-mapped address, another loopback address, the
// machine's own addresses), on a moto that listens on every address: the
// preview and the retirement find them one place by a probe object, and
// every source object is still there, as s3cmd lists it. Then what the
// probe costs and leaves behind, and its failures, through fault proxies.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <set>

#include "migrate/credentials.h"
#include "migrate/place_probe.h"
#include "migrate/preview.h"
#include "migrate/retire.h"
#include "migrate/verify.h"
#include "migrate_run_fixture.h"

namespace orvo::migrate {
namespace {

using orvo::test::text;
using test::Fault;
using test::ok;
using test::RunFixture;

std::string said(const Result<bool>& r) { return r ? (*r ? "true" : "false") : r.error().full(); }
std::string said(const Result<RetireCounts>& r) {
  return r ? std::to_string(r->deleted) + " deleted, " + std::to_string(r->kept + r->target_kept) + " kept"
           : r.error().full();
}
std::string said(const Result<Preview>& r) { return r ? std::to_string(r->objects) + " objects" : r.error().full(); }

// Hosts of this machine beyond 127.0.0.1: the addresses of its interfaces
// that are up, not loopback and not link-local, as URL hosts.
std::vector<std::string> own_addresses() {
  std::vector<std::string> out;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return out;
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      out.emplace_back(text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&v6)) continue;
      inet_ntop(AF_INET6, &v6, text, sizeof text);
      out.push_back("[" + std::string(text) + "]");
    }
  }
  freeifaddrs(all);
  return out;
}

struct OnePlace : RunFixture {
  OnePlace() : RunFixture(orvo::test::moto_on_every_address()) {}

  std::int64_t job_to(const profiles::Profile& to, const std::string& prefix, const std::string& target_prefix) {
    Options options;
    options.allow_retire = true;
    options.conflict = ConflictPolicy::skip_if_match;
    const profiles::Profile from = test::side(srv, bucket);
    auto made =
        test::on_core([=, this]() { return create_job(s.db, from, to, prefix, "", "", target_prefix, options); });
    EXPECT_TRUE(made) << made.error().full();
    return made.value_or(0);
  }
  Result<Preview> preview_of(std::int64_t id) {
    db::Database d = s.db;
    storage::StorageClient source = proxied;
    return test::on_core([=]() { return preview(d, source, id); });
  }
  Result<bool> verify(std::int64_t id) {
    RunStores st = stores();
    db::Database d = s.db;
    return test::on_core([=]() { return verify_job(d, id, st); });
  }
  // As the page retires: the target built from the job's profile.
  Result<RetireCounts> retire(std::int64_t id) {
    db::Database d = s.db;
    storage::StorageClient source = proxied;
    return test::on_core([=, word = bucket]() { return retire_source(d, id, word, source); });
  }
  std::set<std::string> keys(const std::string& in) {
    std::set<std::string> out;
    for (const auto& k : orvo::test::s3cmd_keys(srv, in)) out.insert(k);
    return out;
  }
  // The probe's requests a proxy saw, as "METHOD key".
  static std::vector<std::string> probes(orvo::test::FaultProxy& p) {
    std::vector<std::string> out;
    for (const auto& seen : p.seen()) {
      const std::string path = seen.target.substr(0, seen.target.find('?'));
      const auto at = path.find(kPlaceProbePrefix);
      if (at == std::string::npos) continue;
      const auto slash = path.find('/', 1);  // after the bucket
      out.push_back(seen.method + " " + path.substr(slash + 1, at - slash - 1) + "*");
    }
    return out;
  }
};

TEST_F(OnePlace, OneBucketUnderAnUnfoldedSpellingIsRefusedAndKeepsEverything) {
  const std::set<std::string> objects = {"proj/1", "proj/2", "proj/3"};
  for (const auto& k : objects) orvo::test::put_object(direct, k, "body of " + k);
  const std::string port = srv.host.substr(srv.host.rfind(':') + 1);
  std::vector<std::string> hosts = {"[::1]", "[::ffff:127.0.0.1]", "127.0.0.2"};
  const std::vector<std::string> own = own_addresses();
  if (own.empty()) ADD_FAILURE() << "this machine has no address beyond loopback to reach the server through";
  hosts.insert(hosts.end(), own.begin(), own.end());
  target_bucket = bucket;
  target_direct = direct;
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const std::string endpoint = "http://" + host + ":" + port;
    target = orvo::test::client_for(srv, bucket, orvo::test::fast_policy(), false, endpoint);
    // The names do not tell: the job is made.
    const std::int64_t id = job_to(test::side(srv, bucket, endpoint), "proj/", "proj/");
    ASSERT_NE(id, 0);
    EXPECT_EQ(said(preview_of(id)), "源和目标是同一位置");
    EXPECT_EQ(text(s.c, "SELECT state || ':' || coalesce(preview, 'none')" + where(id)), "draft:none");
    // A run (every "target" already equals its source) and its
    // verification pass; the retirement still refuses.
    EXPECT_EQ(ok(run(id)), RunOutcome::Copied);
    ASSERT_EQ(said(verify(id)), "true");
    EXPECT_EQ(said(retire(id)), "源和目标是同一位置");
    EXPECT_EQ(job_state(id), "verified");
    EXPECT_EQ(keys(bucket), objects) << "every object kept, no probe left";
  }
}

// The probe's way, seen both ways round on one bucket under two prefixes
// that a spelling makes one, and apart where the prefixes differ.
TEST_F(OnePlace, TheProbeSeesTheSamePlaceFromEitherSide) {
  const std::string port = srv.host.substr(srv.host.rfind(':') + 1);
  Job j;
  j.source_prefix = "a/";
  j.source_profile = test::side(srv, bucket);
  const storage::StorageClient source = direct;
  const storage::StorageClient v6 =
      orvo::test::client_for(srv, bucket, orvo::test::fast_policy(), false, "http://[::1]:" + port);
  struct Case {
    std::string target_prefix;
    ProbeWay way;
    PlaceVerdict::Kind kind;
  };
  for (const Case& c : {Case{"a/", ProbeWay::through_target, PlaceVerdict::Kind::one_place},
                        Case{"a/", ProbeWay::through_source, PlaceVerdict::Kind::one_place},
                        Case{"b/", ProbeWay::through_target, PlaceVerdict::Kind::apart},
                        Case{"b/", ProbeWay::through_source, PlaceVerdict::Kind::apart}}) {
    j.target_prefix = c.target_prefix;
    const PlaceVerdict v = test::on_core([=]() { return probe_place(j, source, v6, c.way); });
    EXPECT_EQ(v.kind, c.kind) << c.target_prefix << " " << static_cast<int>(c.way);
    EXPECT_FALSE(v.why);
  }
  EXPECT_EQ(keys(bucket), std::set<std::string>{});
}

// Two buckets: the preview and the retirement each send the probe's three
// requests (PUT and DELETE through the target, HEAD through the source),
// leave no probe in either bucket, and go on.
TEST_F(OnePlace, TheProbeCostsThreeRequestsAndLeavesNothing) {
  orvo::test::put_object(direct, "p/a", "aaaa");
  orvo::test::put_object(direct, "p/b", "bbbb");
  const std::int64_t id = job_to(test::side(srv, target_bucket, target_proxy->endpoint()), "p/", "t/");
  proxy.clear_seen();
  target_proxy->clear_seen();
  EXPECT_EQ(said(preview_of(id)), "2 objects");
  const std::vector<std::string> through_target = {"PUT t/*", "DELETE t/*"};
  EXPECT_EQ(probes(*target_proxy), through_target);
  EXPECT_EQ(probes(proxy), std::vector<std::string>{"HEAD p/*"});
  EXPECT_EQ(job_state(id), "previewed");

  EXPECT_EQ(ok(run(id)), RunOutcome::Copied);
  ASSERT_EQ(said(verify(id)), "true");
  proxy.clear_seen();
  target_proxy->clear_seen();
  EXPECT_EQ(said(retire(id)), "2 deleted, 0 kept");
  EXPECT_EQ(probes(*target_proxy), through_target);
  EXPECT_EQ(probes(proxy), std::vector<std::string>{"HEAD p/*"});
  EXPECT_EQ(keys(bucket), std::set<std::string>{});
  EXPECT_EQ(keys(target_bucket), (std::set<std::string>{"t/a", "t/b"}));
}

// A probe that cannot be written, looked for or deleted: the preview goes
// on (the retirement probes again), the retirement refuses with the reason
// and deletes nothing; a written probe is deleted even when the look
// failed.
TEST_F(OnePlace, AProbeThatFailsRefusesTheRetirementOnly) {
  orvo::test::put_object(direct, "p/a", "aaaa");
  const std::int64_t id = job_to(test::side(srv, target_bucket, target_proxy->endpoint()), "p/", "t/");
  EXPECT_EQ(ok(run(id)), RunOutcome::Copied);
  ASSERT_EQ(said(verify(id)), "true");
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string reason;
    std::vector<std::string> target_probes;
  };
  const std::vector<Case> cases = {
      {"the write refused",
       [&] { target_proxy->push(Fault::Status403, 1, "PUT"); },
       std::string(kProbeUnwritten),
       {"PUT t/*"}},
      {"the look failing",
       [&] { proxy.push(Fault::Status403, 1, "HEAD"); },
       std::string(kProbeUnlooked),
       {"PUT t/*", "DELETE t/*"}},
      {"the deletion refused",
       [&] { target_proxy->push(Fault::Status403, 1, "DELETE"); },
       std::string(kProbeLeft),
       {"PUT t/*", "DELETE t/*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.clear_seen();
    target_proxy->clear_seen();
    c.fault();
    const std::string refused = said(retire(id));
    EXPECT_TRUE(refused.starts_with(c.reason)) << refused;
    EXPECT_NE(refused.find("403"), std::string::npos) << refused;
    EXPECT_EQ(probes(*target_proxy), c.target_probes);
    EXPECT_EQ(job_state(id), "verified");
    EXPECT_EQ(keys(bucket), std::set<std::string>{"p/a"});

    proxy.clear_seen();
    target_proxy->clear_seen();
    c.fault();
    EXPECT_EQ(said(preview_of(id)), "1 objects");
  }
  // The two probes the refused deletions left, and nothing else.
  std::set<std::string> left = keys(target_bucket);
  EXPECT_EQ(left.size(), 3u);
  EXPECT_TRUE(left.contains("t/a"));
  EXPECT_EQ(said(retire(id)), "1 deleted, 0 kept");
  EXPECT_EQ(keys(bucket), std::set<std::string>{});
}

}  // namespace
}  // namespace orvo::migrate
