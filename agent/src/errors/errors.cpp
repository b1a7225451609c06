#include "errors/errors.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "objects/failure.h"
#include "text/text.h"
#include "workspace/error.h"
#include "workspace/jobs.h"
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
  const std::optional<long> status = objects::http_status(e);
  if (!status && kind == ErrorKind::Other) return std::nullopt;
  const std::string text = e.full();
  if (status == 400) {
    for (std::string_view op : {"HeadObject ", "PutObject ", "MultipartUpload ", "UploadPart "}) {
      if (text.find(op) != std::string::npos) return error_object("InvalidPath", kKeyRejected);
    }
  }
  ToolError out = error_object("BackendError", std::string(kind_word(kind)) + ": " + text);
  out["retryable"] = objects::retryable(kind);
  return out;
}

std::string to_lower(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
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
  // A job stopped by the rights taken back: the refusal's code, with why and
  // how far the job got.
  if (const workspace::jobs::Revoked* r = workspace::jobs::as_revoked(error)) {
    ToolError out = from_vfs(workspace::VfsError::of(r->kind));
    out["message"] = r->message;
    return out;
  }
  if (const workspace::VfsError* v = workspace::as_vfs_error(error)) return from_vfs(*v);
  if (const StorageError* s = as_storage_error(error)) return from_storage(*s);
  if (std::optional<ToolError> storage = from_core_storage(error)) return std::move(*storage);
  return error_object("BackendError", "operation failed");
}

namespace {

// The literal, its upper-case percent-encoded form and that form with
// lower-case digits.
std::vector<std::string> key_forms(std::string_view literal) {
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
  std::string lower = upper;
  for (std::size_t i = 0; i + 2 < lower.size(); ++i) {
    if (lower[i] == '%') {
      lower[i + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 1])));
      lower[i + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i + 2])));
      i += 2;
    }
  }
  std::vector<std::string> out{std::string(literal)};
  if (upper != out[0]) out.push_back(upper);
  if (lower != upper) out.push_back(lower);
  return out;
}

}  // namespace

std::string replace_key_forms(std::string text, std::string_view literal, std::string_view replacement) {
  if (literal.empty()) return text;
  const std::vector<std::string> forms = key_forms(literal);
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

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Where a key may start: the text's start, white space, a quote or "/".
bool opens_key(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char c = text[at - 1];
  return is_space(c) || c == '"' || c == '\'' || c == '/';
}
// Where a whole key may end: the text's end, white space, a quote, or the
// "," and "}" that close a value of the client's context list.
bool closes_key(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const char c = text[at];
  return is_space(c) || c == '"' || c == '\'' || c == ',' || c == '}';
}


// Replacements over one text, made in one pass at the end so that no
// rewritten part is read again. `covered` parts take no further spans.
class Spans {
 public:
  explicit Spans(std::string_view text) : text_(text) {}
  bool free(std::size_t begin, std::size_t end) const {
    for (const auto& c : covered_) {
      if (begin < c.second && c.first < end) return false;
    }
    return true;
  }
  // Replaces [begin, begin + length) and covers [begin, covered_end).
  void add(std::size_t begin, std::size_t length, std::size_t covered_end, std::string with) {
    spans_.push_back({begin, length, std::move(with)});
    covered_.emplace_back(begin, covered_end);
  }
  std::string apply() {
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::string out;
    std::size_t at = 0;
    for (const Span& s : spans_) {
      out.append(text_.substr(at, s.begin - at));
      out += s.with;
      at = s.begin + s.length;
    }
    out.append(text_.substr(at));
    return out;
  }

 private:
  struct Span {
    std::size_t begin, length;
    std::string with;
  };
  std::string_view text_;
  std::vector<Span> spans_;
  std::vector<std::pair<std::size_t, std::size_t>> covered_;
};

// The end of the key that starts at `at`: the next place a key closes.
std::size_t key_end(std::string_view text, std::size_t at) {
  while (!closes_key(text, at)) ++at;
  return at;
}

// Storage keys of `mounts` (in their order) to workspace paths: first each
// key the client's context list names, wherever it stands whole; then, in
// what is left, every key that starts with a mount's prefix folder, and a
// prefix standing alone in quotes.
std::string keys_to_paths(const std::string& text, const std::vector<const workspace::ResolvedMount*>& mounts) {
  Spans spans(text);
  std::vector<std::string> keys;
  {
    RE2 key_pattern("(?:path|from|to): ([^,}]+)");
    re2::StringPiece input(text);
    re2::StringPiece key;
    while (RE2::FindAndConsume(&input, key_pattern, &key)) keys.push_back(std::string(text::trim_white_space(key)));
  }
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    for (const auto* m : mounts) {
      const std::string path = workspace::path::key_to_workspace_path(*m, key);
      if (!workspace::path::parse(path)) continue;
      for (const std::string& form : key_forms(key)) {
        for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
          const std::size_t end = at + form.size();
          if (opens_key(text, at) && closes_key(text, end) && spans.free(at, end)) spans.add(at, form.size(), end, path);
        }
      }
      break;
    }
  }
  for (const auto* m : mounts) {
    const std::string p = trim_slashes(m->prefix);
    if (p.empty()) continue;
    const std::string folder = "/" + m->name + "/";
    for (const std::string& form : key_forms(p + "/")) {
      for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
        if (!opens_key(text, at)) continue;
        const std::size_t end = key_end(text, at + form.size());
        if (spans.free(at, end)) spans.add(at, form.size(), end, folder);
      }
    }
    for (const std::string& form : key_forms(p)) {
      for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
        const std::size_t end = at + form.size();
        if (at == 0 || end >= text.size()) continue;
        const char before = text[at - 1];
        if ((before != '"' && before != '\'') || text[end] != before) continue;
        if (spans.free(at, end)) spans.add(at, form.size(), end, folder);
      }
    }
  }
  return spans.apply();
}

