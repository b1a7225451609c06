#pragma once
// The environment a test hands to a tool server it starts through node:
// the test's own folders and session bus, and the sanitizers' settings.

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::test {

inline std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline nlohmann::json agent_child_env() {
  nlohmann::json env{{"HOME", env_or_empty("HOME")},
                     {"XDG_CONFIG_HOME", env_or_empty("XDG_CONFIG_HOME")},
                     {"XDG_DATA_HOME", env_or_empty("XDG_DATA_HOME")},
                     {"XDG_CACHE_HOME", env_or_empty("XDG_CACHE_HOME")},
                     {"DBUS_SESSION_BUS_ADDRESS", env_or_empty("DBUS_SESSION_BUS_ADDRESS")}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (!env_or_empty(name).empty()) env[name] = env_or_empty(name);
  }
  return env;
}

}  // namespace orvo::test
