#include "support/rgw.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_env.h"

namespace orvo::test {

namespace {

using Clock = std::chrono::steady_clock;

// The S3 user every cluster is made with (a throwaway server on loopback).
constexpr const char* kAccessKey = "ORVOTESTRGWKEY";
constexpr const char* kSecretKey = "orvo-test-rgw-secret";

std::string uuid() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  const std::uint64_t a = gen(), b = gen();
  char s[40];
  std::snprintf(s, sizeof s, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return s;
}

// One command on a daemon's admin socket: the JSON request ends with a
// zero byte, the answer comes as a big-endian length and the text. "" when
// nothing answers.
std::string admin_command(const std::filesystem::path& socket_path, const std::string& request) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  timeval tv{2, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  const std::string req = request + '\0';
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::write(s, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
    std::uint32_t len = 0;
    if (::recv(s, &len, sizeof len, MSG_WAITALL) == sizeof len) {
      out.resize(ntohl(len));
      if (::recv(s, out.data(), out.size(), MSG_WAITALL) != static_cast<ssize_t>(out.size())) out.clear();
    }
  }
  ::close(s);
  return out;
}

std::string tail_of(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return s.size() > 1500 ? s.substr(s.size() - 1500) : s;
}

// Waits until `ready`, failing when `child` exits first or after a minute.
void wait_for(Child& child, const std::function<bool()>& ready, const std::string& what,
              const std::filesystem::path& log) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (!child.running()) throw std::runtime_error(what + " exited at start; " + log.string() + ":\n" + tail_of(log));
    if (Clock::now() > deadline) throw std::runtime_error(what + " not ready within 60 s; see " + log.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void must_run(const std::vector<std::string>& argv, const std::string& what) {
  auto r = run(argv);
  if (r.exit_code != 0) throw std::runtime_error(what + " failed (" + std::to_string(r.exit_code) + "): " + r.err + r.out);
}

bool answers_http(const std::string& endpoint) {
  auto r = run({"curl", "-s", "-o", "/dev/null", "--noproxy", "*", "--max-time", "2", endpoint + "/"},
               {{"AWS_CA_BUNDLE", std::nullopt}});
  return r.exit_code == 0;
}

std::string conf_text(const std::filesystem::path& d, const std::string& fsid, int mon_port) {
  const std::string dir = d.string();
  std::ostringstream c;
  c << "[global]\n"
    << "fsid = " << fsid << "\n"
    << "mon host = v2:127.0.0.1:" << mon_port << "\n"
    << "public addr = 127.0.0.1\ncluster addr = 127.0.0.1\nms bind msgr1 = false\n"
    << "ms bind retry count = 1\nms bind retry delay = 1\n"
    << "auth cluster required = none\nauth service required = none\nauth client required = none\n"
    << "ms mon client mode = crc\nkeyring = /dev/null\n"
    // Every file of the cluster stays in its folder.
    << "run dir = " << dir << "/run\nadmin socket = " << dir << "/run/$name.asok\n"
    << "log file = " << dir << "/$name.log\ncrash dir = " << dir << "/crash\n"
    << "mon cluster log file = " << dir << "/$cluster.$channel.log\n"
    << "mon data = " << dir << "/mon\nosd data = " << dir << "/osd\nrgw data = " << dir << "/rgw\n"
    // A nearly full disk must not stop the monitor.
    << "mon data avail warn = 1\nmon data avail crit = 0\n"
    << "osd pool default size = 1\nosd pool default min size = 1\nmon allow pool size one = true\n"
    << "osd pool default pg num = 8\nosd pool default pgp num = 8\nosd crush chooseleaf type = 0\n"
    // The gateway creates its pools one map change after another: the
    // monitor commits them at once instead of once a second.
    << "paxos propose interval = 0.05\npaxos min wait = 0.01\n"
    << "osd objectstore = bluestore\nbluestore block create = true\n"
    << "bluestore block size = 21474836480\nbluestore fsck on mkfs = false\n"
    // The least the OSD takes (it grows to about 1 GB after 2 GB otherwise).
    << "osd memory target = 939524096\n"
    // A PG's read lease is this grace times 0.8. With one OSD a lease that
    // lapses while the machine is loaded is never renewed: the PG stays
    // laggy and every request that reaches it waits for ever.
    << "osd heartbeat grace = 86400\n"
    // Deleted objects' space comes back within minutes, not hours.
    << "rgw gc obj min wait = 60\nrgw gc processor period = 60\n"
    // radosgw's own defaults ask for cephx and a secure monitor connection
    // whatever [global] says.
    << "[client.rgw]\nauth client required = none\nms mon client mode = crc\n"
    // One "req done" line with its latency for every request: the benches
    // read each side's time at the server from it.
    << "debug rgw = 1/5\n";
  return c.str();
}

}  // namespace

std::unique_ptr<RgwCluster> RgwCluster::start(const std::filesystem::path& where) {
  // The daemons' paths must not depend on their working folder.
  const auto dir = std::filesystem::absolute(where);
  std::unique_ptr<RgwCluster> c(new RgwCluster);
  c->dir_ = dir;
  c->access_key = kAccessKey;
  c->secret_key = kSecretKey;
  for (int attempt = 0;; ++attempt) {
    std::filesystem::remove_all(dir);
    for (const char* sub : {"mon", "osd", "rgw", "run", "crash"}) std::filesystem::create_directories(dir / sub);
    const std::string conf = (dir / "ceph.conf").string();
    const std::string fsid = uuid(), osd_uuid = uuid();
    const int mon_port = free_port();
    std::ofstream(conf) << conf_text(dir, fsid, mon_port);

    // The OSD's store is made without the monitor, beside it.
    RunResult mkfs;
    std::thread mkfs_thread([&] {
      mkfs = run({"ceph-osd", "-c", conf, "-i", "0", "--mkfs", "--no-mon-config", "--osd-uuid", osd_uuid});
    });
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join{mkfs_thread};

    const std::string monmap = (dir / "monmap").string();
    must_run({"monmaptool", "--create", "--fsid", fsid, "--addv", "a", "[v2:127.0.0.1:" + std::to_string(mon_port) + "]",
              monmap},
             "monmaptool");
    must_run({"ceph-mon", "-c", conf, "-i", "a", "--mkfs", "--monmap", monmap}, "ceph-mon --mkfs");
    c->mon_ = Child({"ceph-mon", "-c", conf, "-i", "a", "-f"}, (dir / "mon.out").string());
    Child& mon = c->mon_;
    try {
      wait_for(mon, [&] { return listens_on(mon.pid(), mon_port); }, "ceph-mon", dir / "mon.a.log");
    } catch (const std::exception&) {
      // Another process may have taken the port in between.
      if (attempt < 3 && !mon.running()) continue;
      throw;
    }
    must_run({"ceph", "-c", conf, "--connect-timeout", "30", "osd", "new", osd_uuid, "0"}, "ceph osd new");
    mkfs_thread.join();
    if (mkfs.exit_code != 0) throw std::runtime_error("ceph-osd --mkfs failed: " + mkfs.err + mkfs.out);

    c->osd_ = Child({"ceph-osd", "-c", conf, "-i", "0", "-f"}, (dir / "osd.out").string());
    // The gateway starts once the OSD serves: its first pool then comes up
    // at once, where before it waits seconds for the map to settle.
    const auto osd_socket = dir / "run" / "osd.0.asok";
    wait_for(
        c->osd_,
        [&] { return admin_command(osd_socket, R"({"prefix":"status"})").find(R"("state": "active")") != std::string::npos; },
        "ceph-osd", dir / "osd.0.log");

    // Without tcp_nodelay a small answer waits for the client's delayed
    // ACK: 40 ms a GET.
    for (int gw_attempt = 0;; ++gw_attempt) {
      const int port = free_port();
      c->host = "127.0.0.1:" + std::to_string(port);
      c->endpoint = "http://" + c->host;
      c->gateway_ = Child({"radosgw", "-c", conf, "-n", "client.rgw", "-f", "--rgw-frontends",
                           "beast tcp_nodelay=1 endpoint=" + c->host},
                          (dir / "rgw.out").string());
      Child& gw = c->gateway_;
      try {
        wait_for(gw, [&] { return answers_http(c->endpoint) && listens_on(gw.pid(), port); }, "radosgw",
                 dir / "client.rgw.log");
        break;
      } catch (const std::exception&) {
        if (gw_attempt < 3 && !gw.running()) continue;
        throw;
      }
    }
    c->pid = c->gateway_.pid();
    must_run({"radosgw-admin", "-c", conf, "user", "create", "--uid=orvo", "--display-name=orvo",
              std::string("--access-key=") + kAccessKey, std::string("--secret-key=") + kSecretKey},
             "radosgw-admin user create");
    return c;
  }
}

RgwCluster::~RgwCluster() {
  gateway_.stop();
  osd_.stop();
  mon_.stop();
}

void RgwCluster::create_bucket(const std::string& name) const { create_rgw_bucket(*this, name); }

std::vector<int> RgwCluster::daemon_pids() const { return {mon_.pid(), osd_.pid(), gateway_.pid()}; }

void RgwCluster::write_info(const std::filesystem::path& file) const {
  const auto tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp);
    out << "endpoint " << endpoint << "\naccess_key " << access_key << "\nsecret_key " << secret_key << "\npid " << pid
        << "\ndir " << dir_.string() << "\n";
    for (int p : daemon_pids()) out << "daemon " << p << "\n";
  }
  std::filesystem::rename(tmp, file);
}

