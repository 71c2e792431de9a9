/*
 * Normalizes key expressions and tests whether two of them can match a common key, working on
 * their '/'-separated chunks. The intersection test uses the same memoized recursion on two
 * levels: the outer one lines up whole chunks and handles **, the inner one lines up characters
 * within a chunk pair and handles $*. It does not canonicalize its arguments itself.
 */
#include "zenoh/KeyExpr.h"

#include <vector>

namespace qz::varnelcore::zenoh {

namespace {

std::vector<std::string_view> splitChunks(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool verbatim(std::string_view c) { return !c.empty() && c.front() == '@'; }
bool starAt(std::string_view c, size_t i) { return i + 1 < c.size() && c[i] == '$' && c[i + 1] == '*'; }

// Intersection of two chunks that may contain `$*` (any run of characters).
bool chunkGlobIntersects(std::string_view a, std::string_view b) {
  // Each side has an extra position for its end, and memo holds -1 for unknown, else 0 or 1. Each
  // (i, j) pair is worked out once, where plain backtracking over several $* could grow
  // exponentially.
  const size_t na = a.size() + 1, nb = b.size() + 1;
  std::vector<int8_t> memo(na * nb, -1);
  auto f = [&](auto&& self, size_t i, size_t j) -> bool {
    int8_t& m = memo[i * nb + j];
    if (m >= 0) return m;
    bool r;
    // A $* either matches nothing and is stepped over, or takes one character and stays. For a$*
    // against ab, $* takes b, then matches nothing, and both ends are reached.
    if (i == a.size() && j == b.size()) r = true;
    else if (starAt(a, i))
      r = self(self, i + 2, j) || (j < b.size() && (starAt(b, j) ? self(self, i, j + 2) : self(self, i, j + 1)));
    else if (starAt(b, j)) r = self(self, i, j + 2) || (i < a.size() && self(self, i + 1, j));
    else r = i < a.size() && j < b.size() && a[i] == b[j] && self(self, i + 1, j + 1);
    m = r;
    return r;
  };
  return f(f, 0, 0);
}

bool chunkIntersects(std::string_view a, std::string_view b) {
  // Equality comes first because a chunk starting with '@' matches only itself; the next test
  // keeps wildcards off it.
  if (a == b) return true;
  if (verbatim(a) || verbatim(b)) return false;
  if (a == "*" || b == "*") return true;
  return chunkGlobIntersects(a, b);
}

}  // namespace

std::optional<std::string> canonicalKeyExpr(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.back() == '/') return std::nullopt;
  std::vector<std::string> chunks;
  for (auto c : splitChunks(text)) {
    if (c.empty()) return std::nullopt;
    std::string chunk;
    for (size_t i = 0; i < c.size(); ++i) {
      const char ch = c[i];
      if (ch == '#' || ch == '?') return std::nullopt;
      if (ch == '$') {
        if (!starAt(c, i)) return std::nullopt;
        ++i;
        if (chunk.size() >= 2 && chunk.compare(chunk.size() - 2, 2, "$*") == 0) continue;  // $*$* -> $*
        chunk += "$*";
        continue;
      }
      chunk += ch;
    }
    // Needs the finished chunk: $*$* has already shrunk to $* and becomes *, while a$* keeps its
    // form.
    if (chunk == "$*") chunk.assign(1, '*');
    if (chunk == "**" && !chunks.empty() && chunks.back() == "**") continue;  // **/** -> **
    chunks.push_back(std::move(chunk));
  }
  // **/* -> */** (bubble single stars in front of double stars)
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
      if (chunks[i] == "**" && chunks[i + 1] == "*") {
        std::swap(chunks[i], chunks[i + 1]);
        changed = true;
      }
    }
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
      if (chunks[i] == "**" && chunks[i + 1] == "**") {
        chunks.erase(chunks.begin() + static_cast<long>(i));
        changed = true;
        break;
      }
    }
  }
  std::string out;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i) out += '/';
    out += chunks[i];
  }
  return out;
}

bool keyExprIntersects(std::string_view a, std::string_view b) {
  const auto ca = splitChunks(a), cb = splitChunks(b);
  const size_t na = ca.size() + 1, nb = cb.size() + 1;
  std::vector<int8_t> memo(na * nb, -1);
  auto f = [&](auto&& self, size_t i, size_t j) -> bool {
    int8_t& m = memo[i * nb + j];
    if (m >= 0) return m;
    bool r = false;
    if (i == ca.size() && j == cb.size()) r = true;
    else if (i < ca.size() && ca[i] == "**")
      r = self(self, i + 1, j) || (j < cb.size() && !verbatim(cb[j]) && self(self, i, j + 1));
    else if (j < cb.size() && cb[j] == "**")
      r = self(self, i, j + 1) || (i < ca.size() && !verbatim(ca[i]) && self(self, i + 1, j));
    else r = i < ca.size() && j < cb.size() && chunkIntersects(ca[i], cb[j]) && self(self, i + 1, j + 1);
    m = r;
    return r;
  };
  return f(f, 0, 0);
}

}  // namespace qz::varnelcore::zenoh
