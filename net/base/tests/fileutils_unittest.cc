/*
 * Checks the file system helpers against real files: creating, deleting, moving and copying,
 * listing folders, and choosing temporary and application folders. The fixture makes a new root
 * folder for each test and points the environment at it, and the helpers read that environment
 * when called, so a test steers them with setenv. Many cases place a symbolic link, an existing
 * file or a folder with open permissions in the way and then check that nothing was followed,
 * replaced or accepted. Expected log lines are caught with LogCapture.
 */
#include "net/base/fileutils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "logger/testing/logcapture.h"
#include "net/base/logging.h"
#include "net/base/pathutils.h"
#include "net/base/posixfilesystem.h"
#include "net/base/stream.h"

namespace netbase {
namespace {

// Each test gets a private folder; the environment that selects the user's
// folders points into it, so nothing outside is touched.
class FilesystemTest : public ::testing::Test {
 protected:
  // Without XDG_RUNTIME_DIR the temporary folder is looked up below TMPDIR, which the tests rely
  // on unless they set a runtime folder themselves. Variables are saved before they change, so
  // that TearDown can put them back.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/tovo-files-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    root_ = std::string(dir) + "/";
    SaveEnv("XDG_RUNTIME_DIR");
    SaveEnv("TMPDIR");
    SaveEnv("XDG_DATA_HOME");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (root_ + "tmp").c_str(), 1);
    mkdir((root_ + "tmp").c_str(), 0755);
  }
  void TearDown() override {
    for (const auto& saved : saved_env_) {
      // The flag tells a variable that was unset from one that was set to an empty string.
      if (saved.second.first) {
        setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
      } else {
        unsetenv(saved.first.c_str());
      }
    }
    // chmod first: a test may leave a folder without access.
    std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    // The exit status is that of rm, the last command; a failing chmod does not count.
    EXPECT_EQ(0, system(cmd.c_str()));
  }
  // Must run before the variable is changed, and once per test: a second call after a change would
  // save the test's value as the original. The value is copied because a later setenv may
  // invalidate the pointer getenv returned.
  void SaveEnv(const char* name) {
    const char* value = getenv(name);
    saved_env_[name] = {value != nullptr, value ? value : ""};
  }
  // Replaces what the file held. The data is on its way to the file system before the return, as
  // the stream closes at the end of the scope.
  void Write(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
  }
  // A missing file reads as "", just like an empty one, so tests that must tell them apart also
  // call Exists().
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // lstat looks at the link itself, so a dangling link exists here.
  bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // Keeps the permission bits and drops the file type. A missing path gives 0 and so fails the
  // checks for 0700 and 0600.
  mode_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::string root_;
  std::map<std::string, std::pair<bool, std::string>> saved_env_;
};

TEST_F(FilesystemTest, CreateFolder) {
  // Without a final delimiter the last part counts as a file name, and CreateFolder refuses a path
  // that has one.
  EXPECT_FALSE(Filesystem::CreateFolder(Pathname(root_ + "no-delimiter")));
  EXPECT_FALSE(Exists(root_ + "no-delimiter"));
  EXPECT_TRUE(Filesystem::CreateFolder(Pathname(root_ + "a/b/c/")));
  EXPECT_TRUE(Filesystem::IsFolder(Pathname(root_ + "a/b/c/")));
  EXPECT_TRUE(Filesystem::CreateFolder(Pathname(root_ + "a/b/c/")));  // Already there.
  Write(root_ + "file", "x");
  EXPECT_FALSE(Filesystem::CreateFolder(Pathname(root_ + "file/")));
  EXPECT_FALSE(Filesystem::IsFolder(Pathname(root_ + "file")));
  EXPECT_TRUE(Filesystem::FileExists(Pathname(root_ + "file")));
}

