/*
 * Performs one blocking GET through libcurl and reports it as a response, a not-found marker or an
 * error text. http_get loops with a new handle per redirect hop; while a transfer runs, libcurl
 * calls back into on_header, on_body and on_progress, and a Transfer on the loop's stack carries
 * what they saw back to the code that judges the result. Body bytes go straight to the caller's
 * sink and are not kept here. The limits are process-wide settings under one mutex, and a request
 * copies them once at its start.
 */
#include "update/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "update/manifest.h"

namespace orvo::update {

namespace {

// Counts redirects followed, not requests made: hops 0 to 4 may each move on, and a sixth
// redirect, met at hop 5, fails because 6 > 5.
constexpr int kMaxRedirects = 5;

// Guards both settings below; an unset one means the built-in default.
std::mutex g_limits_mutex;
std::optional<HttpLimits> g_limits;
std::optional<std::chrono::milliseconds> g_check_timeout;

HttpLimits limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits.value_or(HttpLimits{});
}

struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const HttpGetOptions* options = nullptr;
  // Tells a stop asked for by on_head or the sink from a genuine write error, since both end in
  // CURLE_WRITE_ERROR.
  bool stopped = false;
  bool head_told = false;
  bool final_head = false;  // the headers of a 2xx answer have all arrived
};

std::optional<std::uint64_t> content_length(CURL* c) {
  // libcurl reports -1 for an unknown length, which becomes nullopt and so stays distinct from a
  // body of length 0.
  curl_off_t length = -1;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    return static_cast<std::uint64_t>(length);
  }
  return std::nullopt;
}

// A return value other than n makes libcurl abort, so the body of a redirect or an error answer is
// dropped by claiming it was consumed.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Only the final, successful answer's body reaches the caller.
  if (status < 200 || status >= 300) return n;
  if (!t->head_told && t->options->on_head) {
    t->head_told = true;
    HttpResponse head;
    head.status = status;
    head.content_length = content_length(t->curl);
    if (!t->options->on_head(head)) {
      t->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (!(*t->sink)(std::string_view(data, n))) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called once per header line; the blank line closes a header block. Each later block overwrites
// the flag, so an interim 1xx or a redirect leaves it false.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->final_head = status >= 200 && status < 300;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load() ? 1 : 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::chrono::milliseconds check_timeout() {
  std::lock_guard lock(g_limits_mutex);
  return g_check_timeout.value_or(std::chrono::milliseconds(20'000));
}

HttpResult http_get(std::string_view address, std::optional<std::chrono::milliseconds> overall,
                    const BodySink& sink, const HttpGetOptions& options) {
  if (!is_allowed_url(address)) return refused_url_text(address);
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const HttpLimits lim = limits();
  // One deadline spans all hops: with 20 s overall and 5 s spent on the first hop, the second gets
  // 15 s.
  const auto deadline = overall ? std::optional(std::chrono::steady_clock::now() + *overall) : std::nullopt;

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const char* h : {"Accept: application/json", "Cache-Control: no-cache", "Pragma: no-cache"}) {
    // Released first because the append returns the same list head it was given; reset would
    // otherwise free the list just extended.
    headers.reset(curl_slist_append(headers.release(), h));
  }
  const std::string agent = "User-Agent: Orvo/" + std::string(kRunningVersion);
  headers.reset(curl_slist_append(headers.release(), agent.c_str()));

  std::string url(address);
  // Redirects are followed by hand so that every hop meets the address rule.
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::string(kNetworkDown);
    Transfer t{curl.get(), &sink, &options};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which would disturb other threads of the
    // process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(lim.connect.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lim.stall.count()));
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // Zero has to end here, since libcurl takes a timeout of 0 to mean no limit.
      if (left.count() <= 0) return std::string(kNetworkDown);
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (options.receive_buffer > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, options.receive_buffer);
    if (options.cancel != nullptr) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.cancel);
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // A proxy's tunnel answer is no answer of the feed's.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    const CURLcode rc = curl_easy_perform(c);
    // A stop requested by a callback is a normal outcome and goes on to the status checks, ending
    // as complete = false.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stopped)) {
      if (t.final_head && options.body_read_error) return *options.body_read_error;
      return std::string(kNetworkDown);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      // A 3xx without a target, such as 304, falls through and is returned as a response; on_body
      // gave none of its body to the sink.
      if (location != nullptr) {
        if (!is_allowed_url(location)) return refused_url_text(location);
        if (hop + 1 > kMaxRedirects) return std::string(kNetworkDown);
        // Copied into url before continue destroys the handle that owns location.
        url = location;
        continue;
      }
    }
    if (status == 404) return HttpNotFound{};
    if (status >= 400) return std::string(kServerReturned) + std::to_string(status);
    HttpResponse r;
    r.status = status;
    r.complete = !t.stopped;
    r.content_length = content_length(c);
    return r;
  }
}

namespace testing {

void set_http_limits(std::optional<HttpLimits> limits) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = limits;
}

void set_check_timeout(std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(g_limits_mutex);
  g_check_timeout = timeout;
}

}  // namespace testing

}  // namespace orvo::update