// ASCII case folded: host names are matched whatever their case.
std::string replace_icase(std::string text, std::string_view literal, std::string_view replacement) {
  if (literal.empty()) return text;
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string needle = lower(literal);
  std::string out;
  std::size_t at = 0;
  const std::string hay = lower(text);
  for (std::size_t hit = hay.find(needle); hit != std::string::npos; hit = hay.find(needle, at)) {
    out.append(text, at, hit - at);
    out += replacement;
    at = hit + needle.size();
  }
  out.append(text, at);
  return out;
}

// Every form the endpoint's host takes in a client's or curl's words, the
// longest first: "host:port", "[host]:port", "host port N", "[host]",
// "host".
std::vector<std::string> host_forms(std::string_view endpoint) {
  std::string_view host = endpoint;
  while (host.starts_with("https://")) host.remove_prefix(8);
  while (host.starts_with("http://")) host.remove_prefix(7);
  host = host.substr(0, host.find('/'));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty()) return {};
  std::string name(host);
  std::string port;
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    name = std::string(host.substr(0, colon));
    port = std::string(host.substr(colon + 1));
  }
  std::string bare = name;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  std::vector<std::string> out;
  if (!port.empty()) {
    out.push_back(bare + ":" + port);
    out.push_back("[" + bare + "]:" + port);
    out.push_back(bare + " port " + port);
  }
  out.push_back("[" + bare + "]");
  out.push_back(bare);
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

// Bytes that continue a token: letters, digits, "_", "-", "+" and every
// byte of a non-ASCII character.
bool in_token(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '-' || c == '+' || u >= 0x80;
}

// Every form of `literal` (as replace_key_forms has them) where it stands
// as a whole token, never inside a longer word.
std::string replace_whole_tokens(std::string text, std::string_view literal, std::string_view replacement) {
  if (literal.empty()) return text;
  for (const std::string& form : key_forms(literal)) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(form); hit != std::string::npos; hit = text.find(form, hit + 1)) {
      const std::size_t end = hit + form.size();
      if (hit < at) continue;
      if ((hit > 0 && in_token(text[hit - 1])) || (end < text.size() && in_token(text[end]))) continue;
      out.append(text, at, hit - at);
      out += replacement;
      at = end;
    }
    out.append(text, at);
    text = std::move(out);
  }
  return text;
}

