/*
 * Checks which file contents runs_on_this_machine accepts as programs. The test reads its own
 * executable as a valid x86-64 sample and makes the other ELF cases by changing or cutting a copy
 * in memory. Nothing is written back or started.
 */
#include "platform/executable_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/env.h"

namespace kestova::platform {
namespace {

// This test program: an x86-64 program that names its loader.
std::string self_program() {
    return Env().read_file("/proc/self/exe").value();
}

// Copying the bytes avoids reading a struct in place at an address that may not be aligned for it.
Elf64_Ehdr header_of(std::string_view program) {
    Elf64_Ehdr header{};
    program.copy(reinterpret_cast<char*>(&header), sizeof header);
    return header;
}

std::string with_header(std::string program, const std::function<void(Elf64_Ehdr&)>& change) {
    Elf64_Ehdr header = header_of(program);
    change(header);
    program.replace(0, sizeof header, reinterpret_cast<const char*>(&header), sizeof header);
    return program;
}

// The same file without its loader, as a shared library is.
std::string without_loader(std::string program) {
    const Elf64_Ehdr header = header_of(program);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        char* at = program.data() + header.e_phoff + i * sizeof(Elf64_Phdr);
        Elf64_Phdr entry;
        std::memcpy(&entry, at, sizeof entry);
        // A PT_NULL entry is ignored, so the loader disappears while the table keeps its size and
        // offsets.
        if (entry.p_type == PT_INTERP)
            entry.p_type = PT_NULL;
        std::memcpy(at, &entry, sizeof entry);
    }
    // The type is set as well, so the result is the same whether the test program was linked
    // position-independent or at a fixed address.
    return with_header(std::move(program), [](Elf64_Ehdr& h) { h.e_type = ET_DYN; });
}

TEST(RunsOnThisMachineTest, OnlyX86_64LinuxProgramsCount) {
    const std::string self = self_program();
    // A shared library and a position-independent program are both ET_DYN, so the loader tells
    // them apart, while ET_EXEC counts without one. The huge e_phoff is 2^64 - 9: adding one
    // 56-byte entry wraps to 47, which a careless bounds check would take as inside the file.
    const struct {
        const char* name;
        std::string program;
        bool runs;
    } cases[] = {
        {"a program with its loader", self, true},
        {"a fixed-address program",
         with_header(without_loader(self), [](Elf64_Ehdr& h) { h.e_type = ET_EXEC; }), true},
        {"a shared library", without_loader(self), false},
        {"an AArch64 program", with_header(self, [](Elf64_Ehdr& h) { h.e_machine = EM_AARCH64; }),
         false},
        {"a 32-bit program",
         with_header(self, [](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = ELFCLASS32; }), false},
        {"a big-endian program",
         with_header(self, [](Elf64_Ehdr& h) { h.e_ident[EI_DATA] = ELFDATA2MSB; }), false},
        {"an object file", with_header(self, [](Elf64_Ehdr& h) { h.e_type = ET_REL; }), false},
        {"program headers past the end",
         with_header(self, [](Elf64_Ehdr& h) { h.e_phoff = ~Elf64_Off{0} - 8; }), false},
        {"cut after the header", self.substr(0, sizeof(Elf64_Ehdr)), false},
        {"cut inside the header", self.substr(0, 20), false},
        {"a Windows program", "MZ\x90" + std::string(200, '\0'), false},
        {"a script", "#!/bin/sh\necho hi\n", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runs_on_this_machine(c.program), c.runs) << c.name;
}

}  // namespace
}  // namespace kestova::platform
