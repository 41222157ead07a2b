/*
 * Tests TarStream in both directions: opened for reading it turns a folder into archive bytes,
 * opened for writing it unpacks archive bytes into a folder. Each test works in its own temporary
 * folder, and the fixture's Archive and Unpack helpers move the bytes in chunks. Independent
 * judges are the system's tar and diff, while Header and Data build by hand the archives that a
 * well-behaved program would not make. Entries announced by the stream are collected in an
 * EntryLog, and refusals are checked through captured log lines.
 */
#include "net/base/tarstream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/tests/systemtool.h"

namespace netbase {
namespace {

using Entries = std::vector<std::pair<std::string, uint64_t>>;

// Keeps the announced entries in order, so the log of a reading stream can be compared directly
// with that of a writing one.
class EntryLog : public sigs::has_slots<> {
 public:
  void On(const std::string& name, uint64_t size) { entries.emplace_back(name, size); }
  Entries entries;
};

// Returns standard output only and drops the exit status. The diff and tar -cf calls that expect
// an empty string therefore add 2>&1, which turns a complaint from the tool into a mismatch.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The period of 23 doesn't divide 512, so neighbouring blocks differ: the first starts with 'a',
  // the second with 'g' (512 % 23 = 6). A swapped or repeated block is then visible.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// One 512-byte header as another tar program (or a hostile peer) makes it.
std::string Header(const std::string& name, uint64_t size, char type = '0') {
  // Fields that are not set below stay zero, among them the link name, the magic and the path
  // prefix.
  std::string block(512, '\0');
  // A name of exactly 100 bytes fills the field without a closing zero; a longer one is cut.
  memcpy(&block[0], name.data(), std::min<size_t>(100, name.size()));
  memcpy(&block[100], "0000644", 7);
  // Eleven octal digits and a zero fill the 12-byte field: 600 becomes "00000001130".
  snprintf(&block[124], 12, "%011llo", static_cast<unsigned long long>(size));
  block[156] = type;
  // The checksum is defined over the header with its own eight bytes read as spaces, so they are
  // blanked before summing and filled in last. A field changed after this point would make the sum
  // wrong.
  memset(&block[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  // Six digits and a zero take seven bytes; the eighth keeps its space, as the format expects.
  snprintf(&block[148], 7, "%06o", sum);
  return block;
}

std::string Data(const std::string& bytes) {
  std::string d = bytes;
  // Rounds up to whole blocks: 600 bytes become 1024, 512 stay 512, and empty data adds no block.
  d.resize((bytes.size() + 511) / 512 * 512, '\0');
  return d;
}

// Gives each test a fresh folder and removes it afterwards, even when an assertion ends the test
// early. root_ ends in a slash, so the helpers take paths relative to it and simply append them.
class TarStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tovo-tar-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    root_ = std::string(dir) + "/";
  }
  void TearDown() override { Shell("rm -rf '" + root_ + "'"); }

  // Creates one level only, so parents have to be made first. A failed assertion in here leaves
  // this helper but not the calling test.
  void MakeFolder(const std::string& rel) { ASSERT_EQ(0, mkdir((root_ + rel).c_str(), 0755)); }
  void MakeFile(const std::string& rel, const std::string& data) {
    std::ofstream(root_ + rel, std::ios::binary) << data;
  }
  std::string ReadFile(const std::string& rel) {
    std::ifstream in(root_ + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) {
    // lstat looks at the name itself, so a dangling link counts as existing too.
    struct stat st;
    return lstat((root_ + rel).c_str(), &st) == 0;
  }

  // The archive of |folder| (filtered by |filter| when given), read in
  // chunks of |chunk| bytes; |last| gets the result that ended it.
  std::string Archive(const std::string& folder, const std::string& filter = "",
                      EntryLog* log = nullptr, StreamResult* last = nullptr, size_t chunk = 777) {
    TarStream tar;
    if (!filter.empty()) tar.AddNameFilter(filter);
    // Filter and listener are in place before the folder is opened, so no entry can pass
    // unfiltered or unheard.
    if (log) tar.SignalTarEntry.connect(log, &EntryLog::On);
    std::string out;
    if (!tar.OpenFolder(root_ + folder, true)) {
      // A folder that can't be opened looks to the caller like a failed read: SR_ERROR, here with
      // an empty archive.
      if (last) *last = SR_ERROR;
      return out;
    }
    StreamResult result;
    // The default chunk of 777 is out of step with the 512-byte blocks, so reads begin and end in
    // the middle of headers, data and padding.
    std::vector<char> buf(chunk);
    size_t n = 0;
    // Any result but success ends the loop, so after an error the returned string holds what was
    // read up to that point.
    while ((result = tar.Read(buf.data(), buf.size(), &n, nullptr)) == SR_SUCCESS)
      out.append(buf.data(), n);
    if (last) *last = result;
    return out;
  }

  // Writes |archive| into a write-mode stream over |folder| in chunks of
  // |chunk|; the result of the last write.
  StreamResult Unpack(const std::string& archive, const std::string& folder,
                      EntryLog* log = nullptr, size_t chunk = 1000) {
    TarStream tar;
    if (log) tar.SignalTarEntry.connect(log, &EntryLog::On);
    if (!tar.OpenFolder(root_ + folder, false)) return SR_ERROR;
    for (size_t at = 0; at < archive.size();) {
      size_t n = 0;
      const StreamResult r =
          tar.Write(archive.data() + at, std::min(chunk, archive.size() - at), &n, nullptr);
      if (r != SR_SUCCESS) return r;
      // A write may take less than it was offered; the next one continues at the first byte not
      // taken.
      at += n;
    }
    return SR_SUCCESS;
  }

  std::string root_;
};

TEST_F(TarStreamTest, EmptyFolderGivesTwoZeroBlocksThenEnd) {
  MakeFolder("empty");
  StreamResult last = SR_SUCCESS;
  const std::string archive = Archive("empty", "", nullptr, &last, 100);
  // The two zero blocks are the end marker of the format. The opened folder itself gets no entry,
  // so nothing comes before them.
  EXPECT_EQ(std::string(1024, '\0'), archive);
  EXPECT_EQ(SR_EOS, last);
}

TEST_F(TarStreamTest, TreeRoundTripsAndSignalsTheSameEntries) {
  MakeFolder("src");
  MakeFolder("src/tree");
  MakeFolder("src/tree/nested");
  MakeFolder("src/tree/nested/deeper");
  // The sizes surround a block boundary: 0 has no data block, 511 and 513 need padding, and 512
  // needs none.
  for (size_t size : {0, 1, 511, 512, 513, 70000})
    MakeFile("src/tree/nested/f" + std::to_string(size), Pattern(size));
  MakeFile("src/tree/Grüße ☃.txt", "utf-8 name");
  // Archive paths of exactly 100, 101 and 255 characters.
  const std::string base = "tree/nested/deeper/";
  // A path of 100 characters just fills the name field and 101 no longer fits it; 255 is the
  // longest that is accepted, as the test with 256 shows.
  for (size_t length : {100, 101, 255}) {
    std::string name = base;
    if (length == 255) {
      // A component may hold at most 255 bytes: go one folder deeper.
      name += std::string(100, 'd') + "/";
      MakeFolder("src/" + name);
    }
    // Pads the last component to the wanted length: the base has 19 characters, so 100 takes 81
    // more, and 255 takes 135 after the extra folder of 101.
    name += std::string(length - name.size(), 'p');
    ASSERT_EQ(length, name.size());
    MakeFile("src/" + name, Pattern(length));
  }
  EntryLog read_log, write_log;
  StreamResult last = SR_SUCCESS;
  const std::string archive = Archive("src", "", &read_log, &last);
  ASSERT_EQ(SR_EOS, last);
  ASSERT_EQ(0u, archive.size() % 512);
  MakeFolder("dst");
  EXPECT_EQ(SR_SUCCESS, Unpack(archive, "dst", &write_log));
  EXPECT_EQ("", Shell("diff -r '" + root_ + "src' '" + root_ + "dst' 2>&1"));
  EXPECT_EQ(read_log.entries, write_log.entries);
  // The folders are tree, nested, deeper and the one of 100 letters; src, the opened folder, is
  // not announced.
  EXPECT_EQ(14u, read_log.entries.size());  // 4 folders, 10 files.
}

TEST_F(TarStreamTest, GnuTarListsAnArchiveOfShortPaths) {
  MakeFolder("src");
  MakeFolder("src/share");
  MakeFolder("src/share/sub");
  MakeFile("src/share/sub/one", Pattern(1));
  MakeFile("src/share/big", Pattern(5000));
  MakeFile("src/share/zero", "");
  StreamResult last = SR_SUCCESS;
  const std::string archive = Archive("src", "share/", nullptr, &last);
  ASSERT_EQ(SR_EOS, last);
  testing::TempFile file(archive);
  // Sorted because the order in which a folder is read is not fixed.
  const std::string names = Shell("tar -tf '" + file.path() + "' | sort");
  EXPECT_EQ("share/\nshare/big\nshare/sub/\nshare/sub/one\nshare/zero\n", names);
  const std::string listing = Shell("tar -tvf '" + file.path() + "' 2>&1");
  EXPECT_NE(std::string::npos, listing.find("5000")) << listing;
  EXPECT_EQ(std::string::npos, listing.find("tar:")) << listing;  // No complaint.
}

TEST_F(TarStreamTest, GnuTarArchiveUnpacks) {
  MakeFolder("src");
  MakeFolder("src/share");
  MakeFolder("src/share/sub");
  MakeFile("src/share/sub/one", Pattern(513));
  MakeFile("src/share/zero", "");
  MakeFile("src/share/Ünïcode", Pattern(512));
  const std::string tarfile = root_ + "gnu.tar";
  // With -C the stored names start at "share", so unpacking into dst gives the same tree as src.
  ASSERT_EQ("", Shell("tar -cf '" + tarfile + "' -C '" + root_ + "src' share 2>&1"));
  MakeFolder("dst");
  std::ifstream in(tarfile, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // GNU tar normally pads its output with more zero blocks after the end marker; the comparison of
  // the two trees below decides the test, not the result of this call.
  Unpack(ss.str(), "dst");
  EXPECT_EQ("", Shell("diff -r '" + root_ + "src' '" + root_ + "dst' 2>&1"));
}

TEST_F(TarStreamTest, PathOf256CharactersStopsTheArchive) {
  MakeFolder("src");
  MakeFolder("src/" + std::string(200, 'd'));
  // 200 + 1 + 55 = 256 characters. Both components are within the file system's limit of 255, so
  // the file can exist and only its archive path is too long.
  MakeFile("src/" + std::string(200, 'd') + "/" + std::string(55, 'f'), "x");
  StreamResult last = SR_SUCCESS;
  Archive("src", "", nullptr, &last);
  EXPECT_EQ(SR_ERROR, last);
}

TEST_F(TarStreamTest, SizesPastFourGibibytesAndTheSizeFieldLimit) {
  MakeFolder("five");
  // The comma expression first creates the empty file and then passes its path to truncate, which
  // grows it without writing data, so the 5 GiB need hardly any disk space.
  ASSERT_EQ(0, truncate((MakeFile("five/sparse", ""), (root_ + "five/sparse").c_str()),
                        5ll << 30));
  TarStream tar;
  EntryLog log;
  tar.SignalTarEntry.connect(&log, &EntryLog::On);
  ASSERT_TRUE(tar.OpenFolder(root_ + "five", true));
  char header[512];
  size_t n = 0;
  // Only the header is read, which spares the test the 5 GiB of zeros behind it.
  ASSERT_EQ(SR_SUCCESS, tar.Read(header, sizeof header, &n, nullptr));
  // 5 GiB is 5 * 8^10, in octal a 5 and ten zeros, which uses all eleven digits.
  EXPECT_EQ("50000000000", std::string(header + 124, 11));
  EXPECT_EQ((Entries{{"sparse", 5ull << 30}}), log.entries);
  // 8 GiB and more does not fit 11 octal digits: the archive stops.
  MakeFolder("nine");
  MakeFolder("nine/sub");
  // 9 GiB is 11 followed by ten zeros in octal, twelve digits and so one too many.
  ASSERT_EQ(0, truncate((MakeFile("nine/sub/sparse", ""), (root_ + "nine/sub/sparse").c_str()),
                        9ll << 30));
  mox::logger::testing::LogCapture logs;
  StreamResult last = SR_SUCCESS;
  Archive("nine", "", nullptr, &last);
  EXPECT_EQ(SR_ERROR, last);
  EXPECT_TRUE(logs.Has("File too large for the archive"));
}

TEST_F(TarStreamTest, LinksAndCaseSiblingsNeverTravel) {
  MakeFolder("outside");
  MakeFile("outside/secret", "secret");
  MakeFolder("share");
  MakeFolder("share/Photos");
  // A sibling that differs only in case needs a case-sensitive file system, or this folder could
  // not be created.
  MakeFolder("share/photos");
  MakeFile("share/Photos/a.jpg", "jpeg");
  MakeFile("share/photos/b.jpg", "other");
  ASSERT_EQ(0, symlink((root_ + "outside").c_str(), (root_ + "share/Photos/dirlink").c_str()));
  ASSERT_EQ(0, symlink((root_ + "outside/secret").c_str(),
                       (root_ + "share/Photos/filelink").c_str()));
  // This link points at itself, so following it could never reach a file.
  ASSERT_EQ(0, symlink("loop", (root_ + "share/Photos/loop").c_str()));
  mox::logger::testing::LogCapture logs;
  EntryLog log;
  StreamResult last = SR_SUCCESS;
  const std::string archive = Archive("share", "Photos/", &log, &last);
  ASSERT_EQ(SR_EOS, last);
  // Announced names leave out the filter's prefix: the folder Photos/ itself appears as an empty
  // name and its file as "a.jpg". The links do not appear at all.
  EXPECT_EQ((Entries{{"", 0}, {"a.jpg", 4}}), log.entries);
  for (const char* link : {"dirlink", "filelink", "loop"})
    EXPECT_TRUE(logs.Has(std::string("Skipping symbolic link: ") + root_ + "share/Photos/" + link))
        << link;
  // The archive is searched for the contents of the link's target and of the sibling's file, since
  // a leak could show in the data and not in the log.
  EXPECT_EQ(std::string::npos, archive.find("secret"));
  EXPECT_EQ(std::string::npos, archive.find("other"));
}

TEST_F(TarStreamTest, HostilePathsAreSkippedAndTheirDataConsumed) {
  struct Case {
    const char* path;
    const char* log;
  } cases[] = {
      {"../x", "Skipping path with .. entry: ../x"},
      {"a/../x", "Skipping path with .. entry: a/../x"},
      {"x/..", "Skipping path with .. entry: x/.."},
      {"C:/x", "Skipping path with drive letter: C:/x"},
      {"a//b", "Skipping absolute path: a//b"},
      {"/tmp/x", "Skipping absolute path: /tmp/x"},
  };
  MakeFolder("target");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The target folder is shared by all cases and existing files are not replaced, so each case
    // needs a name of its own for the good entry.
    const std::string name = std::string("ok-") + std::to_string(&c - cases);
    // The refused entry carries 600 bytes, two blocks with padding. If they were not consumed, the
    // data would be taken for the next header and the good file behind it would be lost.
    const std::string archive = Header(c.path, 600) + Data(Pattern(600)) + Header(name, 3) +
                                Data("yes") + std::string(1024, '\0');
    mox::logger::testing::LogCapture logs;
    EXPECT_EQ(SR_SUCCESS, Unpack(archive, "target"));
    EXPECT_TRUE(logs.Has(c.log));
    EXPECT_EQ("yes", ReadFile("target/" + name));
  }
  // From target, "../x" would land here, while "a/../x" would give target/x and might leave a
  // folder "a" behind.
  EXPECT_FALSE(Exists("x"));
  EXPECT_FALSE(Exists("target/x"));
  EXPECT_FALSE(Exists("target/a"));
  // The full listing also rules out leftovers that the checks above don't name, such as a folder
  // "C:".
  EXPECT_EQ("ok-0\nok-1\nok-2\nok-3\nok-4\nok-5\n", Shell("ls '" + root_ + "target'"));
}

TEST_F(TarStreamTest, NonZeroPaddingFails) {
  struct Case {
    const char* name;
    std::string archive;
  } cases[] = {
      {"header rest", [] {
         std::string h = Header("f", 1);
         // Byte 505 lies behind the last header field, which ends at byte 500.
         h[505] = 'x';
         return h + Data("1") + std::string(1024, '\0');
       }()},
      {"data padding", Header("f", 1) + "1" + std::string(510, '\0') + "x" +
                           std::string(1024, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file "f" left over from the first case would by itself make the second one fail, so each
    // case starts with an empty folder.
    Shell("rm -rf '" + root_ + "t'");
    MakeFolder("t");
    EXPECT_EQ(SR_ERROR, Unpack(c.archive, "t"));
  }
}

// Unlike the hostile paths above, which are skipped while the unpacking goes on, an entry that
// meets a link in the target ends it with an error. The three cases go through the link to a file,
// go through it to a folder, and name the link itself.
TEST_F(TarStreamTest, PlantedLinkInTheTargetLeadsNowhere) {
  MakeFolder("outside");
  MakeFolder("target");
  ASSERT_EQ(0, symlink((root_ + "outside").c_str(), (root_ + "target/link").c_str()));
  struct Case {
    const char* name;
    std::string archive;
  } cases[] = {
      {"file behind", Header("link/evil", 4) + Data("evil") + std::string(1024, '\0')},
      {"folder behind", Header("link/sub/", 0, '5') + std::string(1024, '\0')},
      {"over the link", Header("link", 4) + Data("evil") + std::string(1024, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SR_ERROR, Unpack(c.archive, "target"));
  }
  // Nothing was created behind the link, whatever the writes returned.
  EXPECT_EQ("", Shell("ls -A '" + root_ + "outside'"));
}

TEST_F(TarStreamTest, ExistingFilesAreNeverOverwritten) {
  MakeFolder("target");
  MakeFile("target/kept", "old");
  EXPECT_EQ(SR_ERROR, Unpack(Header("kept", 3) + Data("new") + std::string(1024, '\0'), "target"));
  EXPECT_EQ("old", ReadFile("target/kept"));
  struct stat st;
  Unpack(Header("fresh", 3) + Data("new") + std::string(1024, '\0'), "target");
  ASSERT_EQ(0, stat((root_ + "target/fresh").c_str(), &st));
  // The header asks for mode 0644, but the file is readable and writable by its owner only; the
  // archive doesn't decide the permissions.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// A filter ending in a slash lets through the folder and all below it, so "Photos2/b.jpg" fails. A
// filter without one has to match the whole path, so "notes.txt.bak" fails although it starts with
// the filter.
TEST_F(TarStreamTest, FilterComparesCaseExactly) {
  struct Case {
    const char* filter;
    const char* path;
    bool passes;
  } cases[] = {
      {"Photos/", "Photos/", true},       {"Photos/", "Photos/2011/a.jpg", true},
      {"Photos/", "photos/a.jpg", false}, {"Photos/", "Photos2/b.jpg", false},
      {"notes.txt", "notes.txt", true},   {"notes.txt", "NOTES.TXT", false},
      {"notes.txt", "notes.txt.bak", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.path);
    Shell("rm -rf '" + root_ + "t'");
    MakeFolder("t");
    TarStream tar;
    tar.AddNameFilter(c.filter);
    EntryLog log;
    tar.SignalTarEntry.connect(&log, &EntryLog::On);
    ASSERT_TRUE(tar.OpenFolder(root_ + "t", false));
    const std::string archive = Header(c.path, 0, '0') + std::string(1024, '\0');
    size_t n = 0;
    tar.Write(archive.data(), archive.size(), &n, nullptr);
    // Whether an entry passed is judged by its announcement alone; the result of the write is left
    // open.
    EXPECT_EQ(c.passes, !log.entries.empty());
  }
}

TEST_F(TarStreamTest, ClosedStreamEnds) {
  TarStream tar;
  MakeFolder("e");
  ASSERT_TRUE(tar.OpenFolder(root_ + "e", true));
  EXPECT_EQ(SS_OPEN, tar.GetState());
  tar.Close();
  EXPECT_EQ(SS_CLOSED, tar.GetState());
  char buf[10];
  size_t n = 0;
  // Reading after Close gives the end of the stream and not an error, although none of the archive
  // had been read.
  EXPECT_EQ(SR_EOS, tar.Read(buf, sizeof buf, &n, nullptr));
  size_t size = 0;
  EXPECT_FALSE(tar.GetSize(&size));
}

}  // namespace
}  // namespace netbase
