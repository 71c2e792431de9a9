#pragma once
// Loads the captured Zenoh byte vectors (tests/zenoh/vectors/*.hex): each
// "# ---- name" line starts a vector whose hex lines follow.

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "zenoh/Bytes.h"
#include "tests/support/TestPaths.h"

namespace zt {

using qz::varnelcore::zenoh::Bytes;

inline std::string vectorDir() {
  return (varnel::test::sourceDir() / "tests/zenoh/vectors/").string();
}

inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::map<std::string, Bytes> loadVectors(const std::string& file) {
  std::ifstream in(vectorDir() + file);
  if (!in) throw std::runtime_error("cannot open vector file " + file);
  std::map<std::string, Bytes> out;
  std::string line, name, hex;
  auto flush = [&] {
    if (!name.empty()) out[name] = fromHex(hex);
    hex.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("# ---- ", 0) == 0) {
      flush();
      name = line.substr(7);
      const auto sp = name.find(' ');
      if (sp != std::string::npos) name = name.substr(0, sp);
    } else if (!line.empty() && line[0] != '#') {
      hex += line;
    }
  }
  flush();
  return out;
}

// Strips and checks the 2-byte little-endian length prefix of a TCP batch.
inline Bytes batchBody(const Bytes& batch) {
  if (batch.size() < 2) throw std::runtime_error("short batch");
  const size_t len = batch[0] | (batch[1] << 8);
  if (len + 2 != batch.size()) throw std::runtime_error("length prefix mismatch");
  return Bytes(batch.begin() + 2, batch.end());
}

}  // namespace zt
