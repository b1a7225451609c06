/*
 * Looks up AWS credentials and returns the first usable set. Each file source goes through the
 * same steps: home_file picks the path, read_section collects one section as text pairs, and
 * from_section turns them into Credentials or nothing, which sends the chain on to the next
 * source. Nothing is cached, so each call reads the environment and files afresh.
 */
#include "storage/credentials.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace orvo::storage {

namespace {

// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The key/value pairs of one [section] of an INI-style AWS file.
std::map<std::string, std::string> read_section(const std::filesystem::path& file, const std::string& section) {
  std::map<std::string, std::string> out;
  // A file that cannot be opened yields no lines, so the result is an empty map and not an error.
  std::ifstream in(file);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      inside = trim(line.substr(1, line.size() - 2)) == section;
      continue;
    }
    if (!inside) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splitting at the first '=' keeps later ones in the value: "a = b=c" stores "b=c" under "a".
    // A repeated key keeps its last value.
    out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

std::filesystem::path home_file(const char* var, const char* name) {
  if (auto v = env(var); !v.empty()) return v;
  return std::filesystem::path(env("HOME")) / ".aws" / name;
}

std::optional<Credentials> from_section(const std::map<std::string, std::string>& s) {
  auto id = s.find("aws_access_key_id");
  auto secret = s.find("aws_secret_access_key");
  if (id == s.end() || secret == s.end() || id->second.empty()) return std::nullopt;
  Credentials c{id->second, secret->second, {}};
  if (auto t = s.find("aws_session_token"); t != s.end()) c.session_token = t->second;
  return c;
}

}  // namespace

Result<Credentials> credentials_from_chain() {
  if (auto id = env("AWS_ACCESS_KEY_ID"); !id.empty()) {
    auto secret = env("AWS_SECRET_ACCESS_KEY");
    // Half a pair in the environment ends the search here, so a file's key is not silently used
    // instead.
    if (secret.empty()) {
      return fail("AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not", ErrorKind::AccessDenied);
    }
    return Credentials{id, secret, env("AWS_SESSION_TOKEN")};
  }
  std::string profile = env("AWS_PROFILE");
  if (profile.empty()) profile = "default";
  if (auto c = from_section(read_section(home_file("AWS_SHARED_CREDENTIALS_FILE", "credentials"), profile))) {
    return *c;
  }
  // The config file puts "profile " before names other than default: "dev" is looked up as
  // [profile dev] here but as [dev] in the credentials file.
  const std::string section = profile == "default" ? "default" : "profile " + profile;
  if (auto c = from_section(read_section(home_file("AWS_CONFIG_FILE", "config"), section))) return *c;
  return fail("no AWS credentials found (environment, shared credentials and config files; profile \"" + profile +
                  "\")",
              ErrorKind::AccessDenied);
}

}  // namespace orvo::storage
