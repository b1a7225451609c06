#pragma once
// A stand-in for the desktop's file manager on the session bus: it owns
// org.freedesktop.FileManager1 and records the URIs each ShowItems call
// asks it to show. The test command runs every test program inside a
// private D-Bus session, so no real file manager is asked.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace orvo::test {

class FakeFileManager {
 public:
  FakeFileManager() = default;
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;
  ~FakeFileManager();

  // Empty once the name is owned; else why it is not (no session bus, the
  // name taken). Call once.
  std::string start();
  // The URIs asked for so far, in order.
  std::vector<std::string> shown() const;
  // Waits until `n` URIs were asked for; false after `timeout`.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void serve(std::string& error);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> shown_;
  bool ready_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace orvo::test
