/*
 * Parses JSON5-style text into a tree of tagged values, then picks session settings out of that
 * tree. A recursive-descent parser walks the text with one shared offset, and a syntax error
 * leaves it as an exception that carries the offset. The conversion function catches it and
 * returns an empty result plus a message. Settings are read only after the whole text has parsed,
 * so a broken tail rejects the configuration even when the wanted keys came earlier.
 */
#include "zenoh/Config.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qz::varnelcore::zenoh {

namespace {

// Only the member matching kind is meaningful; the others keep their defaults, so fields is empty
// unless this is an object.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  double number = 0;
  std::string str;
  std::vector<Value> items;
  std::map<std::string, Value> fields;
  // Returns null for a missing key and also for a non-object, which lets callers chain lookups
  // without checking kind. The pointer refers into this value's own map.
  const Value* field(const std::string& k) const {
    auto it = fields.find(k);
    return it == fields.end() ? nullptr : &it->second;
  }
};

class Json5Parser {
 public:
  explicit Json5Parser(std::string_view t) : t_(t) {}
  Value parseDocument() {
    Value v = value(0);
    skip();
    if (i_ != t_.size()) fail("trailing characters");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why + " at offset " + std::to_string(i_)); }
  void skip() {
    while (i_ < t_.size()) {
      if (std::isspace(static_cast<unsigned char>(t_[i_]))) {
        ++i_;
      } else if (t_.compare(i_, 2, "//") == 0) {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
      } else if (t_.compare(i_, 2, "/*") == 0) {
        const size_t end = t_.find("*/", i_ + 2);
        if (end == std::string_view::npos) fail("unterminated comment");
        i_ = end + 2;
      } else {
        break;
      }
    }
  }
  // Leaves i_ on the returned character instead of consuming it; object() relies on that when it
  // reads t_[i_] directly.
  char peek() {
    skip();
    if (i_ >= t_.size()) fail("unexpected end of text");
    return t_[i_];
  }
  Value value(int depth) {
    // Bounds the mutual recursion with object() and array(). The root is depth 0, so a value at
    // depth 64 parses and one at 65 fails.
    if (depth > 64) fail("nesting too deep");
    const char c = peek();
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"' || c == '\'') {
      Value v;
      v.kind = Value::Kind::String;
      v.str = string();
      return v;
    }
    const std::string word = identifier();
    Value v;
    if (word == "true" || word == "false") {
      v.kind = Value::Kind::Bool;
      v.b = word == "true";
    } else if (word == "null") {
      v.kind = Value::Kind::Null;
    } else {
      char* end = nullptr;
      v.number = std::strtod(word.c_str(), &end);
      // An empty word means a stray symbol, such as the second comma in [1,,2]; a nonzero *end
      // means strtod stopped early, as on 12ab.
      if (word.empty() || *end) fail("bad value '" + word + "'");
      v.kind = Value::Kind::Number;
    }
    return v;
  }
  std::string identifier() {
    skip();
    const size_t start = i_;
    while (i_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[i_])) || t_[i_] == '_' || t_[i_] == '-' ||
                              t_[i_] == '+' || t_[i_] == '.' || t_[i_] == '$'))
      ++i_;
    return std::string(t_.substr(start, i_ - start));
  }
  std::string string() {
    const char q = t_[i_++];
    std::string out;
    while (true) {
      if (i_ >= t_.size()) fail("unterminated string");
      const char c = t_[i_++];
      if (c == q) return out;
      if (c == '\\') {
        if (i_ >= t_.size()) fail("unterminated string");
        const char e = t_[i_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '\n': break;  // line continuation
          default: out += e; break;
        }
      } else {
        out += c;
      }
    }
  }
  Value object(int depth) {
    ++i_;
    Value v;
    v.kind = Value::Kind::Object;
    while (true) {
      if (peek() == '}') {
        ++i_;
        return v;
      }
      const std::string key = (t_[i_] == '"' || t_[i_] == '\'') ? string() : identifier();
      if (key.empty()) fail("expected a key");
      if (peek() != ':') fail("expected ':'");
      ++i_;
      // A repeated key overwrites the earlier value.
      v.fields[key] = value(depth + 1);
      const char c = peek();
      // After a comma the loop returns to the '}' test, so {a:1,} is accepted, while {a:1 b:2}
      // fails here.
      if (c == ',') ++i_;
      else if (c != '}') fail("expected ',' or '}'");
    }
  }
  Value array(int depth) {
    ++i_;
    Value v;
    v.kind = Value::Kind::Array;
    while (true) {
      if (peek() == ']') {
        ++i_;
        return v;
      }
      v.items.push_back(value(depth + 1));
      const char c = peek();
      if (c == ',') ++i_;
      else if (c != ']') fail("expected ',' or ']'");
    }
  }
  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

std::optional<SessionConfig> sessionConfigFromJson5(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<SessionConfig> {
    if (error) *error = why;
    return std::nullopt;
  };
  Value root;
  try {
    root = Json5Parser(text).parseDocument();
  } catch (const std::exception& e) {
    return fail(std::string("configuration text: ") + e.what());
  }
  if (root.kind != Value::Kind::Object) return fail("configuration must be an object");
  SessionConfig cfg;
  if (const Value* mode = root.field("mode")) {
    if (mode->kind != Value::Kind::String || mode->str != "client") return fail("only client mode is supported");
  }
  if (const Value* connect = root.field("connect")) {
    if (const Value* eps = connect->field("endpoints")) {
      if (eps->kind != Value::Kind::Array) return fail("connect.endpoints must be a list");
      for (const auto& e : eps->items) {
        if (e.kind != Value::Kind::String) return fail("connect.endpoints holds a non-string");
        cfg.endpoints.push_back(e.str);
      }
    }
    // Zero, negative or non-numeric values are ignored rather than rejected, and the default
    // stays.
    if (const Value* t = connect->field("timeout_ms"); t && t->kind == Value::Kind::Number && t->number > 0)
      cfg.connectTimeout = std::chrono::milliseconds(static_cast<int64_t>(t->number));
  }
  if (const Value* transport = root.field("transport")) {
    const Value* link = transport->field("link");
    const Value* tx = link ? link->field("tx") : nullptr;
    const Value* lease = tx ? tx->field("lease") : nullptr;
    // A lease below 100 is ignored without an error: 50 keeps the default, 2500.9 becomes 2500.
    if (lease && lease->kind == Value::Kind::Number && lease->number >= 100) cfg.leaseMs = static_cast<uint64_t>(lease->number);
  }
  return cfg;
}

}  // namespace qz::varnelcore::zenoh
