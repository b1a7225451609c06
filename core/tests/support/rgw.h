#pragma once
// Ceph's RADOS Gateway on loopback: the one production S3 server the tests
// run against. A single-node cluster (one monitor, one BlueStore OSD on a
// sparse file, pools of one copy, no manager, cephx off) and one radosgw
// under a temporary folder. Starting it takes seconds, so a test run starts
// one for all its programs (the CTest fixture `rgw_up`, whose file ORVO_RGW
// names); a program run on its own, or a benchmark, starts its own.

#include <filesystem>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/s3_server.h"

namespace orvo::test {

class RgwCluster : public S3Server {
 public:
  // Brings the cluster up under `dir` (made empty first) and creates the S3
  // user; throws, naming the logs, when a daemon fails or does not answer.
  static std::unique_ptr<RgwCluster> start(const std::filesystem::path& dir);
  // Stops radosgw, the OSD and the monitor, each by its pid.
  ~RgwCluster() override;

  void create_bucket(const std::string& name) const override;
  // Endpoint, keys and the daemons' pids, a "name value" line each.
  void write_info(const std::filesystem::path& file) const;
  std::vector<int> daemon_pids() const;

 private:
  RgwCluster() = default;
  std::filesystem::path dir_;
  Child mon_, osd_, gateway_;  // stopped in the reverse order
};

// Creates `name` on the gateway at `endpoint` with the keys given (signed
// with AWS Signature V4); throws when refused.
void create_rgw_bucket(const S3Server& server, const std::string& name);

// The gateway of this test run: the fixture's when ORVO_RGW names its file,
// else one started in this process on first use (stopped by
// stop_s3_servers). Throws when neither answers.
const S3Server& rgw();
void stop_rgw();
// The log of that gateway, where it writes a line for every request it
// has done with its latency; empty before rgw() or when the fixture's
// file names no folder.
std::filesystem::path rgw_log();

}  // namespace orvo::test
