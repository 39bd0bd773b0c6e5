/*
 * Finds the file of the running program, copies a program into place and judges from ELF headers
 * whether an image can run here. running_program_now builds on running_program_path and checks
 * that the answer still exists. The header check works on bytes in memory and opens no file.
 */
#include <elf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/env.h"
#include "platform/executable_file.h"
#include "util/try.h"

namespace kestova::platform {

namespace {

// Device and inode identify a file, so two paths joined by a link compare equal. A path that
// cannot be examined gives false, which lets a copy to a new target go on.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The program headers, as the kernel reads them: entries of the one size it knows, inside the
// file.
bool has_loader(std::string_view program, const Elf64_Ehdr& header) {
    // The offset is checked before it is subtracted, so the difference cannot wrap. Three 56-byte
    // entries at offset 64 need a program of at least 64 + 168 = 232 bytes.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        header.e_phoff > program.size() ||
        std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr) > program.size() - header.e_phoff)
        return false;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        // Copied out, as the offset in the bytes need not be aligned for the type.
        Elf64_Phdr entry;
        std::memcpy(&entry, program.data() + header.e_phoff + i * sizeof(Elf64_Phdr), sizeof entry);
        if (entry.p_type == PT_INTERP)
            return true;
    }
    return false;
}

}  // namespace

// The link's text comes back as it reads, with the kernel's mark on it if the file is gone.
Result<std::filesystem::path, IoError> running_program_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(IoError::from_errno(error.value(), "readlink"));
    return path;
}

Result<std::filesystem::path, IoError> running_program_now() {
    auto named = TRY(running_program_path());
    struct stat running {};
    struct stat at_name {};
    if (::stat("/proc/self/exe", &running) == 0 && ::stat(named.c_str(), &at_name) == 0 &&
        running.st_dev == at_name.st_dev && running.st_ino == at_name.st_ino)
        return named;
    // The link of a file that is gone names its last path with this mark.
    constexpr std::string_view kGone = " (deleted)";
    // After a rename over the running program, "/opt/app (deleted)" becomes "/opt/app", which is
    // the new file and not the image in memory.
    std::string text = named.string();
    if (text.ends_with(kGone))
        text.resize(text.size() - kGone.size());
    std::error_code error;
    if (std::filesystem::is_regular_file(text, error))
        return std::filesystem::path(text);
    return fail(IoError::from_errno(ENOENT, "stat"));
}

Status<IoError> copy_program_file(Env& env, const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
    // The installed copy copying itself has nothing to install.
    if (same_file(source, target))
        return fail(IoError::from_errno(ETXTBSY, "open"));
    auto bytes = TRY(env.read_file(source));
    // The rename puts a new file under the name, so this works even while the old target is
    // running.
    return env.write_file_atomic(target, bytes, SiblingSuffix::HiddenTmp, FileMode::Program);
}

bool runs_on_this_machine(std::string_view program) {
    Elf64_Ehdr header;
    if (program.size() < sizeof header)
        return false;
    std::memcpy(&header, program.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_ident[EI_VERSION] != EV_CURRENT || header.e_machine != EM_X86_64)
        return false;
    // A fixed-address program may be linked statically, so it needs no loader entry.
    if (header.e_type == ET_EXEC)
        return true;
    // Without a loader a position-independent file is a library, not a program.
    return header.e_type == ET_DYN && has_loader(program, header);
}

}  // namespace kestova::platform
