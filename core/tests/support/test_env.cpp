/*
 * Builds the private environment of a test process. `init_test_environment` must run before
 * `fresh_dir`, which puts its folders under the root set there.
 */
#include "support/test_env.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <atomic>

extern char** environ;

namespace orvo::test {

namespace {
std::filesystem::path g_root;
// Makes each folder name unique within the process, even for equal hints or concurrent calls.
std::atomic<int> g_counter{0};
}  // namespace

const std::filesystem::path& temp_root() { return g_root; }

std::filesystem::path fresh_dir(const std::string& hint) {
  auto p = g_root / "t" / (hint + "-" + std::to_string(g_counter.fetch_add(1)));
  std::filesystem::create_directories(p);
  return p;
}

void init_test_environment() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // `mkdtemp` has replaced the X's in place, so `tmpl` now holds the real path.
  g_root = tmpl;
  const auto home = g_root / "home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  // Names are collected first because `unsetenv` changes the array being walked.
  std::vector<std::string> aws;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "AWS_", 4) == 0) aws.emplace_back(*e, std::strchr(*e, '=') - *e);
  }
  for (const auto& k : aws) ::unsetenv(k.c_str());
  ::unsetenv("ORVO_LIST_TRACE");
}

}  // namespace orvo::test
