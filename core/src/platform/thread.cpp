/*
 * Keeps a thread's full name in thread-local storage and gives the system a shortened copy, so
 * each thread sees and changes only its own name.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

namespace orvo::platform {

namespace {
thread_local std::string g_thread_name;
}

void set_current_thread_name(std::string_view name) {
  g_thread_name.assign(name);
  std::string os_name(name.substr(0, kOsThreadNameMax));
  // Cutting inside a UTF-8 sequence would leave a broken byte at the end.
  while (!os_name.empty() && (static_cast<unsigned char>(os_name.back()) & 0xC0) == 0x80) os_name.pop_back();
  // After 14 ASCII bytes, a two-byte character leaves only its lead byte within the 15; it is
  // dropped here, leaving 14.
  if (!os_name.empty() && (static_cast<unsigned char>(os_name.back()) & 0x80) != 0) os_name.pop_back();
  pthread_setname_np(pthread_self(), os_name.c_str());
}

const std::string& current_thread_name() { return g_thread_name; }

std::string os_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

int process_id() { return static_cast<int>(::getpid()); }

}  // namespace orvo::platform
