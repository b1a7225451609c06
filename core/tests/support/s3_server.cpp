/*
 * Starts moto and s3rver as child processes on loopback, hands out references to them and makes
 * buckets in them for tests. The first call for a server launches it, waits until its own process
 * answers on the chosen port and keeps it in a global; later calls return the same object. One
 * mutex guards these globals and the set of bucket names already given out. The returned
 * references stay valid until stop_s3_servers(), after which the next call starts a new server.
 */
#include "support/s3_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/build_tree.h"
#include "support/process.h"
#include "support/rgw.h"
#include "support/test_env.h"

namespace orvo::test {

namespace {

// HTTP status of a plain request, or 0 when nothing answered.
long http_status(const std::string& method, const std::string& url) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Swallows the body by claiming every byte was taken; without a callback libcurl would write it
  // to the test's stdout.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return status;
}

// Starts a server on a port that was free a moment ago. Another process can
// take the port in between: the answer then comes from it while ours fails
// to bind, so a server is up only once the listening socket is its own, and
// one that exits at start is tried again on another port.
template <class Start>
Child start_on_free_port(Start start, const std::string& what, const std::string& log, int& port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = free_port();
    // The handle lives for one attempt, so a throw below also kills the program instead of leaving
    // it running.
    Child child = start(port);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Leaving this loop means the program exited, and the next attempt picks another port. One
    // that runs but stays silent for 60 s throws at once, without a retry.
    while (child.running()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what + " did not answer within 60 s; see " + log);
      // Any HTTP status will do, even an error such as 403: it shows that requests are being
      // served.
      if (http_status("GET", endpoint + "/") != 0 && listens_on(child.pid(), port)) return child;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  throw std::runtime_error(what + " exited at start; see " + log);
}

struct Moto : S3Server {
  Child child;
  // With `bind` "::" the endpoint below is still the IPv4 one, and the readiness check accepts a
  // socket bound to every address.
  explicit Moto(const std::string& log_name = "moto.log", const std::string& bind = "127.0.0.1") {
    access_key = "testing";
    secret_key = "testing";
    const std::string log = (temp_root() / log_name).string();
    int port = 0;
    child = start_on_free_port(
        [&](int p) {
          return Child({"moto_server", "-H", bind, "-p", std::to_string(p)}, log, {{"AWS_CA_BUNDLE", std::nullopt}});
        },
        "moto_server", log, port);
    host = "127.0.0.1:" + std::to_string(port);
    endpoint = "http://" + host;
    pid = child.pid();
  }
  void create_bucket(const std::string& name) const override {
    const long st = http_status("PUT", endpoint + "/" + name);
    if (st != 200) throw std::runtime_error("moto refused bucket " + name + ": " + std::to_string(st));
  }
};

std::string locate_s3rver_script() { return source_file("core/tests/support/s3rver.cjs"); }

struct S3rver : S3Server {
  Child child;
  S3rver() {
    access_key = "S3RVER";
    secret_key = "S3RVER";
    const auto dir = fresh_dir("s3rver-data");
    const std::string log = (temp_root() / "s3rver.log").string();
    int port = 0;
    child = start_on_free_port(
        [&](int p) {
          return Child({"node", locate_s3rver_script(), std::to_string(p), dir.string()}, log,
                       {{"NODE_PATH", source_file("node_modules")}});
        },
        "s3rver", log, port);
    host = "127.0.0.1:" + std::to_string(port);
    endpoint = "http://" + host;
    pid = child.pid();
  }
  void create_bucket(const std::string& name) const override {
    // Goes through rclone, which signs the request with the server's keys, where moto is sent a
    // plain unsigned PUT.
    auto r = run({"rclone", "mkdir", "t:" + name}, rclone_env(*this));
    if (r.exit_code != 0) throw std::runtime_error("s3rver refused bucket " + name + ": " + r.err);
  }
};

std::mutex g_mu;
std::unique_ptr<Moto> g_moto;
std::unique_ptr<Moto> g_moto_other;
std::unique_ptr<Moto> g_moto_everywhere;
std::unique_ptr<S3rver> g_s3rver;
// Entries are "<server pid>/<bucket>", so two servers can each have a bucket of the same name.
std::set<std::string> g_buckets;

}  // namespace

