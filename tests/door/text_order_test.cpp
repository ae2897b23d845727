// The static door's text in its order: what runs up to the caller's question lies gathered in
// .text.prompt at the front, the sysop's commands and SQLite after it (screening/door-text.ld).
// The kernel keeps resident every window of text around a page that ran, so one function of the
// caller's path left among the rest costs the door a window more while it waits.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct Range {
  std::uint64_t begin = 0, end = 0;
  bool Holds(std::uint64_t a) const { return a >= begin && a < end; }
};

// The sections and the function symbols of a 64-bit ELF file, by name.
struct Elf {
  std::map<std::string, Range> sections;
  std::map<std::string, std::uint64_t> functions;
};

template <typename T>
T At(const std::vector<char>& image, std::uint64_t offset) {
  T value;
  if (offset + sizeof value > image.size()) throw std::runtime_error("ELF file cut short");
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

Elf ReadElf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
  const auto header = At<Elf64_Ehdr>(image, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(path + " is no 64-bit ELF file");
  std::vector<Elf64_Shdr> shdrs;
  for (int i = 0; i < header.e_shnum; ++i)
    shdrs.push_back(At<Elf64_Shdr>(image, header.e_shoff + std::uint64_t{header.e_shentsize} * i));
  auto name = [&](std::uint64_t table, std::uint32_t at) {
    return std::string(image.data() + table + at);
  };
  Elf elf;
  const std::uint64_t shstr = shdrs.at(header.e_shstrndx).sh_offset;
  for (const Elf64_Shdr& s : shdrs) {
    elf.sections[name(shstr, s.sh_name)] = Range{s.sh_addr, s.sh_addr + s.sh_size};
    if (s.sh_type != SHT_SYMTAB) continue;
    const std::uint64_t strtab = shdrs.at(s.sh_link).sh_offset;
    for (std::uint64_t off = s.sh_offset; off + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size;
         off += sizeof(Elf64_Sym)) {
      const auto sym = At<Elf64_Sym>(image, off);
      if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_shndx != SHN_UNDEF)
        elf.functions[name(strtab, sym.st_name)] = sym.st_value;
    }
  }
  return elf;
}

class DoorText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KORVANE_DOOR_TEXT_ORDERED) GTEST_SKIP() << "this door is not linked static";
    elf = ReadElf(KORVANE_BINARY);
  }
  Elf elf;
};

TEST_F(DoorText, GatheredSectionComesFirst) {
  ASSERT_TRUE(elf.sections.count(".text.prompt")) << "the door was linked without door-text.ld";
  const Range gathered = elf.sections[".text.prompt"], rest = elf.sections[".text"];
  EXPECT_LT(gathered.begin, gathered.end);
  EXPECT_LE(gathered.end, rest.begin);
}

TEST_F(DoorText, CallersPathIsGatheredTheRestIsNot) {
  struct Case {
    const char* function;
    bool gathered;
  };
  const Case cases[] = {
      // From the C library's start through the door's own start-up to the question.
      {"__libc_start_main", true},
      {"main", true},
      {"_Z12ScreeningRuniPPc", true},  // ScreeningRun
      {"_Z14ReadDoorConfigv", true},   // ReadDoorConfig
      {"_Z18ReadScreeningLinesR8TextFile", true},
      {"malloc", true},
      // The sysop's commands, which a call never runs, and SQLite, which runs after the answer.
      {"_Z8CheckRuniPPc", false},     // korvane --check
      {"_Z9ReportRuniPPc", false},    // korvane --report
      {"_Z10NumbersRuniPPc", false},  // korvane --numbers, --forget
      {"sqlite3VdbeExec", false},
  };
  const Range gathered = elf.sections[".text.prompt"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ASSERT_TRUE(elf.functions.count(c.function)) << "no such function in the door";
    EXPECT_EQ(gathered.Holds(elf.functions[c.function]), c.gathered);
  }
}

}  // namespace
