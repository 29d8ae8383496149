// Finds the resource section in a built ELF file on disk by reading its
// section headers. Every offset and count read from the file is checked
// against the file's size, so a truncated or damaged file gives an error.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "module_internal.h"
#include "win/error.h"

namespace plat::modules::internal {

namespace {

// Owns one descriptor. Copying is deleted because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool Ok() const { return fd_ >= 0; }
    // Gives 0 for anything but a regular file, so the callers' size checks turn directories and
    // pipes away.
    uint64_t Size() const {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    // pread may return less than was asked, so it is repeated until n bytes are in. End of file
    // counts as failure, and the buffer may then be partly filled.
    bool Read(uint64_t at, void* out, size_t n) const {
        auto* p = static_cast<uint8_t*>(out);
        while (n > 0) {
            ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(at));
            if (r <= 0) return false;
            p += r;
            at += static_cast<uint64_t>(r);
            n -= static_cast<size_t>(r);
        }
        return true;
    }

private:
    int fd_;
};

// Written with a subtraction because offset + size could wrap around and seem to fit.
bool InFile(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

bool LooksLikeElf(const std::string& path) {
    Fd fd(path);
    unsigned char ident[EI_NIDENT];
    return fd.Ok() && fd.Read(0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0;
}

SectionLookup FindResourceSection(const std::string& path) {
    SectionLookup r;
    Fd fd(path);
    if (!fd.Ok()) {
        // errno is still the one from open; no other call may come in between.
        r.error = errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return r;
    }
    // Set in advance, so each early return below reports a bad format.
    r.error = ERROR_BAD_FORMAT;
    uint64_t fileSize = fd.Size();
    Elf64_Ehdr eh{};
    if (fileSize < sizeof eh || !fd.Read(0, &eh, sizeof eh)) return r;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return r;
    if (eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) return r;
    if (!InFile(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), fileSize)) return r;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!fd.Read(eh.e_shoff, sh.data(), sh.size() * sizeof(Elf64_Shdr))) return r;
    const Elf64_Shdr& names = sh[eh.e_shstrndx];
    // The name table may have at most 16 MiB, which bounds the allocation below.
    if (names.sh_type != SHT_STRTAB || !InFile(names.sh_offset, names.sh_size, fileSize) || names.sh_size > (1u << 24))
        return r;
    // The extra zero byte ends the last name even if the table itself lacks a terminator, so
    // strcmp stays in the buffer.
    std::vector<char> strtab(names.sh_size + 1, '\0');
    if (names.sh_size && !fd.Read(names.sh_offset, strtab.data(), names.sh_size)) return r;
    for (const Elf64_Shdr& s : sh) {
        if (s.sh_name >= names.sh_size) continue;
        if (std::strcmp(&strtab[s.sh_name], plat::rsrc::kSectionName) != 0) continue;
        // The first section with the right name decides; if it is unusable, the search does not go
        // on to another.
        if (s.sh_type != SHT_PROGBITS || !InFile(s.sh_offset, s.sh_size, fileSize)) return r;
        r.section = {s.sh_offset, s.sh_size, s.sh_addr, (s.sh_flags & SHF_ALLOC) != 0};
        r.error = 0;
        return r;
    }
    r.error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return r;
}

// Opens the file anew, so the range is checked again against its present size.
bool ReadSection(const std::string& path, const Section& s, std::vector<uint8_t>& out) {
    Fd fd(path);
    if (!fd.Ok() || !InFile(s.fileOffset, s.size, fd.Size())) return false;
    out.resize(s.size);
    return s.size == 0 || fd.Read(s.fileOffset, out.data(), out.size());
}

}  // namespace plat::modules::internal