void create_rgw_bucket(const S3Server& server, const std::string& name) {
  auto r = run({"rclone", "mkdir", "t:" + name}, rclone_env(server));
  if (r.exit_code != 0) throw std::runtime_error("RGW refused bucket " + name + ": " + r.err);
}

namespace {

// The fixture's gateway, shared by every program of the run.
struct AttachedRgw : S3Server {
  explicit AttachedRgw(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("no RGW: " + file + " is missing (the CTest fixture rgw_up writes it)");
    std::string name, value;
    while (in >> name >> value) {
      if (name == "dir") log = std::filesystem::path(value) / "client.rgw.log";
      if (name == "endpoint") endpoint = value;
      if (name == "access_key") access_key = value;
      if (name == "secret_key") secret_key = value;
      if (name == "pid") pid = std::stoi(value);
    }
    host = endpoint.substr(endpoint.find("//") + 2);
    shared = true;
    if (!answers_http(endpoint)) throw std::runtime_error("the run's RGW at " + endpoint + " (" + file + ") does not answer");
  }
  void create_bucket(const std::string& name) const override { create_rgw_bucket(*this, name); }
  std::filesystem::path log;
};

std::mutex g_rgw_mu;
std::unique_ptr<S3Server> g_rgw;
std::filesystem::path g_rgw_log;

}  // namespace

const S3Server& rgw() {
  std::lock_guard lock(g_rgw_mu);
  if (!g_rgw) {
    if (const char* file = std::getenv("ORVO_RGW"); file != nullptr && *file != '\0') {
      auto attached = std::make_unique<AttachedRgw>(file);
      g_rgw_log = attached->log;
      g_rgw = std::move(attached);
    } else {
      const auto dir = fresh_dir("rgw");
      g_rgw = RgwCluster::start(dir);
      g_rgw_log = std::filesystem::absolute(dir) / "client.rgw.log";
    }
  }
  return *g_rgw;
}

void stop_rgw() {
  std::lock_guard lock(g_rgw_mu);
  g_rgw.reset();
  g_rgw_log.clear();
}

std::filesystem::path rgw_log() {
  std::lock_guard lock(g_rgw_mu);
  return g_rgw_log;
}

}  // namespace orvo::test
