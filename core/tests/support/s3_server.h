#pragma once
// Real S3 servers on loopback for tests: moto (the main peer: true key order,
// conditional writes, multipart copy) and s3rver (checks signatures). One
// server of each kind per test program, started on first use; each test
// works in a bucket of its own. Ceph's RADOS Gateway, one for the whole run,
// is in support/rgw.h.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

struct S3Server {
  std::string endpoint;  // "http://127.0.0.1:<port>"
  std::string host;      // "127.0.0.1:<port>"
  std::string access_key;
  std::string secret_key;
  std::string region = "us-east-1";
  int pid = -1;
  // Other test programs of the run use the same server (RGW): bucket names
  // then carry this process's id.
  bool shared = false;

  // Creates a bucket; throws when the server refuses.
  virtual void create_bucket(const std::string& name) const = 0;
  virtual ~S3Server() = default;
};

const S3Server& moto();
// A second moto on a port of its own: another server for copies between
// two services where s3rver lacks a request the test needs (listing
// unfinished multipart uploads).
const S3Server& moto_other();
// A moto listening on every address of the machine, IPv4 and IPv6: one
// server under many spellings ([::1], the machine's own addresses, ...).
// Its `endpoint` is still the 127.0.0.1 one.
const S3Server& moto_on_every_address();
const S3Server& s3rver();
// Stops the servers this program started (RGW's too, see support/rgw.h).
void stop_s3_servers();

// A bucket name no other test of this program uses, made from the running
// test's name; created on `server`.
std::string fresh_bucket(const S3Server& server);

// Environment for rclone with a remote named "t" on `server` (no config file
// of the user, no AWS_CA_BUNDLE, which breaks Debian's rclone).
std::map<std::string, std::optional<std::string>> rclone_env(const S3Server& server);
// Arguments for s3cmd against `server`, to put before the command.
std::vector<std::string> s3cmd_args(const S3Server& server);

}  // namespace orvo::test