TEST_F(FilesystemTest, DeleteRemovesTheTreeWithoutFollowingLinks) {
  ASSERT_TRUE(Filesystem::CreateFolder(Pathname(root_ + "tree/x/y/")));
  ASSERT_TRUE(Filesystem::CreateFolder(Pathname(root_ + "outside/")));
  Write(root_ + "outside/keep", "precious");
  Write(root_ + "tree/f1", "1");
  Write(root_ + "tree/x/y/f2", "2");
  // Both links lead to "outside". A delete that followed either of them would take the file
  // "keep", which is read back below.
  ASSERT_EQ(0, symlink((root_ + "outside").c_str(), (root_ + "tree/x/link-to-dir").c_str()));
  ASSERT_EQ(0, symlink((root_ + "outside/keep").c_str(), (root_ + "tree/link-to-file").c_str()));

  EXPECT_TRUE(Filesystem::DeleteFile(Pathname(root_ + "tree/")));
  EXPECT_FALSE(Exists(root_ + "tree"));
  EXPECT_EQ("precious", Read(root_ + "outside/keep"));

  // A link given itself is removed as a link.
  ASSERT_EQ(0, symlink((root_ + "outside").c_str(), (root_ + "top-link").c_str()));
  // To the system a path with a final slash means the folder behind the link, so the delimiter
  // must not decide what is removed.
  EXPECT_TRUE(Filesystem::DeleteFile(Pathname(root_ + "top-link/")));
  EXPECT_FALSE(Exists(root_ + "top-link"));
  EXPECT_EQ("precious", Read(root_ + "outside/keep"));

  EXPECT_FALSE(Filesystem::DeleteFile(Pathname(root_ + "missing")));
}

TEST_F(FilesystemTest, MoveNeverReplacesAnExistingFile) {
  Write(root_ + "a", "A");
  Write(root_ + "b", "B");
  // A bare rename() would replace "b" without a word; both files must keep their bytes.
  EXPECT_FALSE(Filesystem::MoveFile(Pathname(root_ + "a"), Pathname(root_ + "b")));
  EXPECT_EQ("A", Read(root_ + "a"));
  EXPECT_EQ("B", Read(root_ + "b"));
  EXPECT_TRUE(Filesystem::MoveFile(Pathname(root_ + "a"), Pathname(root_ + "c")));
  EXPECT_FALSE(Exists(root_ + "a"));
  EXPECT_EQ("A", Read(root_ + "c"));
  EXPECT_FALSE(Filesystem::MoveFile(Pathname(root_ + "missing"), Pathname(root_ + "d")));
}

// A rename across file systems fails with EXDEV; the move then copies and
// deletes, so the file is at the new path only.
TEST_F(FilesystemTest, MoveAcrossFileSystemsLeavesTheFileOnlyAtTheNewPath) {
  struct stat here, shm;
  // Equal device numbers mean one file system, where a rename just works and the copying branch
  // would not run.
  if (stat(root_.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system: " << root_ << " and /dev/shm lie on one";
  }
  char dir[] = "/dev/shm/tovo-move-XXXXXX";
  // Lies outside root_, so TearDown does not remove it; the test deletes it itself at the end.
  ASSERT_TRUE(mkdtemp(dir));
  const std::string target = std::string(dir) + "/moved";
  Write(root_ + "a", "across");
  mox::logger::testing::LogCapture capture;
  EXPECT_TRUE(Filesystem::MoveFile(Pathname(root_ + "a"), Pathname(target)));
  EXPECT_TRUE(capture.HasLine("Moving " + root_ + "a to " + target));
  EXPECT_FALSE(Exists(root_ + "a"));
  EXPECT_EQ("across", Read(target));
  // Across file systems too, an existing target is never replaced.
  Write(root_ + "b", "B");
  EXPECT_FALSE(Filesystem::MoveFile(Pathname(root_ + "b"), Pathname(target)));
  EXPECT_EQ("B", Read(root_ + "b"));
  EXPECT_EQ("across", Read(target));
  EXPECT_TRUE(Filesystem::DeleteFile(Pathname(std::string(dir) + "/")));
  EXPECT_TRUE(capture.HasLine("Deleting " + std::string(dir) + "/"));
  EXPECT_FALSE(Exists(dir));
}

// Linux paths differ by letter case: another case is another folder.
TEST_F(FilesystemTest, TemporaryPathComparesLetterCaseExactly) {
  Pathname temp;
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, true, nullptr));
  std::string other = temp.pathname();
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : other) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(Filesystem::IsTemporaryPath(Pathname(temp.pathname() + "x.bin")));
  EXPECT_FALSE(Filesystem::IsTemporaryPath(Pathname(other + "x.bin")));
}

