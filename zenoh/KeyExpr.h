#pragma once
// Key expressions: validation, canonical form and intersection (wildcards
// `*`, `**`, `$*`; chunks starting with `@` only match themselves).

#include <optional>
#include <string>
#include <string_view>

namespace qz::varnelcore::zenoh {

// Returns the canonical form of a key expression, or nothing when the text is
// not a valid key expression (empty, leading/trailing or double `/`, `#`, `?`,
// a `$` not followed by `*`).
std::optional<std::string> canonicalKeyExpr(std::string_view text);

// True when some concrete key matches both expressions.
bool keyExprIntersects(std::string_view a, std::string_view b);

}  // namespace qz::varnelcore::zenoh
