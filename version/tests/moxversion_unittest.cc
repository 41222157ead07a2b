#include "version/moxversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "logger/loggerinterface.h"
#include "version/versioninfo.h"

namespace {

struct Releaser {
  void operator()(IMoxVersionInfo* v) const { v->Release(); }
};
using VersionPtr = std::unique_ptr<IMoxVersionInfo, Releaser>;

TEST(MoxVersionTest, NullModuleGivesTheDefaults) {
  VersionPtr v(GetMoxVersionInfo(static_cast<HINSTANCE>(nullptr)));
  ASSERT_TRUE(v);
  EXPECT_EQ("0.0.0.0", v->GetVersion());
  EXPECT_EQ("0.0", v->GetShortVersion());
  EXPECT_EQ("TovoApp", v->GetProductName());
  EXPECT_EQ("Tovo Zuzedaridevoro", v->GetCompanyName());
  EXPECT_EQ("", v->GetLegalCopyright());
  std::string out;
  EXPECT_EQ("TovoApp 0.0", v->GetProductNameAndVersion(out));
  EXPECT_EQ("TovoApp 0.0", out);
}

TEST(MoxVersionTest, VersionTextIsParsedAsAtoiReadsIt) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case kCases[] = {
      {"3.0", "3.0.0.0"}, {"3..1", "3.0.1.0"}, {"", "0.0.0.0"},
      {"1.2.3.4.5", "1.2.3.4"}, {"40000.1.2.3", "40000.1.2.3"}, {"x.7", "0.7.0.0"},
  };
  for (const Case& c : kCases) {
    VersionPtr v(GetMoxVersionInfo(c.text));
    ASSERT_TRUE(v);
    EXPECT_EQ(c.expected, v->GetVersion()) << c.text;
    EXPECT_EQ("TovoApp", v->GetProductName());
  }
}

TEST(MoxVersionTest, FixedInfoGivesTheFourWordsAndNoStrings) {
  VS_FIXEDFILEINFO info{(40000u << 16) | 2u, (65535u << 16) | 7u};
  VersionPtr v(GetMoxVersionInfo(&info));
  EXPECT_EQ("40000.2.65535.7", v->GetVersion());
  EXPECT_EQ("", v->GetProductName());
  std::string out = "untouched";
  EXPECT_EQ(" 40000.2", v->GetProductNameAndVersion(out));
}

TEST(MoxVersionTest, EachModuleReportsTheVersionTheBuildSet) {
  struct Case {
    const char* name;
    HINSTANCE module;
    const char* product;
  };
  const Case kCases[] = {
      {"MoxLogger", MoxModuleOfAddress(reinterpret_cast<const void*>(&mox::logger::get)),
       "MoxLogger"},
      {"MoxVersion", MoxModuleOfAddress(reinterpret_cast<const void*>(&MoxProgramModule)),
       "MoxVersion"},
      {"program", MoxProgramModule(), "VersionTests"},
  };
  for (const Case& c : kCases) {
    VersionPtr v(GetMoxVersionInfo(c.module));
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(TOVO_EXPECTED_VERSION, v->GetVersion()) << c.name;
    EXPECT_EQ(c.product, v->GetProductName()) << c.name;
    EXPECT_EQ("Tovo Zuzedaridevoro", v->GetCompanyName()) << c.name;
    EXPECT_NE("", v->GetLegalCopyright()) << c.name;
  }
}

TEST(MoxVersionTest, ModuleWithoutARecordGivesEmptyStringsAndZeroVersion) {
  // The C library carries no version record of ours.
  VersionPtr v(GetMoxVersionInfo(MoxModuleOfAddress(reinterpret_cast<const void*>(&std::fopen))));
  ASSERT_TRUE(v);
  EXPECT_EQ("0.0.0.0", v->GetVersion());
  EXPECT_EQ("", v->GetProductName());
  EXPECT_EQ("", v->GetCompanyName());
}

TEST(MoxVersionTest, UnreadableOrForeignFilesLeaveEverythingEmpty) {
  CVersionInfo info;
  ReadVersionRecord("/nonexistent/file", &info);
  const std::string path = testing::TempDir() + "/not-elf.bin";
  std::ofstream(path) << "\x7f" "ELF garbage that is far too short";
  ReadVersionRecord(path, &info);
  EXPECT_EQ("", info.productName);
  EXPECT_EQ(0, info.major);
  ParseVersionRecord("no magic\nProductName=x\n", &info);
  EXPECT_EQ("", info.productName);
}

}  // namespace
