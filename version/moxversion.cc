#include "version/moxversion.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "version/versioninfo.h"

namespace {

const char kDefaultProduct[] = "TovoApp";
const char kDefaultCompany[] = "Tovo Zuzedaridevoro";

IMoxVersionInfo* Make(std::unique_ptr<CVersionInfo> info) {
  return new (std::nothrow) MoxDesktopVersion(std::move(info));
}

}  // namespace

std::string MoxDesktopVersion::GetProductNameAndVersion(std::string& out) {
  if (!info_) return std::string();
  out = info_->productName + " " + GetShortVersion();
  return out;
}

std::string MoxDesktopVersion::GetProductName() { return info_ ? info_->productName : std::string(); }
std::string MoxDesktopVersion::GetCompanyName() { return info_ ? info_->companyName : std::string(); }
std::string MoxDesktopVersion::GetLegalCopyright() { return info_ ? info_->legalCopyright : std::string(); }

std::string MoxDesktopVersion::GetVersion() {
  if (!info_) return std::string();
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", info_->major, info_->minor, info_->build,
                info_->revision);
  return buf;
}

std::string MoxDesktopVersion::GetShortVersion() {
  if (!info_) return std::string();
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%u.%u", info_->major, info_->minor);
  return buf;
}

void ParseVersionText(const char* text, uint16_t words[4]) {
  for (int i = 0; i < 4; ++i) words[i] = 0;
  if (!text) return;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    words[i] = static_cast<uint16_t>(std::atoi(p));
    const char* dot = std::strchr(p, '.');
    if (!dot) break;
    p = dot + 1;
  }
}

HINSTANCE MoxModuleOfAddress(const void* address) {
  return reinterpret_cast<HINSTANCE>(const_cast<void*>(address));
}

// The program names itself with this marker: it is never a real address.
static HINSTANCE const kProgramModule = reinterpret_cast<HINSTANCE>(1);

HINSTANCE MoxProgramModule() { return kProgramModule; }

// The file that holds |address|: the program's own file when the address lies
// in the executable (its link map has no name), else the shared object's path.
static std::string ModuleFilePath(HINSTANCE module) {
  if (module == kProgramModule) return "/proc/self/exe";
  Dl_info dl;
  struct link_map* map = nullptr;
  if (!::dladdr1(reinterpret_cast<void*>(module), &dl, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP))
    return std::string();
  if (!map || !map->l_name || !map->l_name[0]) return "/proc/self/exe";
  return map->l_name;
}

IMoxVersionInfo* GetMoxVersionInfo(HINSTANCE module) {
  std::unique_ptr<CVersionInfo> info(new (std::nothrow) CVersionInfo());
  if (!module) {
    if (info) {
      info->productName = kDefaultProduct;
      info->companyName = kDefaultCompany;
    }
    return Make(std::move(info));
  }
  if (!info) return Make(nullptr);
  std::string path = ModuleFilePath(module);
  if (!path.empty()) ReadVersionRecord(path, info.get());
  return Make(std::move(info));
}

IMoxVersionInfo* GetMoxVersionInfo(const char* version) {
  std::unique_ptr<CVersionInfo> info(new (std::nothrow) CVersionInfo());
  if (info) {
    uint16_t words[4];
    ParseVersionText(version, words);
    info->major = words[0];
    info->minor = words[1];
    info->build = words[2];
    info->revision = words[3];
    info->productName = kDefaultProduct;
    info->companyName = kDefaultCompany;
  }
  return Make(std::move(info));
}

IMoxVersionInfo* GetMoxVersionInfo(VS_FIXEDFILEINFO* fixed) {
  std::unique_ptr<CVersionInfo> info(new (std::nothrow) CVersionInfo());
  if (info && fixed) {
    info->major = static_cast<uint16_t>(fixed->dwFileVersionMS >> 16);
    info->minor = static_cast<uint16_t>(fixed->dwFileVersionMS & 0xffff);
    info->build = static_cast<uint16_t>(fixed->dwFileVersionLS >> 16);
    info->revision = static_cast<uint16_t>(fixed->dwFileVersionLS & 0xffff);
  }
  return Make(std::move(info));
}
