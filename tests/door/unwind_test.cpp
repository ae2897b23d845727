// The door's ends as the real binary makes them: every run ends through Halt's exception, so
// the binary must let the unwinder find its frames by a search, not by sorting all of them first.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness/child.h"
#include "harness/fd.h"
#include "harness/lines.h"
#include "harness/received.h"

namespace {

// The program header types of an ELF file of this machine's class; empty when it cannot be read.
std::vector<std::uint32_t> ProgramHeaderTypes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ElfW(Ehdr) header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return {};
  if (std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
      header.e_phentsize != sizeof(ElfW(Phdr))) {
    return {};
  }
  std::vector<std::uint32_t> types;
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) ph{};
    if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) return {};
    types.push_back(ph.p_type);
  }
  return types;
}

bool Has(const std::vector<std::uint32_t>& types, std::uint32_t type) {
  for (std::uint32_t t : types) {
    if (t == type) return true;
  }
  return false;
}

#if defined(__ARM_EABI__)
// ARM's EABI unwinds from .ARM.exidx, an index the linker sorts.
constexpr std::uint32_t kUnwindIndex = PT_ARM_EXIDX;
#else
// .eh_frame_hdr: the table of every FDE sorted by address, which the unwinder searches.
constexpr std::uint32_t kUnwindIndex = PT_GNU_EH_FRAME;
#endif

TEST(DoorUnwindTest, BinaryCarriesTheSortedIndexOfItsFrames) {
  const std::vector<std::uint32_t> types = ProgramHeaderTypes(std::string(harness::DoorBinary()));
  ASSERT_FALSE(types.empty()) << "cannot read the program headers of " << harness::DoorBinary();
  EXPECT_TRUE(Has(types, kUnwindIndex))
      << harness::DoorBinary() << " has no program header of the unwind index (type 0x" << std::hex
      << kUnwindIndex << "): a static link needs -Wl,--eh-frame-hdr";
}

bool OnPath(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The instructions of a run of the door that ends at once, through Halt: the help screen. Its
// start-up and its help take some hundred thousand; libgcc sorting the FDEs of the static
// binary, when its start files have registered them, takes millions more.
TEST(DoorUnwindTest, RunEndingAtOnceThroughHaltSortsNoFrames) {
  const std::vector<std::uint32_t> types = ProgramHeaderTypes(std::string(harness::DoorBinary()));
  ASSERT_FALSE(types.empty()) << "cannot read the program headers of " << harness::DoorBinary();
  if (Has(types, PT_INTERP)) {
    GTEST_SKIP() << "the door is linked against the shared C library here: its start files "
                    "register no frames";
  }
  if (!OnPath("valgrind")) GTEST_SKIP() << "no valgrind here (apt-get install valgrind)";

  auto [outRead, outWrite] = harness::OpenPipe();
  auto [errRead, errWrite] = harness::OpenPipe();
  harness::Fd noInput(open("/dev/null", O_RDONLY | O_CLOEXEC));
  harness::ChildSetup setup;
  setup.program = "/bin/sh";
  setup.args = {"-c", "exec valgrind --tool=callgrind --callgrind-out-file=/dev/null \"$0\" /?",
                std::string(harness::DoorBinary())};
  setup.env = harness::EnvironmentWith({}, {"FOSSIL_COM1"});
  setup.fds = {{noInput.get(), 0}, {outWrite.get(), 1}, {errWrite.get(), 2}};
  harness::Child child = harness::Child::Start(setup);
  outWrite.Reset();
  errWrite.Reset();
  ASSERT_TRUE(child.Error().empty()) << child.Error();
  const harness::Outputs got =
      harness::ReadToEnd(outRead.release(), errRead.release(), std::chrono::seconds(60));
  const std::optional<harness::ExitStatus> status = child.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status && status->exited) << got.err;
  ASSERT_EQ(status->code, 0) << got.err;
  ASSERT_NE(got.out.find("[command line help]"), std::string::npos) << got.out;

  std::smatch m;
  ASSERT_TRUE(std::regex_search(got.err, m, std::regex(R"(Collected : ([0-9]+))"))) << got.err;
  const unsigned long long instructions = std::stoull(m[1].str());
  EXPECT_LT(instructions, 2'000'000u)
      << "the help screen's run took " << instructions
      << " instructions: the unwinder sorted the binary's frames before its first throw";
}

}  // namespace
