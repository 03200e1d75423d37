// module_check.cpp - the checks a module file passes before it is loaded.
// A file that is not what the loader expects is refused here with a reason,
// so that no FIFO blocks the loader and no short file faults under it.

#include "module_check.h"

#include <elf.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

namespace {

using elf_header = ElfW(Ehdr);
using program_header = ElfW(Phdr);

// The loader reads headers of its own class; the build's probe said which.
static_assert(sizeof(elf_header) ==
                  (ICV_ELF_CLASS == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr)),
              "ElfW must name the class of this build's own objects");

constexpr char kNotRegular[] = "not a regular file";
constexpr char kNotElf[] = "not an ELF file";
constexpr char kOtherMachine[] = "an ELF file for another machine";
constexpr char kNotShared[] = "not an ELF shared object";
constexpr char kMalformed[] = "malformed program headers";
constexpr char kShort[] = "shorter than its program headers say";

// Reads exactly `size` bytes at `offset`: NULL, `if_short` when the file
// ends first, or the system's text for a read error.
const char *read_at(int fd, void *to, size_t size, uint64_t offset, const char *if_short) {
    auto *p = static_cast<unsigned char *>(to);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return strerror(errno);
        if (n == 0) return if_short;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return nullptr;
}

bool has_elf_magic(const elf_header &h) { return memcmp(h.e_ident, ELFMAG, SELFMAG) == 0; }

bool identity_is_this_builds(const elf_header &h) {
    return h.e_ident[EI_CLASS] == ICV_ELF_CLASS && h.e_ident[EI_DATA] == ICV_ELF_DATA &&
           h.e_ident[EI_VERSION] == EV_CURRENT;
}

// Whether [offset, offset + size) lies within a file of `file_size` bytes.
bool within(uint64_t offset, uint64_t size, uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

const char *program_headers_problem(int fd, const elf_header &h, uint64_t file_size) {
    if (h.e_phentsize != sizeof(program_header) || h.e_phnum == 0 || h.e_phnum == PN_XNUM)
        return kMalformed;
    if (!within(h.e_phoff, uint64_t(h.e_phnum) * sizeof(program_header), file_size)) return kShort;
    for (uint64_t i = 0; i < h.e_phnum; ++i) {
        program_header ph;
        if (const char *p = read_at(fd, &ph, sizeof ph, h.e_phoff + i * sizeof ph, kShort))
            return p;
        if (!within(ph.p_offset, ph.p_filesz, file_size)) return kShort;
    }
    return nullptr;
}

}  // namespace

extern "C" const char *icv_module_file_problem(int fd, struct stat *st) {
    if (fstat(fd, st) != 0) return strerror(errno);
    if (!S_ISREG(st->st_mode)) return kNotRegular;
    elf_header h;
    if (const char *p = read_at(fd, &h, EI_NIDENT, 0, kNotElf)) return p;
    if (!has_elf_magic(h)) return kNotElf;
    if (!identity_is_this_builds(h)) return kOtherMachine;
    if (const char *p = read_at(fd, &h, sizeof h, 0, kNotElf)) return p;
    if (h.e_machine != ICV_ELF_MACHINE || h.e_version != EV_CURRENT) return kOtherMachine;
    if (h.e_type != ET_DYN) return kNotShared;
    return program_headers_problem(fd, h, uint64_t(st->st_size));
}