TEST_F(FilesystemTest, CopyFailsOnAnExistingTargetOrLink) {
  Write(root_ + "src", "source bytes");
  Write(root_ + "dst", "keep me");
  EXPECT_FALSE(Filesystem::CopyFile(Pathname(root_ + "src"), Pathname(root_ + "dst")));
  EXPECT_EQ("keep me", Read(root_ + "dst"));
  // Opening this link for writing would create "elsewhere", so the copy must fail on the link
  // itself.
  ASSERT_EQ(0, symlink((root_ + "elsewhere").c_str(), (root_ + "dangling").c_str()));
  EXPECT_FALSE(Filesystem::CopyFile(Pathname(root_ + "src"), Pathname(root_ + "dangling")));
  EXPECT_FALSE(Exists(root_ + "elsewhere"));
  EXPECT_TRUE(Filesystem::CopyFile(Pathname(root_ + "src"), Pathname(root_ + "copy")));
  EXPECT_EQ("source bytes", Read(root_ + "copy"));
  EXPECT_FALSE(Filesystem::CopyFile(Pathname(root_ + "missing"), Pathname(root_ + "copy2")));
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(Exists(root_ + "copy2"));
}

TEST_F(FilesystemTest, FileSizeIs64Bit) {
  std::string path = root_ + "big";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data. 5 GiB is 5368709120 and does not fit in 32 bits: cut to
  // those it would read as 1 GiB, 1073741824.
  ASSERT_EQ(0, ftruncate(fd, 5LL << 30));
  close(fd);
  size_t size = 0;
  EXPECT_TRUE(Filesystem::GetFileSize(Pathname(path), &size));
  EXPECT_EQ(static_cast<size_t>(5LL << 30), size);
  DirectoryIterator it;
  ASSERT_TRUE(it.Iterate(Pathname(root_)));
  bool seen = false;
  // Iterate() already stands on the first entry, so the body runs before Next(); a plain while
  // loop would skip that entry.
  do {
    if (it.Name() == "big") {
      seen = true;
      EXPECT_EQ(static_cast<size_t>(5LL << 30), it.FileSize());
      EXPECT_GT(it.FileModifyTime(), 0);
    }
  } while (it.Next());
  EXPECT_TRUE(seen);
  EXPECT_FALSE(Filesystem::GetFileSize(Pathname(root_ + "missing"), &size));
}

TEST_F(FilesystemTest, DirectoryIteratorListsEntriesAndNeverCallsALinkAFolder) {
  ASSERT_TRUE(Filesystem::CreateFolder(Pathname(root_ + "d/sub/")));
  Write(root_ + "d/file", "abc");
  ASSERT_EQ(0, symlink((root_ + "d/sub").c_str(), (root_ + "d/link").c_str()));
  DirectoryIterator it;
  ASSERT_TRUE(it.Iterate(Pathname(root_ + "d/")));
  std::set<std::string> folders, files;
  do {
    (it.IsDirectory() ? folders : files).insert(it.Name());
  } while (it.Next());
  // "." and ".." are listed as folders, so code that walks a tree must skip them. The link to
  // "sub" is listed as a file, which keeps such a walk inside the tree.
  EXPECT_EQ((std::set<std::string>{".", "..", "sub"}), folders);
  EXPECT_EQ((std::set<std::string>{"file", "link"}), files);
  EXPECT_FALSE(it.Iterate(Pathname(root_ + "missing/")));
}

TEST_F(FilesystemTest, OpenFileHandsOutAStreamEvenWhenItFails) {
  std::unique_ptr<FileStream> missing(Filesystem::OpenFile(Pathname(root_ + "no/such"), "rb"));
  // The pointer is set even when the open failed, so callers must look at GetState() to learn
  // whether they have a file.
  ASSERT_TRUE(missing);
  EXPECT_EQ(SS_CLOSED, missing->GetState());
  std::unique_ptr<FileStream> out(Filesystem::OpenFile(Pathname(root_ + "new"), "wb"));
  EXPECT_EQ(SS_OPEN, out->GetState());
}

