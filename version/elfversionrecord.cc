// Reads the ".moxversion" section of an ELF file: the version record that the
// build writes into every deliverable. This is the only code that knows the
// file format; it reads with bounds checks and never trusts the file.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "version/versioninfo.h"

namespace {

const char kSectionName[] = ".moxversion";
const char kRecordMagic[] = "MOXVERSION 1\n";
const size_t kMaxRecord = 4096;

bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  char* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Finds the record section of a 64-bit ELF file and returns its bytes.
bool FindRecord(int fd, std::string* record) {
  Elf64_Ehdr eh;
  if (!ReadAt(fd, 0, &eh, sizeof(eh))) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
    return false;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!ReadAt(fd, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
    return false;
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_size == 0 || names.sh_size > (1u << 24)) return false;
  std::string table(names.sh_size, '\0');
  if (!ReadAt(fd, names.sh_offset, &table[0], table.size())) return false;
  for (const Elf64_Shdr& sh : sections) {
    if (sh.sh_name >= table.size()) continue;
    if (std::strcmp(table.c_str() + sh.sh_name, kSectionName) != 0) continue;
    if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > kMaxRecord) return false;
    record->assign(sh.sh_size, '\0');
    return ReadAt(fd, sh.sh_offset, &(*record)[0], record->size());
  }
  return false;
}

}  // namespace

void ParseVersionRecord(const std::string& record, CVersionInfo* info) {
  if (record.compare(0, sizeof(kRecordMagic) - 1, kRecordMagic) != 0) return;
  size_t pos = sizeof(kRecordMagic) - 1;
  while (pos < record.size()) {
    size_t end = record.find('\n', pos);
    if (end == std::string::npos) end = record.size();
    std::string line = record.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    // Stop at a NUL: the record is a C string inside the section.
    value = value.substr(0, std::strlen(value.c_str()));
    if (key == "ProductName") {
      info->productName = value;
    } else if (key == "CompanyName") {
      info->companyName = value;
    } else if (key == "LegalCopyright") {
      info->legalCopyright = value;
    } else if (key == "FileVersion") {
      uint16_t words[4];
      ParseVersionText(value.c_str(), words);
      info->major = words[0];
      info->minor = words[1];
      info->build = words[2];
      info->revision = words[3];
    }
  }
}

void ReadVersionRecord(const std::string& path, CVersionInfo* info) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string record;
  if (FindRecord(fd, &record)) ParseVersionRecord(record, info);
  ::close(fd);
}
