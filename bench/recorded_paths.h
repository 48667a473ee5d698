// The recorded mount paths the path-trie benchmarks stream: 10^4 paths of 1 to 8 components drawn
// from a few names each (so that they share prefixes), each with one of 50 type names.
#pragma once

#include <map>
#include <random>
#include <string>

namespace bench {

inline constexpr unsigned kRecordedPaths = 10000;

// Path to type name, the same on every call.
inline std::map<std::string, std::string> recordedPaths() {
  std::mt19937 random(7);
  std::map<std::string, std::string> unique;
  while (unique.size() < kRecordedPaths) {
    std::string path;
    for (int n = 1 + random() % 8; n > 0; --n) path.append("/c").append(std::to_string(random() % 12));
    unique.emplace(path, "Type" + std::to_string(random() % 50));
  }
  return unique;
}

}  // namespace bench
