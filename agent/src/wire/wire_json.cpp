#include "wire/wire_json.h"

#include <vector>

namespace orvo::wire {
namespace {

using Json = nlohmann::json;

// Builds the tree from the parser's events; below the bound it only counts
// levels, so nothing it skips takes memory.
class Builder {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (skipping_ > 0) return true;
    slot_ = &(*stack_.back())[k];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json root;
  bool too_deep = false;

 private:
  // Places a value as the root, the next array element or the pending
  // member, and gives where it went.
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json v) {
    if (skipping_ == 0) place(std::move(v));
    return true;
  }
  bool open(Json container) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (stack_.size() >= max_depth_) {
      too_deep = true;
      place(Json(Json::value_t::discarded));
      skipping_ = 1;
      return true;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  std::vector<Json*> stack_;  // open containers; an array's elements never move while a child is open
  Json* slot_ = nullptr;
  std::size_t skipping_ = 0;
};

}  // namespace

Read read_json(std::string_view text, std::size_t max_depth) {
  Builder builder(max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;  // an allocation failure or the like: not a readable text
  }
  Read out;
  if (!ok) {
    out.value = Json(Json::value_t::discarded);
    return out;
  }
  out.value = std::move(builder.root);
  out.too_deep = builder.too_deep;
  return out;
}

bool holds_cut(const Json& value) {
  if (value.is_discarded()) return true;
  if (!value.is_structured()) return false;
  for (const Json& v : value) {
    if (holds_cut(v)) return true;
  }
  return false;
}

}  // namespace orvo::wire
