// The dynamic symbol table of libzq_rtdof.so holds the installed API and
// nothing else: the members of zq::RTDof, the two table-filling functions and
// the pool's overrides of OpenCV's allocation entry points.
#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct DynamicSymbol {
  std::string name;       // as stored (mangled)
  std::string demangled;  // the name itself when it is not a C++ name
};

std::string Demangle(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // A plain C name such as zyr_rtdof_get_apis_lite is no valid mangled name, so the demangler
  // reports a nonzero status and the name goes back as stored.
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  // __cxa_demangle allocates its result with malloc, so it has to be released with free, and only
  // after the copy is made.
  std::free(text);
  return result;
}

// The defined global and weak symbols of the ELF64 file's .dynsym; false when
// the file cannot be read as one.
bool ReadDefinedDynamicSymbols(const std::string& path, std::vector<DynamicSymbol>* out) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  // A file that could not be opened reads as zero bytes and is refused here as well.
  if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  // e_shentsize has to match because the section table is copied below as a plain array of
  // Elf64_Shdr.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > bytes.size()) {
    return false;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    if (section.sh_link >= sections.size()) return false;
    // sh_link of a symbol table section is the index of its string table; every st_name is an
    // offset into that table.
    const Elf64_Shdr& strings = sections[section.sh_link];
    if (section.sh_offset + section.sh_size > bytes.size() ||
        strings.sh_offset + strings.sh_size > bytes.size() ||
        section.sh_entsize != sizeof(Elf64_Sym)) {
      return false;
    }
    const size_t count = section.sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is the reserved undefined symbol.
    for (size_t i = 1; i < count; ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + section.sh_offset + i * sizeof(Elf64_Sym),
                  sizeof(symbol));
      const unsigned bind = ELF64_ST_BIND(symbol.st_info);
      // Undefined entries are imports and local ones cannot be linked against, so neither counts
      // as exported.
      if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (symbol.st_name >= strings.sh_size) return false;
      const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
      // The length is capped at the end of the string table: with 100 bytes and st_name 90, at
      // most 10 are read.
      const std::string text(name, strnlen(name, strings.sh_size - symbol.st_name));
      out->push_back({text, Demangle(text)});
    }
    return true;
  }
  return false;
}

bool IsApiSymbol(const DynamicSymbol& symbol) {
  static const std::set<std::string> kPlain = {
      "zyr_rtdof_get_apis_lite",
      "zyr_image_get_apis_lite",
      "cv::fastMalloc(unsigned long)",
      "cv::fastFree(void*)",
  };
  // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
  // "typeinfo for zq::RTDof" would therefore be rejected.
  return kPlain.count(symbol.demangled) != 0 || symbol.demangled.rfind("zq::RTDof::", 0) == 0;
}

TEST(RTDofExports, SharedLibraryExportsOnlyTheInstalledApi) {
  std::vector<DynamicSymbol> symbols;
  ASSERT_TRUE(ReadDefinedDynamicSymbols(ZQ_RTDOF_SHARED_LIBRARY, &symbols))
      << ZQ_RTDOF_SHARED_LIBRARY;
  // The complete-object and base-object variants of a constructor are separate symbols with one
  // demangled text; the set merges them.
  std::set<std::string> names;
  for (const DynamicSymbol& symbol : symbols) {
    EXPECT_TRUE(IsApiSymbol(symbol))
        << "exported: " << symbol.demangled << " (" << symbol.name << ")";
    names.insert(symbol.demangled);
  }
  for (const char* required :
       {"zyr_rtdof_get_apis_lite", "zyr_image_get_apis_lite", "cv::fastMalloc(unsigned long)",
        "cv::fastFree(void*)", "zq::RTDof::RTDof()", "zq::RTDof::~RTDof()",
        "zq::RTDof::init(YRTDofConfig const&)", "zq::RTDof::run(int, int, float, zq::Image&)",
        "zq::RTDof::getVersion() const"}) {
    EXPECT_EQ(names.count(required), 1u) << "missing: " << required;
  }
  // The nested implementation record is no part of the API.
  for (const std::string& name : names) {
    // Such a name has the prefix "zq::RTDof::" and so passes IsApiSymbol, which is why it needs
    // this check of its own.
    EXPECT_EQ(name.rfind("zq::RTDof::Impl", 0), std::string::npos) << name;
  }
}

}  // namespace