const S3Server& moto() {
  std::lock_guard lock(g_mu);
  if (!g_moto) g_moto = std::make_unique<Moto>();
  return *g_moto;
}

const S3Server& moto_other() {
  std::lock_guard lock(g_mu);
  if (!g_moto_other) g_moto_other = std::make_unique<Moto>("moto-other.log");
  return *g_moto_other;
}

const S3Server& moto_on_every_address() {
  std::lock_guard lock(g_mu);
  if (!g_moto_everywhere) g_moto_everywhere = std::make_unique<Moto>("moto-everywhere.log", "::");
  return *g_moto_everywhere;
}

const S3Server& s3rver() {
  std::lock_guard lock(g_mu);
  if (!g_s3rver) g_s3rver = std::make_unique<S3rver>();
  return *g_s3rver;
}

void stop_s3_servers() {
  std::lock_guard lock(g_mu);
  g_moto.reset();
  g_moto_other.reset();
  g_moto_everywhere.reset();
  g_s3rver.reset();
  // Takes the gateway's own mutex while g_mu is held; nothing in rgw.cpp takes g_mu, so the two
  // cannot deadlock. A gateway attached through ORVO_RGW keeps running, as its object owns no
  // process.
  stop_rgw();
}

std::string fresh_bucket(const S3Server& server) {
  std::string base = "t";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    base = std::string(info->test_suite_name()) + "-" + info->name();
  }
  std::string name;
  // Suite "Copy" with test "Big_File" becomes "copy-big-file", and its first bucket
  // "copy-big-file-0".
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    name += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '-';
  }
  // S3 allows 63 characters in a bucket name; the cut leaves room for the suffixes.
  if (name.size() > 50) name.resize(50);
  if (server.shared) {
    // Cut before the pid goes on, so the pid is never truncated: 42 characters, "-p" and a
    // seven-digit pid make 51.
    if (name.size() > 42) name.resize(42);
    name += "-p" + std::to_string(::getpid());
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  std::string candidate;
  {
    std::lock_guard lock(g_mu);
    for (int i = 0;; ++i) {
      candidate = name + "-" + std::to_string(i);
      // Long test names may be equal once cut; the second then finds "-0" taken and gets "-1".
      if (g_buckets.insert(std::to_string(server.pid) + "/" + candidate).second) break;
    }
  }
  // Done outside the lock, so a slow server does not hold up other threads. If it throws, the name
  // stays reserved.
  server.create_bucket(candidate);
  return candidate;
}

// rclone reads RCLONE_CONFIG_T_* as the settings of remote "t", hence the "t:" paths. Path style
// keeps the bucket out of the host name, which is an IP address here.
std::map<std::string, std::optional<std::string>> rclone_env(const S3Server& server) {
  return {
      {"AWS_CA_BUNDLE", std::nullopt},
      {"RCLONE_CONFIG", (temp_root() / "rclone-none.conf").string()},
      {"RCLONE_CONFIG_T_TYPE", "s3"},
      {"RCLONE_CONFIG_T_PROVIDER", "Other"},
      {"RCLONE_CONFIG_T_ENDPOINT", server.endpoint},
      {"RCLONE_CONFIG_T_ACCESS_KEY_ID", server.access_key},
      {"RCLONE_CONFIG_T_SECRET_ACCESS_KEY", server.secret_key},
      {"RCLONE_CONFIG_T_REGION", server.region},
      {"RCLONE_CONFIG_T_FORCE_PATH_STYLE", "true"},
  };
}

// A --host-bucket without the %(bucket)s placeholder makes s3cmd put the bucket in the path.
std::vector<std::string> s3cmd_args(const S3Server& server) {
  return {"s3cmd",
          "--config=/dev/null",
          "--access_key=" + server.access_key,
          "--secret_key=" + server.secret_key,
          "--host=" + server.host,
          "--host-bucket=" + server.host,
          "--region=" + server.region,
          "--no-ssl"};
}

}  // namespace orvo::test
