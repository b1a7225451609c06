#include "errors/errors.h"

#include <algorithm>
#include <limits>

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "storage/s3_error.h"
#include "text/text.h"
#include "workspace/error.h"
#include "workspace/path.h"
#include "workspace/workspace_fs.h"

namespace orvo::errors {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

const char* status_word(StorageError::Status s) {
  switch (s) {
    case StorageError::Status::Temporary:
      return "temporary";
    case StorageError::Status::Persistent:
      return "persistent";
    case StorageError::Status::Permanent:
      break;
  }
  return "permanent";
}

ToolError from_vfs(const workspace::VfsError& e) {
  using K = workspace::VfsError::Kind;
  switch (e.kind) {
    case K::OutsideWorkspace:
      return error_object("OutsideWorkspace", "path is outside this workspace");
    case K::Cancelled:
      return error_object("Cancelled", "job cancelled; partial work remains");
    case K::ReadOnly:
      return error_object("ReadOnly", "mount does not permit this operation");
    case K::InvalidPath:
      return error_object("InvalidPath",
                          "use /<mount>/<key>; traversal, empty segments and reserved trash paths are refused");
    case K::InvalidArgument:
      return error_object("InvalidArgument", "invalid argument");
    case K::Conflict:
      return conflict(e.current_etag, e.changed);
    case K::RestoreConflict:
      return error_object("Conflict", "the original path is occupied");
    case K::IndexUnavailable:
      return error_object("IndexUnavailable",
                          "index unavailable; open Orvo to index the mount, or use ls with fresh:true");
    case K::LimitReached:
      return error_object("LimitReached", "live enumeration exceeds 100000 entries; use glob or a narrower path");
  }
  return error_object("BackendError", "operation failed");
}

ToolError from_storage(const StorageError& e) {
  if (e.kind == "NotFound") return error_object("NotFound", "workspace object not found");
  if (e.kind == "AlreadyExists") return conflict(std::nullopt, false);
  if (e.kind == "ConditionNotMatch") return conflict(std::nullopt, true);
  const std::string text = e.display();
  const bool op = text.find(" at stat") != std::string::npos || text.find(" at write") != std::string::npos ||
                  text.find(" at create_dir") != std::string::npos;
  if (op && text.find("status: 400") != std::string::npos) return error_object("InvalidPath", kKeyRejected);
  ToolError out = error_object("BackendError", e.kind + ": " + text);
  out["retryable"] = e.status == StorageError::Status::Temporary;
  return out;
}

const char* kind_word(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::PreconditionFailed: return "ConditionNotMatch";
    case ErrorKind::AccessDenied: return "PermissionDenied";
    case ErrorKind::Throttled: return "RateLimited";
    case ErrorKind::Temporary: return "Unexpected";
    case ErrorKind::Cancelled: return "Cancelled";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::Other: break;
  }
  return "Unexpected";
}

// An error of the storage client itself, told by its kind and, for answers
// the storage gave, by their HTTP status. Anything else (database, local)
// is not shown to the agent.
std::optional<ToolError> from_core_storage(const CoreError& e) {
  const ErrorKind kind = e.kind();
  if (kind == ErrorKind::NotFound) return error_object("NotFound", "workspace object not found");
  if (kind == ErrorKind::AlreadyExists) return conflict(std::nullopt, false);
  if (kind == ErrorKind::PreconditionFailed) return conflict(std::nullopt, true);
  const std::optional<long> status = storage::http_status(e);
  if (!status && kind == ErrorKind::Other) return std::nullopt;
  const std::string text = e.full();
  if (status == 400) {
    for (std::string_view op : {"HeadObject ", "PutObject ", "MultipartUpload ", "UploadPart "}) {
      if (text.find(op) != std::string::npos) return error_object("InvalidPath", kKeyRejected);
    }
  }
  ToolError out = error_object("BackendError", std::string(kind_word(kind)) + ": " + text);
  out["retryable"] = storage::retryable(kind);
  return out;
}

