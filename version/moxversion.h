// MoxVersion: reads a module's version record and answers product name,
// company, copyright and the four-part file version. Objects come from the
// three GetMoxVersionInfo factories and are released through Release(), never
// deleted by the caller (the library allocated them). Immutable once made;
// any thread may use them.
#ifndef VERSION_MOXVERSION_H_
#define VERSION_MOXVERSION_H_

#include <cstdint>
#include <string>

#if defined(MOXVERSION_BUILD)
#define MOXVERSION_EXPORT __attribute__((visibility("default")))
#else
#define MOXVERSION_EXPORT
#endif

// A module is named by any address inside it (a function or object of the
// module); MoxModuleOfAddress makes one, MoxProgramModule names the program.
typedef struct MoxModuleTag* HINSTANCE;

// The file-version fields of a fixed version block.
struct VS_FIXEDFILEINFO {
  uint32_t dwFileVersionMS;  // major << 16 | minor
  uint32_t dwFileVersionLS;  // build << 16 | revision
};

struct IMoxVersionInfo {
  virtual std::string GetProductNameAndVersion(std::string& out) = 0;
  virtual std::string GetProductName() = 0;
  virtual std::string GetCompanyName() = 0;
  virtual std::string GetLegalCopyright() = 0;
  virtual std::string GetVersion() = 0;
  virtual std::string GetShortVersion() = 0;
  virtual void Release() = 0;

 protected:
  virtual ~IMoxVersionInfo() {}
};

MOXVERSION_EXPORT HINSTANCE MoxModuleOfAddress(const void* address);
MOXVERSION_EXPORT HINSTANCE MoxProgramModule();

// Reads the version record of the file |module| was loaded from; null gives
// the defaults (0.0.0.0, "TovoApp", "Tovo Zuzedaridevoro").
MOXVERSION_EXPORT IMoxVersionInfo* GetMoxVersionInfo(HINSTANCE module);
// Parses "a.b.c.d"; the strings are the defaults above.
MOXVERSION_EXPORT IMoxVersionInfo* GetMoxVersionInfo(const char* version);
// Takes the four words of |info|; the strings stay empty.
MOXVERSION_EXPORT IMoxVersionInfo* GetMoxVersionInfo(VS_FIXEDFILEINFO* info);

#endif  // VERSION_MOXVERSION_H_
