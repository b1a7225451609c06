#pragma once
// The one request of the updater: a blocking GET with the feed's headers,
// redirects checked hop by hop against the address rule.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvo::update {

inline constexpr std::string_view kNetworkDown = "网络不可用，稍后再试";
inline constexpr std::string_view kServerReturned = "更新服务器返回 ";

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  // False when the sink asked to stop before the body ended.
  bool complete = true;
};
struct HttpNotFound {};
using HttpResult = std::variant<HttpResponse, HttpNotFound, std::string>;

// Gets the body's bytes of the final response; returning false stops the
// transfer (the response then reads complete = false).
using BodySink = std::function<bool(std::string_view)>;

struct HttpGetOptions {
  // Read while the transfer runs, also while no byte arrives; set, it ends
  // the request as a transport failure.
  const std::atomic<bool>* cancel = nullptr;
  // libcurl's receive buffer, so body chunks are at most this long; 0 keeps
  // libcurl's own.
  long receive_buffer = 0;
  // The final response's status and length, once, before its first body
  // byte reaches the sink; returning false stops the transfer.
  std::function<bool(const HttpResponse&)> on_head;
  // Set, the error for a transport failure once the final response's
  // headers are in: its body could not be read. Unset, that is a network
  // failure like any other.
  std::optional<std::string> body_read_error;
};

HttpResult http_get(std::string_view address, std::optional<std::chrono::milliseconds> overall,
                    const BodySink& sink, const HttpGetOptions& options = {});

struct HttpLimits {
  std::chrono::milliseconds connect{15'000};
  // Seconds without a byte moving before the transfer is given up.
  std::chrono::seconds stall{60};
};

namespace testing {
void set_http_limits(std::optional<HttpLimits> limits);
// The check's overall limit; nullopt restores 20 seconds.
void set_check_timeout(std::optional<std::chrono::milliseconds> timeout);
}  // namespace testing

std::chrono::milliseconds check_timeout();

}  // namespace orvo::update