std::string to_lower(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// "<host> port <port>": how curl names a peer it could not reach. None when
// the endpoint gives no port.
std::optional<std::string> peer_form(std::string_view host) {
  host = host.substr(0, host.find('/'));
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) return std::nullopt;
  std::string_view name = host.substr(0, colon);
  const std::string_view port = host.substr(colon + 1);
  if (name.size() > 2 && name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
  if (name.empty() || port.empty()) return std::nullopt;
  return std::string(name) + " port " + std::string(port);
}

std::string trim_slashes(std::string_view s) {
  while (s.starts_with('/')) s.remove_prefix(1);
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string StorageError::display() const {
  std::string out = kind + " (" + status_word(status) + ") at " + operation;
  if (!context.empty()) {
    out += ", context: { ";
    for (std::size_t i = 0; i < context.size(); ++i) {
      if (i > 0) out += ", ";
      out += context[i].first + ": " + context[i].second;
    }
    out += " }";
  }
  if (!message.empty()) out += " => " + message;
  if (!source.empty()) out += ", source: " + source;
  return out;
}

CoreError StorageError::error() const { return CoreError(display()).with_detail(*this); }

const StorageError* as_storage_error(const CoreError& error) { return error.find_detail<StorageError>(); }

ToolError error_object(std::string_view code, std::string_view message) {
  ToolError out = ToolError::object();
  out["code"] = code;
  out["message"] = message;
  if (code == "Conflict") out["current_etag"] = nullptr;
  if (code == "BackendError") out["retryable"] = false;
  return out;
}

ToolError conflict(const std::optional<std::string>& current_etag, bool changed) {
  ToolError out = error_object("Conflict", changed ? "changed since read; current_etag is " +
                                                         (current_etag ? *current_etag : std::string("null"))
                                                   : std::string("already exists; pass overwrite:true or if_match"));
  if (current_etag) out["current_etag"] = *current_etag;
  return out;
}

ToolError too_large(std::uint64_t size) {
  ToolError out = error_object("TooLarge", "file exceeds the configured read cap");
  out["size"] = size;
  out["suggested_tool"] = "share";
  return out;
}

ToolError tool_error_from(CoreError error) {
  if (const workspace::VfsError* v = workspace::as_vfs_error(error)) return from_vfs(*v);
  if (const StorageError* s = as_storage_error(error)) return from_storage(*s);
  if (std::optional<ToolError> storage = from_core_storage(error)) return std::move(*storage);
  return error_object("BackendError", "operation failed");
}

std::string replace_key_forms(std::string text, std::string_view literal, std::string_view replacement) {
  if (literal.empty()) return text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string upper;
  for (unsigned char c : literal) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      upper += static_cast<char>(c);
    } else {
      upper += '%';
      upper += kHex[c >> 4];
      upper += kHex[c & 15];
    }
  }
  // Only the two digits of each escape change; the literal's own text stays.
  std::string lower = upper;
  for (std::size_t i = 0; i + 2 < lower.size(); ++i) {
    if (lower[i] == '%' && std::isxdigit(static_cast<unsigned char>(lower[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(lower[i + 2])) && !std::islower(static_cast<unsigned char>(lower[i + 1])) &&
        !std::islower(static_cast<unsigned char>(lower[i + 2]))) {
      lower[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 1])));
      lower[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 2])));
      i += 2;
    }
  }
  const std::string_view forms[] = {literal, upper, lower};
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    bool hit = false;
    for (std::string_view f : forms) {
      if (rest.starts_with(f)) {
        out += replacement;
        rest.remove_prefix(f.size());
        hit = true;
        break;
      }
    }
    if (!hit) {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  return out;
}

std::optional<std::uint16_t> status_from_message(std::string_view text) {
  RE2 pattern(R"((?:status(?: code)?[=: ]+|\()(\p{Nd}{3}))");
  re2::StringPiece digits;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &digits)) return std::nullopt;
  if (digits.size() != 3) return std::nullopt;  // a non-ASCII digit is more than one byte
  std::uint16_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = static_cast<std::uint16_t>(v * 10 + (c - '0'));
  }
  return v;
}