TEST_F(FilesystemTest, TemporaryFolderIsPrivateToTheUser) {
  Pathname temp;
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, true, nullptr));
  // For user id 1000 this ends in "tmp/tovo-1000/".
  std::string expected = root_ + "tmp/tovo-" + std::to_string(geteuid()) + "/";
  EXPECT_EQ(expected, temp.pathname());
  EXPECT_EQ(0700u, Mode(expected));
  std::string sub = "cache";
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, true, &sub));
  EXPECT_EQ(expected + "cache/", temp.pathname());
  EXPECT_TRUE(Filesystem::IsFolder(temp));
  EXPECT_TRUE(Filesystem::IsTemporaryPath(Pathname(expected + "cache/x.bin")));
  // root_ is itself under /tmp, but TMPDIR names a folder below it, and only that one counts.
  EXPECT_FALSE(Filesystem::IsTemporaryPath(Pathname(root_ + "x.bin")));
}

TEST_F(FilesystemTest, TemporaryFolderPreparedByOthersIsRefused) {
  std::string own = root_ + "tmp/tovo-" + std::to_string(geteuid());
  ASSERT_EQ(0, mkdir(own.c_str(), 0700));
  // A separate chmod, because mkdir applies the umask: with 022 a mode of 0777 would come out as
  // 0755.
  ASSERT_EQ(0, chmod(own.c_str(), 0777));
  Pathname temp;
  EXPECT_FALSE(Filesystem::GetTemporaryFolder(temp, true, nullptr));
  ASSERT_EQ(0, rmdir(own.c_str()));
  ASSERT_EQ(0, mkdir((root_ + "target").c_str(), 0700));
  // The target is private and belongs to this user, yet the link in the folder's place is enough
  // for a refusal.
  ASSERT_EQ(0, symlink((root_ + "target").c_str(), own.c_str()));
  EXPECT_FALSE(Filesystem::GetTemporaryFolder(temp, true, nullptr));
}

TEST_F(FilesystemTest, TemporaryFolderUsesAPrivateRuntimeFolder) {
  std::string runtime = root_ + "run";
  ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  Pathname temp;
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, false, nullptr));
  EXPECT_EQ(runtime + "/", temp.pathname());
  // One that others may enter is passed over.
  ASSERT_EQ(0, chmod(runtime.c_str(), 0755));
  // With mode 0755 the runtime folder no longer qualifies, and the call falls back to TMPDIR
  // instead of failing.
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, false, nullptr));
  EXPECT_EQ(root_ + "tmp/tovo-" + std::to_string(geteuid()) + "/", temp.pathname());
}

