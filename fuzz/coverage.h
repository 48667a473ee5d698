// Forgets the coverage of what a target does the same way for every input:
//   makeMirrors(receiver);
//   forgetCoverage();   // the features of this input are those of what follows
// libFuzzer counts, per input, every edge its counters show and keeps a frequency for each; a set-up
// that covers thousands of edges identically each time tells it nothing and, in that bookkeeping,
// costs more than the run. The counters are the inline 8-bit ones of every loaded module, found by
// their section in the module's file.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "check.h"

namespace fuzz {

namespace coverage_detail {

struct Region {
  unsigned char* begin;
  std::size_t size;
};

// The counters' section of one module, from its file's section headers.
inline void addCounters(char const* path, ElfW(Addr) base, std::vector<Region>& regions) {
  int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  void* const map = ::fstat(fd, &st) == 0 && st.st_size > 0
                        ? ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                        : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return;
  auto const* const file = static_cast<unsigned char const*>(map);
  std::size_t const fileSize = static_cast<std::size_t>(st.st_size);
  auto within = [&](std::size_t offset, std::size_t n) { return offset <= fileSize && n <= fileSize - offset; };
  ElfW(Ehdr) header;
  if (within(0, sizeof header) && std::memcmp(file, ELFMAG, SELFMAG) == 0) {
    std::memcpy(&header, file, sizeof header);
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (header.e_shentsize == sizeof(ElfW(Shdr)) && within(header.e_shoff, sections.size() * sizeof(ElfW(Shdr))) &&
        header.e_shstrndx < sections.size()) {
      std::memcpy(sections.data(), file + header.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
      ElfW(Shdr) const& names = sections[header.e_shstrndx];
      static char const wanted[] = "__sancov_cntrs";
      for (ElfW(Shdr) const& s : sections) {
        if (s.sh_type != SHT_PROGBITS || !within(names.sh_offset, names.sh_size) || s.sh_name >= names.sh_size ||
            names.sh_size - s.sh_name < sizeof wanted ||
            std::memcmp(file + names.sh_offset + s.sh_name, wanted, sizeof wanted) != 0) {
          continue;
        }
        regions.push_back({reinterpret_cast<unsigned char*>(base + s.sh_addr), s.sh_size});
      }
    }
  }
  ::munmap(map, fileSize);
}

inline std::vector<Region> findCounters() {
  std::vector<Region> regions;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        char const* const path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "/proc/self/exe";
        addCounters(path, info->dlpi_addr, *static_cast<std::vector<Region>*>(out));
        return 0;
      },
      &regions);
  return regions;
}

}  // namespace coverage_detail

inline void forgetCoverage() {
  static std::vector<coverage_detail::Region> const regions = coverage_detail::findCounters();
  check(!regions.empty(), "no module has coverage counters");
  for (auto const& r : regions) std::memset(r.begin, 0, r.size);
}

}  // namespace fuzz
