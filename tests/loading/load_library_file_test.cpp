// The built library file as a loader or a tool sees it: the type names of its section .zun.type, and the
// symbols it exports.
#include "load_support.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

namespace {

std::vector<char> readFile(char const* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
T readAt(std::vector<char> const& file, std::size_t offset) {
  if (offset > file.size() || file.size() - offset < sizeof(T))
    throw std::runtime_error("truncated ELF file");
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// The contents of the named section of a 64-bit ELF file.
std::string elfSection(std::vector<char> const& file, std::string const& name) {
  auto const header = readAt<Elf64_Ehdr>(file, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error("not a 64-bit ELF file");
  }
  auto const sectionHeader = [&](unsigned index) {
    return readAt<Elf64_Shdr>(file, header.e_shoff + std::size_t{index} * header.e_shentsize);
  };
  auto const contents = [&](Elf64_Shdr const& s) {
    if (s.sh_offset > file.size() || file.size() - s.sh_offset < s.sh_size)
      throw std::runtime_error("bad section");
    return std::string(file.data() + s.sh_offset, s.sh_size);
  };
  std::string const names = contents(sectionHeader(header.e_shstrndx));
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr const s = sectionHeader(i);
    if (s.sh_name < names.size() && names.c_str() + s.sh_name == name) return contents(s);
  }
  throw std::runtime_error("no section " + name);
}

// NUL-terminated texts, skipping the zero bytes of padding between them.
std::vector<std::string> splitAtNul(std::string const& bytes) {
  std::vector<std::string> texts;
  for (std::size_t begin = 0; begin < bytes.size();) {
    std::size_t const end = std::min(bytes.find('\0', begin), bytes.size());
    if (end > begin) texts.push_back(bytes.substr(begin, end - begin));
    begin = end + 1;
  }
  return texts;
}

TEST(LoadLibraryFile, SplitAtNulSkipsPadding) {
  EXPECT_EQ(splitAtNul(std::string("a\0\0\0bc\0", 7)), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(splitAtNul(std::string("\0a", 2)), std::vector<std::string>{"a"});
  EXPECT_TRUE(splitAtNul(std::string(4, '\0')).empty());
}

// The section lists each unit's names, in link order (the order of lib/'s list of units), each unit's
// types in reverse binding order. The names come from the units' declaration files, as the build read
// them, so that a new unit joins the expectation by itself; the core unit's part is checked against the
// binding order its static initialiser follows.
TEST(LoadLibraryFile, TypeSectionNamesTheTypesInReverseBindingOrder) {
  std::vector<std::string> declared;
  std::string const all = VARNEL_TYPE_NAMES;
  for (std::size_t begin = 0; begin < all.size();) {
    std::size_t const end = std::min(all.find('|', begin), all.size());
    declared.push_back(all.substr(begin, end - begin));
    begin = end + 1;
  }
  std::vector<std::string> core;
  for (load::UnitType const& t : load::unitTypes) core.insert(core.begin(), t.qualifiedName);
  ASSERT_GE(declared.size(), core.size());
  EXPECT_EQ(std::vector<std::string>(declared.begin(), declared.begin() + core.size()), core)
      << "the core unit first";
  EXPECT_EQ(splitAtNul(elfSection(readFile(VARNEL_LIBRARY), ".zun.type")), declared);
}

struct Symbol {
  char kind;
  std::string name;  // demangled, without its version
  std::string version;
};

std::vector<Symbol> exportedSymbols(char const* library) {
  std::string const command = std::string(VARNEL_NM) + " -D --defined-only -C " + library;
  std::unique_ptr<FILE, int (*)(FILE*)> const pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::vector<Symbol> symbols;
  std::regex const line(R"(^[0-9a-fA-F]*\s+(\S)\s+(.*?)\s*$)");
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) {
    std::cmatch m;
    if (!std::regex_match(buffer, m, line)) continue;
    std::string name = m[2].str();
    std::string version;
    if (std::size_t const at = name.rfind("@@"); at != std::string::npos) {
      version = name.substr(at + 2);
      name.erase(at);
    }
    // Some nm programs leave a versioned name mangled.
    if (name.starts_with("_Z")) {
      int status = 0;
      std::unique_ptr<char, void (*)(void*)> const plain(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                          std::free);
      if (status == 0) name = plain.get();
    }
    symbols.push_back({m[1].str()[0], name, version});
  }
  return symbols;
}

// Only the system's own classes and functions: no framework template instantiation, no internal helper, no
// variable but VarnelUtil::redundancyConsts; each under the library's version node.
TEST(LoadLibraryFile, ExportsOnlyTheSystemsTypes) {
  std::vector<Symbol> const symbols = exportedSymbols(VARNEL_LIBRARY);
  ASSERT_GT(symbols.size(), 100u);
  // The namespaces the units' declaration files declare.
  std::string const namespaces = "(" VARNEL_NAMESPACES ")";
  std::regex const function("^" + namespaces + R"(::[^ ]+\(.*\)( const)?$)");
  std::regex const classData(R"(^(typeinfo|typeinfo name|vtable|VTT) for )" + namespaces + R"(::\S+$)");
  std::vector<std::string> leaks;
  for (Symbol const& s : symbols) {
    if (s.kind == 'A' && s.name == "VARNEL_0") continue;  // the version node itself
    if (s.version != "VARNEL_0") leaks.push_back(s.name + " has no version VARNEL_0");
    bool const ok = ((s.kind == 'T' || s.kind == 'W') && std::regex_match(s.name, function)) ||
                    s.name == "VarnelUtil::redundancyConsts" ||  // the one exported object
                    ((s.kind == 'V' || s.kind == 'W' || s.kind == 'D' || s.kind == 'R') &&
                     std::regex_match(s.name, classData));
    if (!ok) leaks.push_back(std::string(1, s.kind) + " " + s.name);
  }
  EXPECT_TRUE(leaks.empty()) << [&] {
    std::string all;
    for (std::string const& l : leaks) all += "\n  " + l;
    return all;
  }();
  // Clients need each entity class's type information, for dynamic_cast and exceptions.
  for (load::UnitType const& t : load::unitTypes) {
    if (!t.isEntity) continue;
    bool const found = std::any_of(symbols.begin(), symbols.end(), [&](Symbol const& s) {
      return s.name == std::string("typeinfo for ") + t.qualifiedName;
    });
    EXPECT_TRUE(found) << t.qualifiedName;
  }
}

// The generated mutators, notifications and stream-adapter members are the library's, not inlined into
// its clients: one of each kind of member.
TEST(LoadLibraryFile, ExportsTheGeneratedMembers) {
  std::vector<Symbol> const symbols = exportedSymbols(VARNEL_LIBRARY);
  for (std::string const member : {
           "Redundancy::RedundancyStatus::modeIs(Redundancy::RedundancyMode)",
           "Redundancy::RedundancyStatus::switchoverStageIs(Zun::StringN<unsigned char>, bool)",
           "Redundancy::RedundancyStatus::switchoverStageDel(Zun::StringN<unsigned char>)",
           "Redundancy::RedundancyStatus::switchoverStageNotify(Zun::StringN<unsigned char>)",
           "Redundancy::RedundancyStatus::isNondestructingIs(bool)",
           "Redundancy::RedundancyStatus::ZunNboAttrLogSa::handleAttrFlowOut(int)",
           "Redundancy::RedundancyStatus::ZunNboAttrLogSa::onMode()",
           "Redundancy::RedundancyStatus::ZunNboAttrLogSa::ZunNboAttrLogSaAdapter_::onMode()",
           "Redundancy::RedundancyStatus::ZunNboAttrLogSa::FlowOut::zunIsModeDirtyIs(bool)",
           "Redundancy::RedundancyStatus::GenericIf_::GenericIf_Adapter_::onMode()",
           "Redundancy::RedundancyConfig::protocolIs(Redundancy::RedundancyProtocol)",
           "Redundancy::LocalCellStatus::swVersionIs(Zun::StringN<unsigned char>)",
           "Varnel::Config::masterIs(bool)",
           "Varnel::Config::zunNboAttrLogSaIs(Zun::PtrInterface::NotifieeConst::Zun_BitSet, unsigned int, "
           "Zun::Ptr<Zun::NboAttrLog::Out> const&, Zun::PtrInterface*)",
       }) {
    bool const found = std::any_of(symbols.begin(), symbols.end(), [&](Symbol const& s) {
      return s.kind == 'T' && s.name == member;
    });
    EXPECT_TRUE(found) << member;
  }
}

}  // namespace
