/*
 * Checks the jitter buffer's optional CSV trace: how times are printed, how the environment sets
 * its level and place, which rows a short run leaves, and how the file is opened and rolled over.
 * A TraceFolder comes first in the tests that touch the environment or the disk; it saves the
 * variables before they are changed. The variables are then set before a CVideoJitterBuffer is
 * built, and the buffer is destroyed in an inner scope before its file is read.
 */
#include "mediacore/videojbtrace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "logger/testing/logcapture.h"
#include "mediacore/tests/videojittertesting.h"
#include "mediacore/videojitterbuffer.h"

using namespace videojitter;

namespace {

// A file that cannot be opened reads as an empty string, so a missing trace shows up as missing
// rows.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private folder for the trace, and the environment the test sets, both
// undone at the end.
class TraceFolder {
 public:
  TraceFolder() {
    char name[] = "/tmp/videojbtrace-XXXXXX";
    // mkdtemp replaces the X's in name itself, so the array must be writable, and makes the folder
    // with mode 0700.
    path_ = mkdtemp(name);
    Save("TOVO_VIDEOJB_TRACE");
    Save("USERPROFILE");
    Save("XDG_STATE_HOME");
  }
  ~TraceFolder() {
    for (const auto& v : saved_) {
      // A variable that was unset is removed again and not set to an empty string, which getenv
      // would tell apart.
      if (v.second.first) setenv(v.first.c_str(), v.second.second.c_str(), 1);
      else unsetenv(v.first.c_str());
    }
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << path_;
  }
  const std::string& path() const { return path_; }
  std::string file() const { return path_ + "/VideoJitterBuffer.csv"; }

 private:
  void Save(const char* name) {
    const char* v = std::getenv(name);
    // The value is copied, since the pointer from getenv may no longer hold after a later setenv.
    // The bool records whether the variable existed.
    saved_.push_back({name, {v != nullptr, v ? v : ""}});
  }
  std::string path_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST(VideoJitterTraceTest, TimeColumns) {
  struct Case {
    const char* name;
    std::string text, expected;
  };
  // Hours, minutes and seconds are parted by commas, which makes them columns of the CSV. 3723 s
  // is 3600 + 120 + 3, hence 1,02,03. Hours are not folded into days: 90000 s prints as 25. Unset
  // is UINT64_MAX for a plain time and -1 for a signed one, so a difference of exactly -1 ns also
  // prints as unset.
  const Case kCases[] = {
      {"T of 1 h 2 min 3 s and 123 ns", TraceTime(3723000000123ull), "1,02,03.000000123"},
      {"T of unset", TraceTime(UINT64_MAX), "99,99,99.999999999"},
      {"T of zero", TraceTime(0), "0,00,00.000000000"},
      {"S of -1.5 s", TraceSignedTime(-1500000000ll), "-0,00,01.500000000"},
      {"S of zero", TraceSignedTime(0), "+0,00,00.000000000"},
      {"S of unset", TraceSignedTime(-1), "99,99,99.999999999"},
      {"S of 25 h", TraceSignedTime(90000000000000ll), "+25,00,00.000000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.text);
  }
}

TEST(VideoJitterTraceTest, LevelAndFolderFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* value;  // null: unset.
    int level;
  };
  // The number is read from the leading digits; text without any, like an unset variable, gives 0,
  // which is off.
  const Case kCases[] = {{"unset", nullptr, 0}, {"0", "0", 0},  {"1", "1", 1},
                         {"leading digits", "12abc", 12}, {"no digits", "abc", 0}, {"empty", "", 0}};
  TraceFolder folder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.value) setenv("TOVO_VIDEOJB_TRACE", c.value, 1);
    else unsetenv("TOVO_VIDEOJB_TRACE");
    EXPECT_EQ(c.level, VideoTraceLevelFromEnvironment());
  }
  setenv("USERPROFILE", folder.path().c_str(), 1);
  EXPECT_EQ(folder.file(), VideoTracePath());
  // USERPROFILE goes before XDG_STATE_HOME, so it has to be out of the way for the state folder to
  // be used.
  unsetenv("USERPROFILE");
  const std::string state = folder.path() + "/state";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  EXPECT_EQ(state + "/VideoJitterBuffer.csv", VideoTracePath());
  struct stat info;
  // Asking for the path is enough to create the folder, open to its owner alone.
  ASSERT_EQ(0, stat(state.c_str(), &info)) << "the state folder is made";
  EXPECT_EQ(0700u, info.st_mode & 0777);
}