std::string redact_addresses(std::string text) {
  RE2 pattern(R"((?i)(https?://[^\s"'<>{}]*))");
  std::string out;
  re2::StringPiece input(text);
  re2::StringPiece match;
  const char* copied = text.data();
  while (RE2::FindAndConsume(&input, pattern, &match)) {
    std::string_view m(match.data(), match.size());
    // Punctuation that closes the sentence is not part of the address.
    while (!m.empty() && std::string_view(",.;:)]").find(m.back()) != std::string_view::npos) m.remove_suffix(1);
    out.append(copied, static_cast<const char*>(m.data()));
    out += kRedacted;
    copied = m.data() + m.size();
  }
  out.append(copied, static_cast<const char*>(text.data() + text.size()));
  return out;
}

ToolError sanitize_error(ToolError error, const workspace::WorkspaceFs& fs) {
  if (!error.is_object()) return error;
  auto code = error.find("code");
  auto msg = error.find("message");
  if (code == error.end() || !code->is_string() || *code != "BackendError") return error;
  if (msg == error.end() || !msg->is_string()) return error;
  const std::string original = msg->get<std::string>();
  std::string text = original;

  std::vector<const workspace::ResolvedMount*> mounts;
  for (const auto& m : fs.mounts) mounts.push_back(&m);
  std::sort(mounts.begin(), mounts.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::stable_sort(mounts.begin(), mounts.end(),
                   [](auto* a, auto* b) { return a->prefix.size() > b->prefix.size(); });

  RE2 key_pattern("(?:path|from|to): ([^,}]+)");
  std::vector<std::string> keys;
  {
    re2::StringPiece input(original);
    re2::StringPiece key;
    while (RE2::FindAndConsume(&input, key_pattern, &key)) keys.push_back(std::string(text::trim_white_space(key)));
  }
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    for (const auto* m : mounts) {
      const std::string path = workspace::path::key_to_workspace_path(*m, key);
      if (!workspace::path::parse(path)) continue;
      text = replace_key_forms(std::move(text), key, path);
      break;
    }
  }
  for (const auto* m : mounts) {
    const std::string p = trim_slashes(m->prefix);
    if (p.empty()) continue;
    const std::string folder = "/" + m->name + "/";
    text = replace_key_forms(std::move(text), p + "/", folder);
    text = replace_key_forms(std::move(text), p, folder);
  }
  // Addresses first: once the endpoint is gone a request address would no
  // longer look like one, and its signature or token would stay.
  text = redact_addresses(std::move(text));
  for (const auto* m : mounts) {
    const profiles::Profile& pr = m->profile;
    for (const std::string* v :
         {&pr.endpoint, &m->bucket, &pr.bucket, &pr.access_key_id, &pr.secret_access_key, &pr.root}) {
      if (!v->empty()) text = replace_key_forms(std::move(text), *v, kRedacted);
    }
    std::string_view host = pr.endpoint;
    while (host.starts_with("https://")) host.remove_prefix(8);
    while (host.starts_with("http://")) host.remove_prefix(7);
    while (host.ends_with('/')) host.remove_suffix(1);
    if (std::optional<std::string> peer = peer_form(host)) text = replace_key_forms(std::move(text), *peer, kRedacted);
    if (!host.empty()) text = replace_key_forms(std::move(text), host, kRedacted);
  }

  const std::string lower = to_lower(text);
  static constexpr std::string_view kPhrases[] = {"keytoolong",        "key too long",      "name too long",
                                                  "invalid key",       "invalidkey",        "key is not valid",
                                                  "invalidobjectname", "invalid object name", "key length",
                                                  "key is too long"};
  bool rejected = false;
  for (std::string_view p : kPhrases) rejected = rejected || lower.find(p) != std::string::npos;
  if (rejected) {
    error["code"] = "InvalidPath";
    error.erase("retryable");
  } else if (lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos) {
    error["retryable"] = true;
  } else if (auto status = status_from_message(lower)) {
    if (*status >= 500 && *status <= 599) error["retryable"] = true;
    if (*status >= 400 && *status <= 499) error["retryable"] = false;
  }
  error["message"] = text;
  return error;
}

}  // namespace orvo::errors
