// The values read from one version record, and the IMoxVersionInfo that
// owns them.
#ifndef VERSION_VERSIONINFO_H_
#define VERSION_VERSIONINFO_H_

#include <cstdint>
#include <memory>
#include <string>

#include "version/moxversion.h"

class CVersionInfo {
 public:
  virtual ~CVersionInfo() {}

  std::string productName;
  std::string companyName;
  std::string legalCopyright;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
};

class MoxDesktopVersion : public IMoxVersionInfo {
 public:
  explicit MoxDesktopVersion(std::unique_ptr<CVersionInfo> info) : info_(std::move(info)) {}

  std::string GetProductNameAndVersion(std::string& out) override;
  std::string GetProductName() override;
  std::string GetCompanyName() override;
  std::string GetLegalCopyright() override;
  std::string GetVersion() override;
  std::string GetShortVersion() override;
  void Release() override { delete this; }

 private:
  ~MoxDesktopVersion() override {}
  std::unique_ptr<CVersionInfo> info_;  // Null when it could not be made.
};

// Fills |info| from the version record in the file at |path|. Missing file,
// missing record or missing fields leave the values empty or zero.
void ReadVersionRecord(const std::string& path, CVersionInfo* info);

// Parses a record's text ("Key=value" lines) into |info|.
void ParseVersionRecord(const std::string& record, CVersionInfo* info);

// Parses "a.b.c.d" as atoi reads each word; missing words stay 0.
void ParseVersionText(const char* text, uint16_t words[4]);

#endif  // VERSION_VERSIONINFO_H_