// Connection details of every mount: the endpoint in every form, the
// buckets, the keys and, when `with_root`, the root. All mounts' values go
// together, the longest first, so that one mount's bare host never takes
// the host out of another's "host port N" and leaves its port behind,
// whatever order the mounts come in. Keys go only where they stand whole.
std::string redact_connections(std::string text, const std::vector<const workspace::ResolvedMount*>& mounts,
                               bool with_root) {
  enum class How { Forms, AnyCase, Token };
  struct Value {
    std::string text;
    How how;
  };
  std::vector<Value> values;
  auto add = [&](const std::string& v, How how) {
    if (v.empty()) return;
    for (const Value& seen : values) {
      if (seen.text == v && seen.how == how) return;
    }
    values.push_back(Value{v, how});
  };
  for (const auto* m : mounts) {
    const profiles::Profile& pr = m->profile;
    add(pr.endpoint, How::Forms);
    add(m->bucket, How::Forms);
    add(pr.bucket, How::Forms);
    add(pr.access_key_id, How::Token);
    add(pr.secret_access_key, How::Token);
    if (with_root) add(pr.root, How::Forms);
    for (const std::string& form : host_forms(pr.endpoint)) add(form, How::AnyCase);
  }
  std::stable_sort(values.begin(), values.end(),
                   [](const Value& a, const Value& b) { return a.text.size() > b.text.size(); });
  for (const Value& v : values) {
    switch (v.how) {
      case How::Forms: text = replace_key_forms(std::move(text), v.text, kRedacted); break;
      case How::AnyCase: text = replace_icase(std::move(text), v.text, kRedacted); break;
      case How::Token: text = replace_whole_tokens(std::move(text), v.text, kRedacted); break;
    }
  }
  return text;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What a server echoes of a request it could not verify: the signature,
// the string signed and the canonical request (as text or bytes), and every
// run of 64 hexadecimal digits (a signature or a hash of the request) in a
// text that echoes them.
std::string redact_signatures(std::string text) {
  static constexpr std::string_view kMarks[] = {"SignatureProvided", "StringToSign", "CanonicalRequest"};
  auto next_mark = [&](std::size_t from) {
    std::size_t best = std::string::npos;
    for (std::string_view m : kMarks) best = std::min(best, text.find(m, from));
    return best;
  };
  if (next_mark(0) == std::string::npos) return text;
  std::string out;
  std::size_t at = 0;
  for (std::size_t mark = next_mark(0); mark != std::string::npos; mark = next_mark(at)) {
    std::size_t start = mark;
    while (start < text.size() && std::isalpha(static_cast<unsigned char>(text[start]))) ++start;  // the word, "Bytes" too
    while (start < text.size() && (is_space(text[start]) || text[start] == ':' || text[start] == '=' ||
                                   text[start] == '>' || text[start] == '"')) {
      ++start;
    }
    std::size_t end = std::min({next_mark(start), text.find('<', start), text.find(" (HTTP ", start), text.size()});
    while (end > start && is_space(text[end - 1])) --end;
    out.append(text, at, start - at);
    if (end > start) out += kRedacted;
    at = end;
  }
  out.append(text, at);
  std::string hexless;
  for (std::size_t i = 0; i < out.size();) {
    std::size_t j = i;
    while (j < out.size() && is_hex(out[j])) ++j;
    if (j - i >= 64) {
      hexless += kRedacted;
      i = j;
    } else if (j > i) {
      hexless.append(out, i, j - i);
      i = j;
    } else {
      hexless += out[i++];
    }
  }
  return hexless;
}

std::vector<const workspace::ResolvedMount*> ordered(std::vector<const workspace::ResolvedMount*> mounts) {
  std::sort(mounts.begin(), mounts.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::stable_sort(mounts.begin(), mounts.end(),
                   [](auto* a, auto* b) { return a->prefix.size() > b->prefix.size(); });
  return mounts;
}

}  // namespace

std::vector<std::string> mounts_of(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (!p.starts_with('/')) continue;
    const std::size_t slash = p.find('/', 1);
    std::string name = p.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

ToolError sanitize_error(ToolError error, const workspace::WorkspaceFs& fs) {
  std::vector<std::string> all;
  for (const auto& m : fs.mounts) all.push_back(m.name);
  return sanitize_error(std::move(error), fs, all);
}

ToolError sanitize_error(ToolError error, const workspace::WorkspaceFs& fs, const std::vector<std::string>& requesting) {
  if (!error.is_object()) return error;
  auto code = error.find("code");
  auto msg = error.find("message");
  if (code == error.end() || !code->is_string() || *code != "BackendError") return error;
  if (msg == error.end() || !msg->is_string()) return error;

  std::vector<const workspace::ResolvedMount*> every;
  std::vector<const workspace::ResolvedMount*> named;
  for (const auto& m : fs.mounts) {
    every.push_back(&m);
    if (std::find(requesting.begin(), requesting.end(), m.name) != requesting.end()) named.push_back(&m);
  }
  // Connection details go before any key is looked for, so rewriting a key
  // can never cut a bucket or host name into pieces that escape redaction;
  // addresses first of all, so their signatures and tokens go whole.
  std::string text = redact_addresses(msg->get<std::string>());
  text = redact_signatures(std::move(text));
  text = redact_connections(std::move(text), every, false);
  text = keys_to_paths(text, ordered(std::move(named)));
  // Again, with the roots (a root is part of every key under it): a mount
  // named like its bucket shows redacted in the paths just written.
  text = redact_connections(std::move(text), every, true);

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
