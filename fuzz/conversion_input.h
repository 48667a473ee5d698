// The input of the conversion target: the start position (byte 0; 254 stands for -1), the end
// position (byte 1; 255 stands for the text's end), then the text. Every reader of a text form
// reads it.
#pragma once

#include <Zun/Strep>
#include <string>
#include <utility>
#include <vector>

#include "entities.h"
#include "stream_model.h"

namespace fuzz {

// The entities that references in the targets' texts may name.
inline std::vector<std::pair<char const*, std::size_t>> const& referenced() {
  static std::vector<std::pair<char const*, std::size_t>> const paths = {
      {"/fuzz/config", 1}, {"/fuzz/odd path/status", 2}, {"/fuzz/rs", 5}, {"/fuzz/cell", 6}, {"/fuzz/active", 7}, {"/fuzz/root", 8}};
  return paths;
}

inline Bytes conversionInput(unsigned char start, unsigned char end, std::string const& text) {
  Bytes b{start, end};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// Seeds: text forms as the writers make them, and some that readers must refuse.
inline std::vector<std::pair<std::string, Bytes>> conversionSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  std::vector<std::string> const texts = {
      Zun::valueToStrep(Zun::String8("it's a \"text\"\n\t\x01")).stdString(),
      "bare-text",
      "  'quoted' junk",
      Varnel::valueToStrep(Varnel::completed).stdString(),
      Redundancy::valueToStrep(Redundancy::sso).stdString(),
      Election::valueToStrep(Election::poweringOn).stdString(),
      "standby",
      "@/fuzz/config",
      "@'/fuzz/odd path/status'",
      "@/fuzz/active",
      "@/fuzz/root",
      "null",
      "@/fuzz/none",
      "'unterminated \\x4",
      "'\\q'",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    seeds.emplace_back("text" + std::to_string(i), conversionInput(0, 255, texts[i]));
  }
  seeds.emplace_back("inner", conversionInput(2, 9, "x 'abc' y"));
  return seeds;
}

}  // namespace fuzz
