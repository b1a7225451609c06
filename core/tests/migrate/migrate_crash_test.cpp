// A run killed (SIGKILL) between a copy and its record, on moto: the next
// run knows the copy for the job's own, folder markers and keys ending in
// "/" that hold bytes as any object, server-side and streamed.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "migrate_run_fixture.h"
#include "support/build_tree.h"
#include "support/process.h"

namespace orvo::migrate {
namespace {

using namespace std::chrono_literals;

bool log_holds(const std::filesystem::path& file, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    if (all.str().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// "key size" of every object of the bucket, as boto3 lists them.
std::string boto3_listing(const orvo::test::S3Server& srv, const std::string& bucket) {
  const std::string script =
      "import boto3,sys\n"
      "s=boto3.client('s3',endpoint_url=sys.argv[1],region_name='us-east-1',aws_access_key_id=sys.argv[2],"
      "aws_secret_access_key=sys.argv[3])\n"
      "r=s.list_objects_v2(Bucket=sys.argv[4])\n"
      "print(' '.join(o['Key']+'='+str(o['Size']) for o in r.get('Contents',[])))\n";
  auto r = orvo::test::run({"python3", "-c", script, srv.endpoint, srv.access_key, srv.secret_key, bucket},
                           {{"AWS_CA_BUNDLE", std::nullopt}});
  if (r.exit_code != 0) return "boto3 failed: " + r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string said(const Result<RunOutcome>& r) { return r ? std::to_string(static_cast<int>(*r)) : r.error().full(); }

using Crash = test::RunFixture;

TEST_F(Crash, ACopyKilledBeforeItsRecordIsTheJobsOwnWhenTheRunGoesOn) {
  const std::string bytes(80, 'b');
  for (const char* mode : {"server-side", "streamed"}) {
    for (const char* killed_at : {"q/z-晚空/", "q/z-晚带字节/"}) {
      SCOPED_TRACE(fmt::format("{} {}", mode, killed_at));
      bucket = orvo::test::fresh_bucket(srv);
      direct = orvo::test::client_for(srv, bucket);
      proxied = orvo::test::client_for(srv, bucket, orvo::test::fast_policy(), false, proxy.endpoint());
      orvo::test::put_object(direct, "crash/a", "alpha");
      orvo::test::put_object(direct, "crash/z-晚带字节/", bytes);
      ASSERT_EQ(orvo::test::write_keys(direct, {"crash/z-晚空/"}), "");
      copier.reset();
      target_on(srv);
      if (std::string(mode) == "server-side") with_copier();
      Options options;
      options.conflict = ConflictPolicy::stop;
      options.concurrency = 1;
      const std::int64_t id = make_job(options, {}, "crash/", "q/");

      const auto log = orvo::test::fresh_dir("crash") / "child.txt";
      orvo::test::Child child({orvo::test::build_file(ORVO_MIGRATE_CRASH_CHILD), srv.endpoint, srv.access_key,
                               srv.secret_key, bucket, target_bucket, s.path.string(), std::to_string(id), killed_at,
                               mode},
                              log.string());
      ASSERT_TRUE(log_holds(log, std::string("copied ") + killed_at + "\n")) << "the child made no copy";
      ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
      child.stop();
      const std::string source_key = "crash/" + std::string(killed_at).substr(2);
      EXPECT_NE(rows(id).find(source_key + "=pending"), std::string::npos) << rows(id);

      EXPECT_EQ(said(run(id)), "0");
      EXPECT_EQ(job_state(id), "copied");
      EXPECT_EQ(rows(id), "crash/a=copied crash/z-晚带字节/=copied crash/z-晚空/=copied");
      EXPECT_EQ(boto3_listing(srv, target_bucket), "q/a=5 q/z-晚带字节/=80 q/z-晚空/=0");
    }
  }
}

}  // namespace
}  // namespace orvo::migrate
