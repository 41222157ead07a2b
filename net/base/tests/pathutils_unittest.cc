/*
 * Tests a path class that holds folder, base name and extension separately and joins them again on
 * request. Both slash kinds are accepted on input; the folder keeps its closing delimiter and the
 * extension its dot, so plain concatenation gives back the original text. The later tests change
 * single parts and check the joined result, including the file URL.
 */
#include "net/base/pathutils.h"

#include <gtest/gtest.h>

#include <string>

namespace netbase {
namespace {

TEST(PathnameTest, SplitsIntoFolderBaseAndExtension) {
  struct Case {
    const char* name;
    const char* path;
    const char* folder;
    const char* basename;
    const char* extension;
  };
  // The last dot splits the name, so "file.tar.gz" gives "file.tar" and ".gz". A leading dot does
  // not count, which leaves ".profile" without an extension, and a trailing dot is kept as the
  // extension "." so that it is not lost on joining.
  const Case kCases[] = {
      {"backslashes", "C:\\dir\\sub\\file.tar.gz", "C:\\dir\\sub\\", "file.tar", ".gz"},
      {"slashes", "/home/u/notes.txt", "/home/u/", "notes", ".txt"},
      {"no folder", "file.txt", "", "file", ".txt"},
      {"folder only", "C:\\dir\\", "C:\\dir\\", "", ""},
      {"dot file", "/x/.profile", "/x/", ".profile", ""},
      {"trailing dot", "archive.", "", "archive", "."},
      {"mixed delimiters", "a\\b/c", "a\\b/", "c", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pathname path(c.path);
    EXPECT_EQ(c.folder, path.folder());
    EXPECT_EQ(c.basename, path.basename());
    EXPECT_EQ(c.extension, path.extension());
    EXPECT_EQ(c.path, path.pathname());
  }
}

TEST(PathnameTest, FoldersAndDelimiters) {
  Pathname path;
  path.SetFolderDelimiter('\\');
  path.SetFolder("C:/x");
  // Only the missing closing delimiter is added, in the configured style; the slash already inside
  // stays until Normalize rewrites them all.
  EXPECT_EQ("C:/x\\", path.folder());
  path.SetFolder("C:/x/");
  EXPECT_EQ("C:/x/", path.folder());
  path.Normalize();
  EXPECT_EQ("C:\\x\\", path.folder());

  Pathname linux_path;
  linux_path.SetFolder("/tmp");
  EXPECT_EQ("/tmp/", linux_path.folder());  // This platform's delimiter by default.
  linux_path.AppendFolder("cache");
  EXPECT_EQ("/tmp/cache/", linux_path.folder());
  linux_path.AppendPathname(Pathname("sub/file.bin"));
  EXPECT_EQ("/tmp/cache/sub/file.bin", linux_path.pathname());

  struct Case {
    const char* folder;
    const char* folder_name;
    const char* parent;
  };
  // The closing delimiter is skipped when looking for the split: "C:\a\b\" divides after "C:\a\".
  // With no earlier delimiter, as in "a\", the parent is empty.
  const Case kCases[] = {
      {"C:\\a\\b\\", "b\\", "C:\\a\\"},
      {"a\\", "a\\", ""},
      {"/home/u/", "u/", "/home/"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder);
    Pathname p;
    p.SetFolder(c.folder);
    EXPECT_EQ(c.folder_name, p.folder_name());
    EXPECT_EQ(c.parent, p.parent_folder());
  }
}

TEST(PathnameTest, ExtensionAndFilename) {
  Pathname path("/d/report");
  path.SetExtension("txt");
  EXPECT_EQ(".txt", path.extension());
  EXPECT_EQ("report.txt", path.filename());
  // A dot is supplied only when absent, so "txt" and ".md" both end up with exactly one. An empty
  // extension removes the dot as well.
  path.SetExtension(".md");
  EXPECT_EQ("/d/report.md", path.pathname());
  path.SetExtension("");
  EXPECT_EQ("report", path.filename());
  path.clear();
  EXPECT_EQ("", path.pathname());
}

TEST(PathnameTest, UrlKeepsItsStructureAndEscapesNames) {
  struct Case {
    const char* path;
    const char* url;
  };
  const Case kCases[] = {
      {"C:\\dir\\a b.txt", "file://C|/dir/a%20b.txt"},
      {"/home/u/a#b?c%.txt", "file:///home/u/a%23b%3Fc%25.txt"},
      {"/d/plain-name_1.~x", "file:///d/plain-name_1.~x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.url, Pathname(c.path).url());
  }
}

TEST(PathnameTest, IsFolderDelimiter) {
  EXPECT_TRUE(IsFolderDelimiter('/'));
  EXPECT_TRUE(IsFolderDelimiter('\\'));
  EXPECT_FALSE(IsFolderDelimiter(':'));
}

}  // namespace
}  // namespace netbase
