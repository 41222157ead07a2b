#include "net/base/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/logging.h"

namespace netbase {
namespace {

using StreamLogCapture = mox::logger::testing::LogCapture;

// A source that plays a script: each step hands out bytes or returns a result.
class ScriptedSource : public StreamInterface {
 public:
  struct Step {
    StreamResult result;
    std::string data;  // For SR_SUCCESS.
  };
  explicit ScriptedSource(std::deque<Step> steps) : steps_(std::move(steps)) {}
  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override {
    if (steps_.empty()) return SR_EOS;
    Step& step = steps_.front();
    if (step.result != SR_SUCCESS) {
      StreamResult r = step.result;
      if (r == SR_ERROR && error) *error = 5;
      steps_.pop_front();
      return r;
    }
    size_t n = std::min(len, step.data.size());
    memcpy(buffer, step.data.data(), n);
    step.data.erase(0, n);
    if (step.data.empty()) steps_.pop_front();
    if (read) *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void*, size_t, size_t*, int*) override { return SR_ERROR; }
  void Close() override {}
  bool GetSize(size_t*) const override { return false; }
  bool ReserveSize(size_t) override { return true; }
  bool Rewind() override { return false; }

 private:
  std::deque<Step> steps_;
};

// A sink that takes at most |room| bytes, then blocks until given more room;
// it records every write call's length.
class ThrottledSink : public StreamInterface {
 public:
  explicit ThrottledSink(size_t room) : room_(room) {}
  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void*, size_t, size_t*, int*) override { return SR_ERROR; }
  StreamResult Write(const void* data, size_t len, size_t* written, int*) override {
    calls.push_back(len);
    if (len > 0 && room_ == 0) return SR_BLOCK;
    size_t n = std::min(len, room_);
    room_ -= n;
    received.append(static_cast<const char*>(data), n);
    if (written) *written = n;
    return SR_SUCCESS;
  }
  void Close() override {}
  bool GetSize(size_t*) const override { return false; }
  bool ReserveSize(size_t) override { return true; }
  bool Rewind() override { return false; }
  void Grant(size_t room) { room_ += room; }

  std::string received;
  std::vector<size_t> calls;

