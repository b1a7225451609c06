/*
 * Brings up dbus-daemon on a socket in a fresh directory, points this process's environment at it,
 * then starts gnome-keyring-daemon on that bus. The order matters, as each step needs the one
 * before. Start and stop both poll serving(), which asks the bus who owns the secrets name.
 */
#pragma once
// A session bus and a gnome-keyring of the test program's own, which a test
// can stop half-way. The bus connection a process makes once (on its first
// credential call) goes to this bus, so a program uses one of these, made
// before any credential call.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/test_env.h"

namespace orvo::migrate::test {

class PrivateKeyring {
 public:
  PrivateKeyring() {
    dir_ = orvo::test::fresh_dir("keyring");
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    const auto socket = dir_ / "bus";
    std::ofstream(dir_ / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // The temporary stream closes at the end of the statement, so the password is on disk before
    // the shell below reads it.
    std::ofstream(dir_ / "password") << "orvo-test";
    bus_ =
        orvo::test::Child({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"},
                          (dir_ / "bus.log").string());
    address_ = "unix:path=" + socket.string();
    // At most 250 waits of 20 ms, about 5 s; the keyring needs the socket to connect.
    for (int i = 0; i < 250 && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The shell is there to feed the password to stdin; exec then replaces it, so keyring_ holds
    // the daemon itself and not a parent shell.
    keyring_ = orvo::test::Child({"sh", "-c",
                                  "exec gnome-keyring-daemon --foreground --unlock --components=secrets < '" +
                                      (dir_ / "password").string() + "'"},
                                 (dir_ / "keyring.log").string(),
                                 {{"HOME", (dir_ / "home").string()}, {"XDG_RUNTIME_DIR", (dir_ / "run").string()}});
    for (int i = 0; i < 250 && !serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  bool serving() const {
    const auto r = orvo::test::run({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    // A name without an owner is still a successful reply, "boolean false", so the exit code alone
    // is not enough.
    return r.exit_code == 0 && r.out.find("boolean true") != std::string::npos;
  }
  // The bus keeps running; returning once the name is released lets later calls find no secrets
  // service.
  void stop_keyring() {
    keyring_.stop();
    for (int i = 0; i < 250 && serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

 private:
  std::filesystem::path dir_;
  std::string address_;
  // Declared before keyring_, so it is destroyed after it.
  orvo::test::Child bus_;
  orvo::test::Child keyring_;
};

}  // namespace orvo::migrate::test
