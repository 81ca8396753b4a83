// What each program loads: vo-roziro no gRPC library (its gRPC commands
// hand over to vo-roziro-grpc), vo-roziro-grpc no OpenSSL (it has no
// WebSocket transport). Read from the shared objects each binary names.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED entries of a 64-bit ELF file; empty when it cannot be read.
std::vector<std::string> neededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> needed;
  Elf64_Ehdr header{};
  if (image.size() < sizeof header) return needed;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return needed;
  auto section = [&](size_t index) {
    Elf64_Shdr s{};
    const size_t at = header.e_shoff + index * sizeof s;
    if (index < header.e_shnum && at + sizeof s <= image.size()) std::memcpy(&s, image.data() + at, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr dynamic = section(i);
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    const Elf64_Shdr strings = section(dynamic.sh_link);
    for (size_t at = dynamic.sh_offset; at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry{};
      if (at + sizeof entry > image.size()) break;
      std::memcpy(&entry, image.data() + at, sizeof entry);
      if (entry.d_tag != DT_NEEDED) continue;
      const size_t name = strings.sh_offset + entry.d_un.d_val;
      if (entry.d_un.d_val < strings.sh_size && name < image.size()) needed.emplace_back(image.c_str() + name);
    }
  }
  return needed;
}

TEST(ProgramLibraries, EachProgramLoadsOnlyItsTransports) {
  struct Case {
    const char* program;
    std::vector<std::string> absent;  // prefixes of shared objects it must not load
  };
  const Case cases[] = {
      {VO_CLIENT_BINARY, {"libgrpc", "libgpr", "libprotobuf", "libabsl"}},
      {VO_GRPC_BINARY, {"libssl", "libcrypto", "libgrpc"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> needed = neededLibraries(c.program);
    ASSERT_FALSE(needed.empty()) << c.program;
    for (const std::string& library : needed) {
      for (const std::string& prefix : c.absent)
        EXPECT_NE(library.rfind(prefix, 0), 0u) << c.program << " loads " << library;
    }
  }
}

}  // namespace
