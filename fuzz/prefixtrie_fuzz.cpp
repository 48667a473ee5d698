// Path texts into the support library's prefix trie: the input is a list of
// lines, each a path (any bytes but '\n'); a line starting with '?' is a
// lookup of the rest, '-' removes the root's member named by the rest's
// first component, anything else is recorded. No error escapes; after each line every lookup
// agrees with a model that keeps, per recorded component list, the state the
// trie made for it: a path is governed by its longest recorded prefix.
#include <Hul/PrefixTrie>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"

namespace {

using namespace fuzz;
using Components = std::vector<std::string>;

Components split(std::string_view path) {
  Components c;
  while (!path.empty()) {
    std::size_t const slash = path.find('/');
    std::string_view const part = path.substr(0, slash);
    if (!part.empty()) c.emplace_back(part);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return c;
}

Zun::String8 text(std::string_view s) { return Zun::String8(s.data(), static_cast<unsigned>(s.size())); }

// The state of the longest recorded prefix of c, or null.
Hul::PrefixTrieState* governing(std::map<Components, Hul::PrefixTrieState*> const& model, Components c) {
  for (;; c.pop_back()) {
    auto const found = model.find(c);
    if (found != model.end()) return found->second;
    if (c.empty()) return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view input(reinterpret_cast<char const*>(data), size);
  Zun::Ptr<Hul::PrefixTrie> const root = new Hul::PrefixTrie(Zun::Name("root"));
  std::map<Components, Hul::PrefixTrieState*> model;
  std::vector<std::string_view> seen;
  while (!input.empty()) {
    std::size_t const end = input.find('\n');
    std::string_view const line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (!line.empty() && line[0] == '?') {
      std::string_view const path = line.substr(1);
      check(root->prefixState(text(path)).ptr() == governing(model, split(path)), "lookup differs from the model");
      seen.push_back(path);
    } else if (!line.empty() && line[0] == '-') {
      Components const c = split(line.substr(1));
      if (c.empty()) continue;
      root->prefixChildDel(Zun::Name(text(c[0])));
      std::erase_if(model, [&](auto const& entry) { return !entry.first.empty() && entry.first[0] == c[0]; });
    } else {
      Zun::Ptr<Hul::PrefixTrie> const node = root->prefixIs(text(line), new Hul::PrefixTrieState);
      check(node && node->state() && node->mountPoint(), "a recorded prefix has a state and is a mount point");
      model[split(line)] = node->state().ptr();
    }
    for (std::string_view const path : seen) {
      check(root->prefixState(text(path)).ptr() == governing(model, split(path)), "an earlier lookup changed");
    }
  }
  root->emptyIs(true);
  check(!root->present() && !root->state() && root->childMap().members() == 0, "emptying leaves nothing");
  for (std::string_view const path : seen) check(!root->prefixState(text(path)), "a state outlived emptying");
  return 0;
}
