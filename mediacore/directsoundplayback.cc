/*
 * Keeps a PCM playback device fed from a thread of its own. Start primes the device with silence
 * through Restart and launches ProcessorThreadProc, which sleeps in wait_ and hands its wake-ups
 * to PlaybackPass; that tops up the queue through WriteFrame, from the jitter ring to the device
 * and then to the recording and the echo canceller. Xruns, resumed suspends and stalls go through
 * Restart again. written_bytes_, progress_ms_ and frame_ have no lock, so the control thread may
 * touch them just before the thread starts or after DestroyThreadData has ended it.
 */
#include "mediacore/directsoundplayback.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

#include "mediacore/audiojitter.h"
#include "mediacore/audiopostprocessor.h"
#include "mediacore/echocanceller.h"
#include "mediacore/mediacorelog.h"
#include "mediacore/samplequeue.h"
#include "mediacore/threadname.h"

#define PLAYBACKLOG(level) MEDIACORE_LOG("DirectSoundPlayback", (level))

namespace {

constexpr uint32_t kStopWaitMs = 250;
constexpr int kWaitMs = 1000;
constexpr uint32_t kLookEveryMs = 1000;
constexpr uint32_t kStatisticsMs = 10000;
constexpr off_t kLargestSettingsFile = 1 << 20;
constexpr char kRecordingName[] = "AudioIn.raw";

// The text of the settings file; false when it exists and cannot be read.
bool ReadSettingsFile(const std::string& path, std::string* text, int* error) {
  text->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return errno == ENOENT;  // No settings: every switch off.
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestSettingsFile) {
    close(fd);
    *error = EFBIG;
    return false;
  }
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) > 0 && text->size() < static_cast<size_t>(kLargestSettingsFile)) {
    text->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

CDirectSoundPlayback::CDirectSoundPlayback(AudioDeviceOwner* owner, std::string settingsFile,
                                           std::string recordingFolder)
    : owner_(owner),
      settings_file_(settingsFile.empty() ? CAudioPostProcessor::DefaultSettingsFile() : std::move(settingsFile)),
      recording_folder_(recordingFolder.empty() ? CAudioPostProcessor::DefaultRecordingFolder()
                                                : std::move(recordingFolder)) {
  std::memset(gap_, 0xFF, sizeof(gap_));
}

// The thread has to end inside the body: it uses wait_ and the counters, which are destroyed
// before thread_ is. An exception leaving a destructor would end the program, hence the catches.
CDirectSoundPlayback::~CDirectSoundPlayback() {
  try {
    playing_.store(false, std::memory_order_release);
    DestroyThreadData();
    CloseRecording();
  } catch (const std::exception& e) {
    PLAYBACKLOG(4) << "threw exception: " << e.what();
  } catch (...) {
    PLAYBACKLOG(4) << "threw unknown exception";
  }
}

PcmConfig CDirectSoundPlayback::DeviceConfig() {
  PcmConfig config;
  config.buffer_frames = 4 * PcmConfig::kPeriodFrames;
  config.avail_min = 2 * PcmConfig::kPeriodFrames;
  return config;
}

HRESULT CDirectSoundPlayback::CreatePlaybackDevice(const std::string& deviceId) {
  if (device_) return E_FAIL;
  std::string error;
  own_device_ = OpenPcmDevice(deviceId, AudioDirection::kPlayback, DeviceConfig(), &error);
  if (!own_device_) {
    PLAYBACKLOG(4) << "The playback device \"" << deviceId << "\" could not be opened: " << error;
    return E_FAIL;
  }
  adopted_ = false;
  device_ = own_device_.get();
  return S_OK;
}

HRESULT CDirectSoundPlayback::AdoptPlaybackDevice(PcmDevice* device, EchoCanceller* canceller) {
  if (!device || device_) return E_FAIL;
  device_ = device;
  canceller_ = canceller;
  adopted_ = true;
  return S_OK;
}

// The distance is taken forward round the ring: cursor 320 and writePosition 31680 in 32000 bytes
// give (320 + 32000 - 31680) % 32000 = 640, one block past. Equal positions give 0 and count as
// not passed; more than 1920 is read as a cursor still behind.
bool CDirectSoundPlayback::CursorPassed(uint32_t cursor, uint32_t writePosition, uint32_t length) {
  if (length == 0) return false;
  const uint32_t passed = (cursor % length + length - writePosition % length) % length;
  return passed > 0 && passed <= 3 * kBlockBytes;
}

HRESULT CDirectSoundPlayback::Start() {
  if (!device_) {
    PLAYBACKLOG(4) << "Start without a playback device";
    return E_FAIL;
  }
  if (playing()) return S_FALSE;
  if (data_event_.load() < 0) data_event_.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  // Playback starts three blocks ahead of the device with an empty ring.
  AudioProcessorQueues* incoming = owner_ ? owner_->GetIncomingSampleProcessor() : nullptr;
  if (incoming && incoming->jitter) incoming->jitter->Flush();
  // A device that is not suspended gives S_FALSE, which is no failure, so the usual start goes on
  // to Restart.
  const int rc = FAILED(RestoreLostBuffer()) ? -ESTRPIPE : Restart(false);
  if (rc < 0) {
    PLAYBACKLOG(4) << "The playback device \"" << device_->id() << "\" did not start: error " << rc;
    device_->Drop();
    DestroyThreadData();
    return E_FAIL;
  }
  // DestroyThreadData leaves a stop request behind; uncleared, it would end the new thread's loop
  // at once.
  wait_.Reset();
  progress_ms_ = stats_ms_ = MillisecondTick();
  stats_written_ = 0;
  // Set before the thread exists, because its loop skips the pass while playing() is false; a
  // failed thread start takes it back.
  playing_.store(true, std::memory_order_release);
  if (!thread_.Start(&CDirectSoundPlayback::StaticProcessorThreadProc, this)) {
    playing_.store(false, std::memory_order_release);
    device_->Drop();
    DestroyThreadData();
    PLAYBACKLOG(4) << "The playback thread did not start";
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CDirectSoundPlayback::Stop() {
  playing_.store(false, std::memory_order_release);
  DestroyThreadData();
  CloseRecording();
  const int rc = device_ ? device_->Drop() : 0;
  written_bytes_ = 0;
  return rc < 0 ? E_FAIL : S_OK;
}

HRESULT CDirectSoundPlayback::NotifyDataAvailable() {
  const int event = data_event_.load(std::memory_order_acquire);
  if (event < 0) return E_FAIL;
  const uint64_t one = 1;
  return write(event, &one, sizeof(one)) == sizeof(one) ? S_OK : E_FAIL;
}

// Also runs on Start's failure paths, where no thread is running and the timed wait is skipped. A
// thread that misses the 250 ms is logged and then still waited for, since closing or dropping
// anything under it would pull it from a running pass.
void CDirectSoundPlayback::DestroyThreadData() {
  const bool had_thread = thread_.running();
  wait_.RequestStop();
  if (had_thread && !thread_.StopWithTimeout(kStopWaitMs)) {
    PLAYBACKLOG(4) << " DIRECTSOUNDPLAYBACK Thread: " << thread_.thread_id() << " timed out!";
  }
  thread_.Stop();  // The device is the thread's until it has ended.
  const int event = data_event_.exchange(-1);
  if (event >= 0) close(event);
}

HRESULT CDirectSoundPlayback::RestoreLostBuffer() {
  if (!device_ || !device_->Suspended()) return S_FALSE;
  for (int tries = 0; tries < kRestoreTries; ++tries) {
    const int rc = device_->Resume();
    if (rc == 0) return S_OK;
    // -EAGAIN is ALSA's answer while the system is still waking the device, so that alone is
    // retried, with about 100 ms of sleep in all.
    if (rc != -EAGAIN) {
      PLAYBACKLOG(4) << "The playback device \"" << device_->id() << "\" could not be resumed: error " << rc;
      return E_FAIL;
    }
    PlatformThreadManager::Sleep(10);
  }
  PLAYBACKLOG(4) << "The playback device \"" << device_->id() << "\" was not resumed after " << kRestoreTries
                 << " tries";
  return E_FAIL;
}

// The order matters: Prepare makes the device writable again, the lead is queued while it stands
// still, and Start then begins with 960 frames (1920 bytes) ahead. A failing step skips the rest
// and its error is returned.
int CDirectSoundPlayback::Restart(bool drop) {
  if (drop) device_->Drop();
  int rc = device_->Prepare();
  written_bytes_ = 0;
  if (rc >= 0) rc = WriteSilence(kLeadFrames);
  if (rc >= 0) rc = device_->Start();
  return rc;
}

int CDirectSoundPlayback::WriteSilence(unsigned frames) {
  static const int16_t kSilence[kLeadFrames] = {};
  if (frames > kLeadFrames) frames = kLeadFrames;
  const long n = device_->Write(kSilence, frames);
  if (n < 0) return static_cast<int>(n);
  written_bytes_ += static_cast<uint64_t>(n) * 2;
  // A partly queued lead counts as a failure, though the bytes taken are already in
  // written_bytes_.
  return n == static_cast<long>(frames) ? 0 : -EAGAIN;
}

int CDirectSoundPlayback::StaticProcessorThreadProc(void* self) {
  return static_cast<CDirectSoundPlayback*>(self)->ProcessorThreadProc();
}

int CDirectSoundPlayback::ProcessorThreadProc() {
  const uint32_t id = CurrentSystemThreadId();
  PLAYBACKLOG(1) << "Creating Audio Thread DIRECTSOUNDPLAYBACK ID: " << id;
  SetCurrentThreadName("Playback ProcessorThreadProc", id);
  SetCurrentThreadPriority(ThreadPriority::kHighest);
  AudioProcessorQueues* incoming = nullptr;
  while (thread_.running() && !wait_.stop_requested()) {
    // An unsigned difference read as signed survives the wrap of the tick counter: 5 - 0xFFFFFFFB
    // gives 10 ms.
    const int32_t since = static_cast<int32_t>(MillisecondTick() - progress_ms_);
    // The sleep ends when the stuck limit falls due: 4600 ms without progress gives min(1000, 400)
    // = 400, and from 5000 on the check runs without sleeping.
    const int timeout = since >= static_cast<int32_t>(kStuckMs)
                            ? 0
                            : std::min<int>(kWaitMs, static_cast<int>(kStuckMs) - since);
    const DeviceThreadWait::Result woke = wait_.Wait(device_, timeout);
    // The owner may have no processor yet when the thread starts; it is asked again at later
    // wake-ups, and silence is played until then.
    if (!incoming && owner_) incoming = owner_->GetIncomingSampleProcessor();
    if (woke == DeviceThreadWait::kStop) {
      PLAYBACKLOG(1) << "  DIRECTSOUNDPLAYBACK thread[" << id << "] recvd KILL EVENT";
      continue;
    }
    if (!playing()) continue;
    try {
      PlaybackPass(incoming, woke == DeviceThreadWait::kDevice);
    } catch (const std::exception& e) {
      PLAYBACKLOG(4) << "threw exception: " << e.what();
    } catch (...) {
      PLAYBACKLOG(4) << "threw unknown exception";
    }
  }
  CloseRecording();
  PLAYBACKLOG(1) << "  DIRECTSOUNDPLAYBACK thread[" << id << "] is exiting";
  return 0;
}

void CDirectSoundPlayback::PlaybackPass(AudioProcessorQueues* incoming, bool deviceWoke) {
  const uint32_t now = MillisecondTick();
  CheckRecordFlag(now);
  if (deviceWoke) {
    const long avail = device_->Avail();
    const long delay = avail >= 0 ? device_->Delay() : 0;
    const uint32_t write_position = static_cast<uint32_t>(written_bytes_ % kCursorRing);
    // Where the device is: a negative delay puts it past what was written.
    const uint32_t cursor = static_cast<uint32_t>(
        (written_bytes_ + kCursorRing * 8 - static_cast<uint64_t>(delay * 2) % (kCursorRing * 8)) % kCursorRing);
    if (avail == -ESTRPIPE) {
      // Suspended by the system: given back (or not) like a lost buffer,
      // then started again behind its lead.
      if (SUCCEEDED(RestoreLostBuffer()) && Restart(false) >= 0) progress_ms_ = now;
      return;
    }
    if (avail == -EPIPE || (delay < 0 && CursorPassed(cursor, write_position, kCursorRing))) {
      overruns_.fetch_add(1, std::memory_order_acq_rel);
      PLAYBACKLOG(4) << "~~~~~~~~~~~~~~~~~~~~~ OVRN! [WRITE Csr: " << cursor << "Next Calc POS: " << write_position;
      // After -EPIPE the xrun has already stopped the stream, so Drop is left out. progress_ms_
      // moves only if the restart worked, so a device that stays down keeps ageing towards
      // kStuckMs.
      if (Restart(avail != -EPIPE) >= 0) progress_ms_ = now;
      return;
    }
    // Any other error writes nothing and leaves progress_ms_ alone; if it lasts, the stuck check
    // below restarts the device.
    if (avail >= 0) {
      long queued = static_cast<long>(device_->buffer_frames()) - avail;
      // Fills up to the lead, not the whole buffer: with 640 frames queued, 640 + 320 = 960 allows
      // one more, and 960 + 320 ends the loop. After a late wake-up several frames can go in one
      // pass.
      while (queued + static_cast<long>(kBlockFrames) <= static_cast<long>(kLeadFrames) && WriteFrame(incoming)) {
        queued += kBlockFrames;
        progress_ms_ = now;
      }
    }
  }
  if (static_cast<int32_t>(now - progress_ms_) >= static_cast<int32_t>(kStuckMs)) {
    // The device has taken nothing for 5 s: it starts again, and the ring
    // with it.
    PLAYBACKLOG(2) << "The playback device \"" << device_->id() << "\" took nothing for " << kStuckMs
                   << " ms; it is restarted";
    Restart(true);
    if (incoming && incoming->jitter) incoming->jitter->Flush();
    // Set whether or not the restart worked, so a dead device is tried again after another 5 s and
    // not at every pass.
    progress_ms_ = now;
    restarts_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (static_cast<int32_t>(now - stats_ms_) >= static_cast<int32_t>(kStatisticsMs)) {
    // Counts the blocks the device took, silent ones included, but not the lead from WriteSilence:
    // 500 blocks in 10 s give 160000 samples. The same number fills all three places of the log
    // line.
    const uint64_t written = frames_.load() + silent_.load();
    const uint64_t samples = (written - stats_written_) * kBlockFrames;
    PLAYBACKLOG(1) << "DSPLAY_CUR WRITE " << samples << " PLAY " << samples << " SAMPLES WRITTEN: " << samples;
    stats_written_ = written;
    stats_ms_ = now;
  }
}

bool CDirectSoundPlayback::WriteFrame(AudioProcessorQueues* incoming) {
  const bool have = incoming && incoming->jitter && incoming->jitter->ReadPlaybackFrame(frame_);
  // frame_ may still hold an earlier frame; zeroing it plays silence and gives the canceller the
  // same zeros.
  if (!have) std::memset(frame_, 0, sizeof(frame_));
  const long n = device_->Write(frame_, kBlockFrames);
  // A short or failed write is neither recorded nor passed to the canceller. The false ends the
  // caller's loop without moving progress_ms_, which is how a stall comes to be noticed.
  if (n != static_cast<long>(kBlockFrames)) return false;
  written_bytes_ += kBlockBytes;
  if (have) {
    Record(frame_);
    frames_.fetch_add(1, std::memory_order_acq_rel);
  } else {
    // Gaps show in the recording as 0xFF bytes.
    Record(gap_);
    silent_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Delay is read after Write, so it includes this frame, as FarEnd expects. Silent blocks are
  // passed on too, which keeps the far end's time line unbroken.
  if (canceller_) canceller_->FarEnd(frame_, device_->Delay(), EchoCanceller::NowUs());
  return true;
}

void CDirectSoundPlayback::CheckRecordFlag(uint32_t now) {
  if (looked_ && static_cast<int32_t>(now - looked_ms_) < static_cast<int32_t>(kLookEveryMs)) return;
  looked_ = true;
  looked_ms_ = now;
  std::string text;
  int error = 0;
  // An unreadable file leaves the recording as it is, whereas a missing one reads as empty and
  // switches it off.
  if (!ReadSettingsFile(settings_file_, &text, &error)) {
    PLAYBACKLOG(4) << "RegCreateKeyEx(HKEY_CURRENT_USER, \"Software\\Keldor Technologies\\MoxDesktop\") "
                      "failed! error:"
                   << error;
    return;
  }
  const std::map<std::string, std::string> values = ReadSettingsSection(text, kMoxDesktopSection);
  const auto it = values.find("RecordAudio");
  const bool on = it != values.end() && std::strtoul(it->second.c_str(), nullptr, 0) != 0;
  if (on && !recording()) {
    PLAYBACKLOG(4) << "Attempting to Open AudioIn.bin file";
    int result = EACCES;
    int fd = -1;
    if (MakePrivateFolder(recording_folder_)) {
      const int dir = open(recording_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir >= 0) {
        // An earlier recording is removed and O_EXCL insists on a new file, so the 0600 mode
        // applies to it and nothing is written through an existing file or link. Working from dir
        // keeps both steps in the folder that was opened.
        unlinkat(dir, kRecordingName, 0);
        fd = openat(dir, kRecordingName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        result = fd < 0 ? errno : 0;
        close(dir);
      } else {
        result = errno;
      }
    }
    PLAYBACKLOG(4) << "Opened file (" << recording_folder_ << "/" << kRecordingName
                   << ") for writing.  Result = " << result;
    // After a failed open this stores -1, so recording() stays false and the next look tries
    // again.
    recording_fd_.store(fd, std::memory_order_release);
  } else if (!on && recording()) {
    PLAYBACKLOG(4) << "Closing AudioIn.bin file";
    CloseRecording();
  }
}

void CDirectSoundPlayback::Record(const void* bytes) {
  const int fd = recording_fd_.load(std::memory_order_acquire);
  if (fd < 0) return;
  const char* p = static_cast<const char*>(bytes);
  size_t left = kBlockBytes;
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The thread and Stop both call this; the exchange hands the descriptor to one of them, so it is
// not closed twice.
void CDirectSoundPlayback::CloseRecording() {
  const int fd = recording_fd_.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) close(fd);
}