TEST_F(FilesystemTest, LargeTemporaryFilesGoUnderTheCacheFolderNotTheRuntimeFolder) {
  // These two are not saved by SetUp, so the test does it before changing them.
  SaveEnv("XDG_CACHE_HOME");
  SaveEnv("HOME");
  std::string runtime = root_ + "run";
  ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  struct Case {
    const char* name;
    const char* cache;  // $XDG_CACHE_HOME below the test's folder; null: unset.
    std::string expected;
  };
  const Case kCases[] = {
      {"cache folder set", "cache", root_ + "cache/tovo-temp/"},
      {"cache folder set with a delimiter", "cache2/", root_ + "cache2/tovo-temp/"},
      {"under the home folder", nullptr, root_ + "home/.cache/tovo-temp/"},
  };
  // Used by the row without XDG_CACHE_HOME. Neither "home" nor ".cache" exists yet, so missing
  // parents must be created as well.
  setenv("HOME", (root_ + "home").c_str(), 1);
  for (const Case& c : kCases) {
    if (c.cache) {
      setenv("XDG_CACHE_HOME", (root_ + c.cache).c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    std::string folder;
    ASSERT_TRUE(GetUserLargeTemporaryFolder(&folder)) << c.name;
    EXPECT_EQ(c.expected, folder) << c.name;
    EXPECT_EQ(0700u, Mode(folder)) << c.name;
    // Found again as it was left.
    ASSERT_TRUE(GetUserLargeTemporaryFolder(&folder)) << c.name;
    EXPECT_EQ(c.expected, folder) << c.name;
  }
  // Small files and sockets stay in the runtime folder.
  Pathname temp;
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(temp, false, nullptr));
  EXPECT_EQ(runtime + "/", temp.pathname());
}

TEST_F(FilesystemTest, LargeTemporaryFolderPreparedByOthersIsRefused) {
  SaveEnv("XDG_CACHE_HOME");
  std::string cache = root_ + "cache";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ASSERT_EQ(0, mkdir(cache.c_str(), 0755));
  std::string own = cache + "/tovo-temp";
  ASSERT_EQ(0, mkdir(own.c_str(), 0700));
  ASSERT_EQ(0, chmod(own.c_str(), 0777));
  mox::logger::testing::LogCapture capture;
  std::string folder;
  EXPECT_FALSE(GetUserLargeTemporaryFolder(&folder));
  ASSERT_EQ(0, rmdir(own.c_str()));
  ASSERT_EQ(0, mkdir((root_ + "target").c_str(), 0700));
  ASSERT_EQ(0, symlink((root_ + "target").c_str(), own.c_str()));
  EXPECT_FALSE(GetUserLargeTemporaryFolder(&folder));
  // One line for the folder open to everyone and one for the link.
  EXPECT_EQ(2, capture.Count("is not a private folder of this user; not using it", LS_ERROR));
}

TEST_F(FilesystemTest, TempFilenameCreatesAPrivateUniqueFile) {
  Pathname folder(root_);
  std::string a = Filesystem::TempFilename(folder, "gt");
  std::string b = Filesystem::TempFilename(folder, "gt");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  // Position 0 means the name starts with the given prefix.
  EXPECT_EQ(0u, Pathname(a).filename().find("gt"));
  EXPECT_EQ(root_, Pathname(a).folder());
  EXPECT_EQ(0600u, Mode(a));
  // Starts at 1, so the 0 expected below must come from the call.
  size_t size = 1;
  EXPECT_TRUE(Filesystem::GetFileSize(Pathname(a), &size));
  EXPECT_EQ(0u, size);
  // A prefix with a path separator could lead out of the folder; it gives an empty name, as does a
  // missing folder.
  EXPECT_EQ("", Filesystem::TempFilename(folder, "../escape"));
  EXPECT_EQ("", Filesystem::TempFilename(Pathname(root_ + "missing/"), "gt"));
}

TEST_F(FilesystemTest, CreateUniqueFileNumbersTakenNames) {
  Write(root_ + "report.txt", "old");
  Write(root_ + "report-1.txt", "old");
  Pathname path(root_ + "report.txt");
  // The path is input and output: it comes back with the name chosen. "report.txt" and
  // "report-1.txt" are taken, so the number is 2.
  ASSERT_TRUE(CreateUniqueFile(path, true));
  EXPECT_EQ(root_ + "report-2.txt", path.pathname());
  EXPECT_TRUE(Exists(path.pathname()));
  EXPECT_EQ("", Read(path.pathname()));
  EXPECT_EQ(0600u, Mode(path.pathname()));

  // A dangling link is a taken name: nothing is created through it.
  ASSERT_EQ(0, symlink((root_ + "elsewhere").c_str(), (root_ + "trap.txt").c_str()));
  Pathname trap(root_ + "trap.txt");
  ASSERT_TRUE(CreateUniqueFile(trap, true));
  EXPECT_EQ(root_ + "trap-1.txt", trap.pathname());
  EXPECT_FALSE(Exists(root_ + "elsewhere"));

  Pathname no_create(root_ + "report.txt");
  // "report-2.txt" was created above, so the next free number is 3. With false no file is left to
  // hold the name, and someone else may take it before the caller does.
  ASSERT_TRUE(CreateUniqueFile(no_create, false));
  EXPECT_EQ(root_ + "report-3.txt", no_create.pathname());
  EXPECT_FALSE(Exists(no_create.pathname()));
}

TEST_F(FilesystemTest, CreateUniqueFileWithoutFolderOrName) {
  std::string temp = root_ + "tmp/tovo-" + std::to_string(geteuid()) + "/";
  // A bare name without a folder goes to the user's temporary folder.
  Pathname named("notes.txt");
  ASSERT_TRUE(CreateUniqueFile(named, false));
  EXPECT_EQ(temp + "notes.txt", named.pathname());

  // A folder without a name gets a generated one that starts with "gt".
  Pathname unnamed;
  unnamed.SetFolder(root_);
  ASSERT_TRUE(CreateUniqueFile(unnamed, true));
  EXPECT_EQ(root_, unnamed.folder());
  EXPECT_EQ(0u, unnamed.filename().find("gt"));
  EXPECT_TRUE(Exists(unnamed.pathname()));

  Pathname deleted;
  deleted.SetFolder(root_);
  // With false the generated name comes back, but no file remains under it.
  ASSERT_TRUE(CreateUniqueFile(deleted, false));
  EXPECT_EQ(0u, deleted.filename().find("gt"));
  EXPECT_FALSE(Exists(deleted.pathname()));
}

TEST_F(FilesystemTest, ApplicationFolders) {
  SetOrganizationName("Tovo Zuzedaridevoro");
  SetApplicationName("Tovo App");
  setenv("XDG_DATA_HOME", (root_ + "data").c_str(), 1);
  Pathname data;
  ASSERT_TRUE(GetAppDataFolder(data, true, "cache"));
  // Organization, application and then the subfolder make up the data path; the temporary path
  // below has the application name only.
  EXPECT_EQ(root_ + "data/Tovo Zuzedaridevoro/Tovo App/cache/", data.pathname());
  EXPECT_TRUE(Filesystem::IsFolder(data));
  EXPECT_EQ(0700u, Mode(data.folder()));
  Pathname with_file(data);
  with_file.SetFilename("x.txt");
  // Refused because the path names a file, which would otherwise become a folder called "x.txt".
  EXPECT_FALSE(CreateFolderPath(with_file));

  Pathname temp;
  ASSERT_TRUE(GetAppTemporaryFolder(temp, true, ""));
  std::string expected = root_ + "tmp/tovo-" + std::to_string(geteuid()) + "/Tovo App/";
  EXPECT_EQ(expected, temp.pathname());
  EXPECT_EQ(0700u, Mode(expected));

  ASSERT_TRUE(Filesystem::CreateFolder(Pathname(expected + "sub/deeper/")));
  Write(expected + "sub/deeper/f", "x");
  Write(expected + "top", "y");
  Write(root_ + "outside", "keep");
  // Cleanup must remove this link and leave the file behind it.
  ASSERT_EQ(0, symlink((root_ + "outside").c_str(), (expected + "link").c_str()));
  EXPECT_TRUE(CleanupAppTemporaryFolder());
  // Only the contents go; the application's folder stays for further use.
  EXPECT_TRUE(Exists(expected));
  EXPECT_FALSE(Exists(expected + "sub"));
  EXPECT_FALSE(Exists(expected + "top"));
  EXPECT_FALSE(Exists(expected + "link"));
  EXPECT_EQ("keep", Read(root_ + "outside"));
  // The names outlive this test object, so they are cleared for later tests, and the check below
  // needs them empty.
  SetOrganizationName("");
  SetApplicationName("");

  // Without an application name the folder would be the user's whole
  // temporary folder: nothing of it is deleted.
  Pathname user_temp;
  ASSERT_TRUE(Filesystem::GetTemporaryFolder(user_temp, true, nullptr));
  Write(user_temp.pathname() + "other-program-file", "keep");
  mox::logger::testing::LogCapture capture;
  EXPECT_FALSE(CleanupAppTemporaryFolder());
  EXPECT_EQ("keep", Read(user_temp.pathname() + "other-program-file"));
  EXPECT_EQ(1, capture.Count("no application name is set", LS_ERROR));
}

}  // namespace
}  // namespace netbase
