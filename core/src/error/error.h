#pragma once
// The error value of the whole system: a message, or a context text over the
// error that caused it. Fallible functions return Result<T>.

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace orvo {

// What callers branch on. Most errors are Other; storage and the agent tools
// need to tell these apart without parsing texts.
enum class ErrorKind {
  Other,
  NotFound,
  AlreadyExists,
  PreconditionFailed,
  AccessDenied,
  Throttled,
  Temporary,
  Cancelled,
  InvalidInput,
};

class CoreError {
 public:
  explicit CoreError(std::string message, ErrorKind kind = ErrorKind::Other);
  // `context` over `source`: "reading favorites" over an I/O error.
  CoreError(std::string context, CoreError source);

  const std::string& text() const { return text_; }
  const CoreError* source() const { return source_.get(); }
  // The kind of the innermost error that has one other than Other.
  ErrorKind kind() const;
  // "text: cause: cause".
  std::string full() const;

  // A library's own result code, for callers that branch on it (the metadata
  // database tells a damaged file by SQLite's codes). `domain` names the
  // library ("sqlite"); it is a static string. Empty domain: no code.
  CoreError& with_code(const char* domain, int code) {
    domain_ = domain;
    code_ = code;
    return *this;
  }
  std::string_view code_domain() const { return domain_; }
  int code() const { return code_; }

  CoreError context(std::string text) const& { return CoreError(std::move(text), *this); }
  CoreError context(std::string text) && { return CoreError(std::move(text), std::move(*this)); }

  // A typed value that travels with the error (a workspace error kind, a
  // store-unavailable marker) for callers that branch on more than the kind.
  // Details of other types already on this error are kept.
  template <class T>
  CoreError with_detail(T value) && {
    auto details = std::make_shared<std::vector<std::any>>();
    if (details_) {
      for (const auto& d : *details_) {
        if (d.type() != typeid(T)) details->push_back(d);
      }
    }
    details->emplace_back(std::move(value));
    details_ = std::move(details);
    return std::move(*this);
  }
  // The first detail of type T along the chain of causes, or null.
  template <class T>
  const T* find_detail() const {
    for (const CoreError* e = this; e != nullptr; e = e->source()) {
      if (e->details_) {
        for (const auto& d : *e->details_) {
          if (const T* v = std::any_cast<T>(&d)) return v;
        }
      }
    }
    return nullptr;
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Other;
  const char* domain_ = "";
  int code_ = 0;
  std::shared_ptr<const CoreError> source_;
  std::shared_ptr<const std::vector<std::any>> details_;
};

template <class T>
using Result = std::expected<T, CoreError>;

// Shorthand for `return fail("...")` in functions returning Result<T>.
inline std::unexpected<CoreError> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected(CoreError(std::move(message), kind));
}
inline std::unexpected<CoreError> fail(CoreError error) { return std::unexpected(std::move(error)); }

}  // namespace orvo

// Return early from a function returning Result<T> when `expr` failed:
// ORVO_TRY binds the value to `var`, ORVO_CHECK drops it.
#define ORVO_TRY(var, expr)                                            \
  auto var##_r = (expr);                                               \
  if (!var##_r) return std::unexpected(std::move(var##_r.error()));    \
  auto var = std::move(*var##_r)
#define ORVO_CHECK(expr)                                                 \
  do {                                                                   \
    auto _orvo_r = (expr);                                               \
    if (!_orvo_r) return std::unexpected(std::move(_orvo_r.error()));    \
  } while (0)