 private:
  size_t room_;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

TEST(StreamTest, ReadLine) {
  struct Case {
    const char* name;
    std::deque<ScriptedSource::Step> steps;
    StreamResult expected;
    std::string line;
  };
  const Case kCases[] = {
      {"keeps the carriage return", {{SR_SUCCESS, "abc\r\ndef"}}, SR_SUCCESS, "abc\r"},
      {"last line without line feed", {{SR_SUCCESS, "xyz"}}, SR_SUCCESS, "xyz"},
      {"empty stream", {}, SR_EOS, ""},
      {"error after a partial line", {{SR_SUCCESS, "par"}, {SR_ERROR, ""}}, SR_ERROR, "par"},
      {"block after a partial line", {{SR_SUCCESS, "par"}, {SR_BLOCK, ""}}, SR_BLOCK, "par"},
      {"error before any byte", {{SR_ERROR, ""}}, SR_ERROR, ""},
      {"success without a byte is no byte", {{SR_SUCCESS, "ab"}, {SR_SUCCESS, ""}}, SR_BLOCK,
       "ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.steps);
    std::string line;
    EXPECT_EQ(c.expected, ReadLine(&source, &line));
    EXPECT_EQ(c.line, line);
  }
}

TEST(StreamTest, ReadLineLeavesTheRestAndResumesAfterABlock) {
  ScriptedSource source({{SR_SUCCESS, "ab"}, {SR_BLOCK, ""}, {SR_SUCCESS, "c\nxyz"}});
  std::string line;
  EXPECT_EQ(SR_BLOCK, ReadLine(&source, &line));
  EXPECT_EQ(SR_SUCCESS, ReadLine(&source, &line));
  EXPECT_EQ("abc", line);
  line.clear();
  EXPECT_EQ(SR_SUCCESS, ReadLine(&source, &line));
  EXPECT_EQ("xyz", line);
  line.clear();
  EXPECT_EQ(SR_EOS, ReadLine(&source, &line));
}

TEST(StreamTest, ReadAllAndWriteAll) {
  ScriptedSource source({{SR_SUCCESS, "hel"}, {SR_SUCCESS, "lo"}, {SR_SUCCESS, "!"}});
  char buffer[5];
  size_t read = 0;
  EXPECT_EQ(SR_SUCCESS, ReadAll(&source, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(5u, read);
  EXPECT_EQ("hello", std::string(buffer, 5));

  ThrottledSink sink(3);
  size_t written = 0;
  EXPECT_EQ(SR_BLOCK, WriteAll(&sink, "hello", 5, &written, nullptr));
  EXPECT_EQ(3u, written);
}

TEST(StreamTest, FlowCopiesInBufferSizedPasses) {
  struct Case {
    const char* name;
    size_t size;
    std::vector<size_t> writes;
  };
  const Case kCases[] = {
      {"two passes", 100000, {65536, 34464}},
      {"exact buffer ends with a zero-length write", 65536, {65536, 0}},
      {"empty source", 0, {0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string data = Pattern(c.size);
    MemoryStream source(data.data(), data.size());
    ThrottledSink sink(SIZE_MAX);
    std::vector<char> buffer(65536);
    EXPECT_EQ(SR_SUCCESS, Flow(&source, buffer.data(), buffer.size(), &sink));
    EXPECT_EQ(c.writes, sink.calls);
    EXPECT_TRUE(sink.received == data);
  }
}

TEST(StreamTest, FlowWithNullStreams) {
  MemoryStream source("some bytes");
  NullStream null_sink;
  char buffer[4];
  EXPECT_EQ(SR_SUCCESS, Flow(&source, buffer, sizeof(buffer), &null_sink));
  NullStream null_source;
  MemoryStream sink;
  EXPECT_EQ(SR_ERROR, Flow(&null_source, buffer, sizeof(buffer), &sink));
}

TEST(StreamTest, FlowLosesNothingWhenTheSinkBlocks) {
  std::string data = Pattern(10000);
  MemoryStream source(data.data(), data.size());
  ThrottledSink sink(700);
  char buffer[1024];
  size_t pending = 0;
  int rounds = 0;
  StreamResult result;
  while ((result = Flow(&source, buffer, sizeof(buffer), &sink, &pending)) == SR_BLOCK) {
    ASSERT_LT(++rounds, 1000);
    sink.Grant(333);  // The sink drained a little; its write event would arrive now.
  }
  EXPECT_EQ(SR_SUCCESS, result);
  EXPECT_EQ(0u, pending);
  EXPECT_GT(rounds, 10);
  EXPECT_TRUE(sink.received == data);
}

TEST(StreamTest, FlowWritesWhatWasReadBeforeTheSourceBlocksOrFails) {
  struct Case {
    const char* name;
    std::deque<ScriptedSource::Step> stop;
    StreamResult result;
  };
  const Case kCases[] = {
      {"block", {{SR_BLOCK, ""}}, SR_BLOCK},
      {"error", {{SR_ERROR, ""}}, SR_ERROR},
      // A source that claims success without a byte has nothing now; going
      // round again on such a source would never end.
      {"success without a byte", {{SR_SUCCESS, ""}, {SR_SUCCESS, ""}}, SR_BLOCK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::deque<ScriptedSource::Step> script = c.stop;
    script.push_front({SR_SUCCESS, "first"});
    script.push_back({SR_SUCCESS, "second"});
    ScriptedSource source(script);
    MemoryStream sink;
    char buffer[64];
    size_t pending = 0;
    EXPECT_EQ(c.result, Flow(&source, buffer, sizeof(buffer), &sink, &pending));
    EXPECT_EQ(0u, pending);
    EXPECT_EQ(SR_SUCCESS, Flow(&source, buffer, sizeof(buffer), &sink, &pending));
    size_t size = 0;
    sink.GetSize(&size);
    EXPECT_EQ("firstsecond", std::string(sink.GetBuffer(), size));
  }
}

TEST(StreamTest, FlowWithoutRoomToKeepPendingBytesFailsInsteadOfDropping) {
  StreamLogCapture capture;
  MemoryStream source("0123456789");
  ThrottledSink sink(4);
  char buffer[16];
  EXPECT_EQ(SR_ERROR, Flow(&source, buffer, sizeof(buffer), &sink));
  EXPECT_TRUE(capture.HasLine("Flow: the sink blocked with 6 bytes that cannot be kept"));
}

TEST(StreamTest, MemoryStreamGrowth) {
  MemoryStream stream;
  std::string bytes(1000, 'x');
  size_t written = 0;
  EXPECT_EQ(SR_SUCCESS, stream.Write(bytes.data(), 10, &written, nullptr));
  EXPECT_EQ(256u, stream.GetCapacity());
  EXPECT_EQ(SR_SUCCESS, stream.Write(bytes.data(), 300, &written, nullptr));
  EXPECT_EQ(512u, stream.GetCapacity());
  EXPECT_EQ(SR_SUCCESS, stream.Write(bytes.data(), 690, &written, nullptr));
  EXPECT_EQ(1024u, stream.GetCapacity());
  EXPECT_EQ(690u, written);

  // One position serves both directions.
  char ch;
  int error = 0;
  EXPECT_EQ(SR_EOS, stream.Read(&ch, 1, nullptr, &error));
  EXPECT_EQ(-1, error);
  EXPECT_TRUE(stream.SetPosition(1000));
  EXPECT_FALSE(stream.SetPosition(1001));
  EXPECT_TRUE(stream.Rewind());
  EXPECT_EQ(SR_SUCCESS, stream.Read(&ch, 1, nullptr, nullptr));
  EXPECT_TRUE(stream.ReserveSize(10));
  EXPECT_EQ(1024u, stream.GetCapacity());
  EXPECT_TRUE(stream.ReserveSize(5000));
  EXPECT_EQ(5000u, stream.GetCapacity());
  size_t size = 0;
  EXPECT_TRUE(stream.GetSize(&size));
  EXPECT_EQ(1000u, size);
}

TEST(StreamTest, StringStream) {
  const std::string constant = "abc";
  StringStream read_only(constant);
  int error = 0;
  EXPECT_EQ(SR_ERROR, read_only.Write("x", 1, nullptr, &error));
  EXPECT_EQ(-1, error);
  EXPECT_FALSE(read_only.ReserveSize(10));
  char buffer[8];
  EXPECT_EQ(SR_EOS, read_only.Read(buffer, 0, nullptr, nullptr));
  size_t read = 0;
  EXPECT_EQ(SR_SUCCESS, read_only.Read(buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(3u, read);

  std::string text = "12";
  StringStream writable(text);
  EXPECT_EQ(SR_SUCCESS, writable.Write("34", 2, nullptr, nullptr));
  EXPECT_EQ("1234", text);
  EXPECT_EQ(SR_SUCCESS, writable.Read(buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ("1234", std::string(buffer, read));

  StreamLogCapture capture;
  EXPECT_FALSE(writable.GetSize(nullptr));
  EXPECT_TRUE(capture.HasLine("ASSERTION FAILED!: (size != NULL)"));
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tovo-stream-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
  }
  std::string dir_;
};

TEST_F(FileStreamTest, ReadWriteAndEnd) {
  std::string path = dir_ + "/a.txt";
  FileStream stream;
  EXPECT_EQ(SS_CLOSED, stream.GetState());
  char ch;
  EXPECT_EQ(SR_EOS, stream.Read(&ch, 1, nullptr, nullptr));
  EXPECT_FALSE(stream.Open(dir_ + "/missing/a.txt", "rb"));
  ASSERT_TRUE(stream.Open(path, "w+b"));
  EXPECT_EQ(SS_OPEN, stream.GetState());
  size_t count = 99;
  EXPECT_EQ(SR_SUCCESS, stream.Write("hello", 0, &count, nullptr));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(SR_SUCCESS, stream.Write("hello", 5, &count, nullptr));
  EXPECT_EQ(0, stream.Flush());
  size_t size = 0;
  EXPECT_TRUE(stream.GetSize(&size));
  EXPECT_EQ(5u, size);
  EXPECT_TRUE(stream.Rewind());
  char buffer[16];
  EXPECT_EQ(SR_SUCCESS, stream.Read(buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ("hello", std::string(buffer, count));
  EXPECT_EQ(SR_EOS, stream.Read(buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(SR_SUCCESS, stream.Read(buffer, 0, &count, nullptr));
  size_t position = 0;
  EXPECT_TRUE(stream.GetPosition(&position));
  EXPECT_EQ(5u, position);
  stream.Close();
  EXPECT_EQ(SS_CLOSED, stream.GetState());
  EXPECT_EQ(SR_EOS, stream.Write("x", 1, nullptr, nullptr));

  StreamLogCapture capture;
  EXPECT_EQ(0, stream.Flush());
  EXPECT_TRUE(capture.HasLine("ASSERTION FAILED!: (false)"));
}

TEST_F(FileStreamTest, ReadErrorCarriesErrno) {
  FileStream stream;
  ASSERT_TRUE(stream.Open(dir_ + "/w.txt", "wb"));  // Opened for writing only.
  char ch;
  int error = 0;
  EXPECT_EQ(SR_ERROR, stream.Read(&ch, 1, nullptr, &error));
  EXPECT_EQ(EBADF, error);
}

TEST_F(FileStreamTest, LargeFileReportsItsFullSize) {
  std::string path = dir_ + "/big";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  const off_t kFiveGiB = 5LL << 30;
  ASSERT_EQ(0, ftruncate(fd, kFiveGiB));  // Sparse: no disk space needed.
  close(fd);
  size_t size = 0;
  EXPECT_TRUE(FileStream::GetFileSize(path, &size));
  EXPECT_EQ(static_cast<size_t>(kFiveGiB), size);
  FileStream stream;
  ASSERT_TRUE(stream.Open(path, "rb"));
  EXPECT_TRUE(stream.GetSize(&size));
  EXPECT_EQ(static_cast<size_t>(kFiveGiB), size);
  EXPECT_TRUE(stream.SetPosition(static_cast<size_t>(kFiveGiB) - 1));
  size_t position = 0;
  EXPECT_TRUE(stream.GetPosition(&position));
  EXPECT_EQ(static_cast<size_t>(kFiveGiB) - 1, position);
}

// A stream that emits events on demand, as a socket stream does.
class EventSource : public MemoryStream {
 public:
  void Fire(int events, int err) { SignalEvent.emit(this, events, err); }
};

class EventRecorder : public sigs::has_slots<> {
 public:
  void OnEvent(StreamInterface* stream, int events, int err) {
    streams.push_back(stream);
    this->events.push_back(events);
    errors.push_back(err);
  }
  std::vector<StreamInterface*> streams;
  std::vector<int> events, errors;
};

TEST(StreamAdapterTest, ForwardsAndReemitsEvents) {
  EventSource* inner = new EventSource;
  StreamAdapterInterface adapter(inner);
  EventRecorder recorder;
  adapter.SignalEvent.connect(&recorder, &EventRecorder::OnEvent);
  inner->Fire(SE_READ, 0);
  ASSERT_EQ(1u, recorder.events.size());
  EXPECT_EQ(&adapter, recorder.streams[0]);
  EXPECT_EQ(SE_READ, recorder.events[0]);
  EXPECT_EQ(SR_SUCCESS, adapter.Write("ab", 2, nullptr, nullptr));
  size_t size = 0;
  EXPECT_TRUE(adapter.GetSize(&size));
  EXPECT_EQ(2u, size);

  // A replaced stream is deleted and no longer heard.
  EventSource* second = new EventSource;
  adapter.Attach(second);
  second->Fire(SE_WRITE, 0);
  ASSERT_EQ(2u, recorder.events.size());
  EXPECT_EQ(SE_WRITE, recorder.events[1]);
}

TEST(StreamAdapterTest, TapThatFailsDoesNotStopTheMainStream) {
  const std::string data = "payload";
  StringStream* tap = new StringStream(data);  // Read-only: every write fails.
  StreamTap stream(new MemoryStream(data.data(), data.size()), tap);
  char buffer[4];
  size_t read = 0;
  std::string got;
  while (stream.Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS) got.append(buffer, read);
  EXPECT_EQ(data, got);
  int error = 0;
  EXPECT_EQ(SR_ERROR, stream.GetTapResult(&error));
  EXPECT_EQ(-1, error);
}

TEST(StreamAdapterTest, TapCopiesBothDirections) {
  MemoryStream* tap = new MemoryStream;
  StreamTap stream(new MemoryStream, tap);
  EXPECT_EQ(SR_SUCCESS, stream.Write("abc", 3, nullptr, nullptr));
  EXPECT_TRUE(stream.Rewind());
  char buffer[3];
  EXPECT_EQ(SR_SUCCESS, stream.Read(buffer, 2, nullptr, nullptr));
  StreamInterface* detached = stream.DetachTap();
  ASSERT_EQ(tap, detached);
  size_t size = 0;
  tap->GetSize(&size);
  EXPECT_EQ("abcab", std::string(tap->GetBuffer(), size));
  EXPECT_EQ(SR_SUCCESS, stream.GetTapResult(nullptr));
  delete detached;
}

TEST(StreamAdapterTest, LoggingAdapterLogsOpenCloseAndTraffic) {
  StreamLogCapture capture;
  EventSource* inner = new EventSource;
  LoggingAdapter adapter(inner, LS_INFO, "pool");
  EventRecorder recorder;
  adapter.SignalEvent.connect(&recorder, &EventRecorder::OnEvent);
  inner->Fire(SE_OPEN | SE_READ | SE_WRITE, 0);
  inner->Fire(SE_CLOSE, 10054);
  EXPECT_TRUE(capture.HasLine("[pool] Open"));
  EXPECT_TRUE(capture.HasLine("[pool] Closed with error: 10054"));
  EXPECT_EQ(2u, recorder.events.size());
  EXPECT_EQ(SR_SUCCESS, adapter.Write("GET /\r\n", 7, nullptr, nullptr));
  EXPECT_TRUE(capture.HasLine("[pool] >> GET /"));
  adapter.Close();
  EXPECT_TRUE(capture.HasLine("[pool] Closed locally"));
}

}  // namespace
}  // namespace netbase