TEST(VideoJitterTraceTest, OffMeansNoFileAndNoRowFormatted) {
  for (const char* value : {"0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value ? value : "unset");
    TraceFolder folder;
    setenv("USERPROFILE", folder.path().c_str(), 1);
    if (value) setenv("TOVO_VIDEOJB_TRACE", value, 1);
    else unsetenv("TOVO_VIDEOJB_TRACE");
    TestClock clock;
    FakeDecoder decoder;
    {
      CVideoJitterBuffer jb(nullptr, &decoder, clock.fn());
      for (int i = 0; i < 5; ++i) {
        Insert(&jb, Packet(static_cast<uint16_t>(i), 3000u * i, true, true, i ? kSliceNal : kIdrNal));
        clock.ms += 33;
      }
      long ready = 0;
      jb.MoveVideoFrameIntoJitterBuffer2(ready);
      EXPECT_FALSE(jb.trace().on());
      EXPECT_EQ(0u, jb.trace().rows());
    }
    // Looked for where the trace would have been written, since USERPROFILE points into the
    // folder.
    EXPECT_NE(0, access(folder.file().c_str(), F_OK)) << "no file";
  }
}

TEST(VideoJitterTraceTest, OnWritesTheRowsToAPrivateFile) {
  TraceFolder folder;
  setenv("USERPROFILE", folder.path().c_str(), 1);
  setenv("TOVO_VIDEOJB_TRACE", "1", 1);
  TestClock clock;
  // A start that is not zero gives the time columns a value to recognise.
  clock.ms = 3723000;  // 1 h 2 min 3 s after start.
  FakeDecoder decoder;
  {
    CVideoJitterBuffer jb(nullptr, &decoder, clock.fn());
    ASSERT_TRUE(jb.trace().on());
    for (int i = 0; i < 4; ++i) {
      Insert(&jb, Packet(static_cast<uint16_t>(i + 1), 3000u * i, true, true, i ? kSliceNal : kIdrNal));
      clock.ms += 33;
    }
    // Sequence numbers 1 to 4 went before, so 5 was expected: 9 - 5 = 4 missing.
    Insert(&jb, Packet(9, 12000, false, true));  // A gap of 4, the end of its frame.
    long ready = 4;
    jb.MoveVideoFrameIntoJitterBuffer2(ready);
    DecompressedVideoFrame* f = nullptr;
    unsigned short count = 0;
    jb.PullVideoFrameFromJitterBuffer(&f, count);
    jb.ReleaseDecompressedVideoFrame(f);
    jb.RequestIFrame();
    clock.ms += 100;
    // 100 ms after the first request falls within the 750 ms limit, so this one is written as
    // send=0.
    jb.RequestIFrame();
  }
  const std::string text = Slurp(folder.file());
  struct stat info;
  ASSERT_EQ(0, stat(folder.file().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // Searched for as pieces of the text, so their order is not checked. The expected_seq of
  // 4294967295 is -1, no packet seen yet, printed as unsigned 32 bits. The Destroy row comes from
  // the end of the scope above.
  const char* kRows[] = {
      "INFO: Log Started\n",
      "INFO: 1,02,03.000000000,Init\n",
      "INFO: -,-,-,_SkewBufReset\n",
      "INFO: 1,02,03.000000000,INSERT,rtpts=0,rseq=1,expected_seq=4294967295,frametime=0,I-Frame,START\n",
      "INFO: i>, First Packet!\n",
      "INFO: i>,skew,seq=1,rtpts=0,DTS=1,02,03.000000000,PTS=1,02,03.000000000,PTS-DTS=0,00,00.000000000,",
      ",avgJitter=",
      "INFO: i>, missing packets, gap=4\n",
      ",END\n",
      "_calcSkewSend,ext_rtptime=",
      "_calcSkewRecv,time=",
      "_calcSkewWindowFilling,m_window_filling=true",
      ",MOVE_1,rtpts=0,sseq=1,",
      "INFO: -,-,-,DECODE_,rtpts=0,seq=1,",
      ",PULL_1,rtpts=0,sseq=-,",
      "INFO: -,-,-,IFRAMEREQ,send=1\nINFO: -,-,-,IFRAMEREQ,send=0\n",
      ",Destroy\n",
  };
  for (const char* row : kRows) EXPECT_NE(std::string::npos, text.find(row)) << row << "\n" << text;
}

TEST(VideoJitterTraceTest, APlantedSymbolicLinkIsNotFollowed) {
  TraceFolder folder;
  const std::string target = folder.path() + "/victim";
  { std::ofstream(target) << "precious\n"; }
  // The link sits at the trace's own path; opening through it would write into the target.
  ASSERT_EQ(0, symlink(target.c_str(), folder.file().c_str()));
  mox::logger::testing::LogCapture log;
  VideoJitterTrace trace(1, folder.file());
  EXPECT_FALSE(trace.on());
  // A trace that is off must take a row without writing it anywhere.
  trace.Row("anything");
  EXPECT_EQ("precious\n", Slurp(target));
  EXPECT_TRUE(log.Has("video jitter trace not written: cannot open " + folder.file()));
}

TEST(VideoJitterTraceTest, RollsOverAt10MiB) {
  TraceFolder folder;
  VideoJitterTrace trace(1, folder.file());
  ASSERT_TRUE(trace.on());
  const std::string row(1000, 'r');
  // The 7 bytes are "INFO: " and the line end, so a row takes 1007. At 10 MiB that is 10412 rows
  // to fill one file, and 100 more to start the next.
  const uint64_t rows = kVideoTraceRollBytes / (row.size() + 7) + 100;
  for (uint64_t i = 0; i < rows; ++i) trace.Row(row);
  struct stat older, current;
  ASSERT_EQ(0, stat((folder.file() + ".1").c_str(), &older)) << "rolled once";
  ASSERT_EQ(0, stat(folder.file().c_str(), &current));
  EXPECT_LE(static_cast<uint64_t>(older.st_size), kVideoTraceRollBytes);
  // The roll comes before the row that would pass the limit, so the old file ends within two rows
  // of it.
  EXPECT_GT(static_cast<uint64_t>(older.st_size), kVideoTraceRollBytes - 2000);
  // About 100 rows, some 100 kB, should be here; much more would mean that the roll did not start
  // an empty file.
  EXPECT_LT(static_cast<uint64_t>(current.st_size), 200000u);
  EXPECT_EQ(0600u, current.st_mode & 0777);
}

}  // namespace
