// The program's one mixer change thread: it waits on every watched mixer
// at once and reports each watched volume's changes to its listener. Users
// of the mixer layer watch through it and start no watcher of their own.
//
// The thread only forwards: a listener is called on it with the new level
// and must return quickly (log, call a notification). A burst of changes
// (a slider dragged) is reported as its first change at once and then,
// for each 50 ms window after a report, at most one report of the last
// level seen in it.
//
// Watch and Unwatch may be called from any thread; the thread starts with
// the first watch and stops when the object is destroyed.
#ifndef MEDIACORE_MIXERCHANGETHREAD_H_
#define MEDIACORE_MIXERCHANGETHREAD_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mediacore/audiomixer.h"

// Told of one watched volume's changes, on the change thread.
class MixerVolumeListener {
 public:
  virtual ~MixerVolumeListener() = default;
  // |scalar| as AudioMixer::GetVolumeScalar gives it.
  virtual void VolumeChanged(AudioDirection direction, float scalar) = 0;
};

// The reports of one watched volume: the first change of a burst at once,
// the rest of the burst as one report of its last level when the window
// after the last report closes. Single-threaded; times are given.
class ChangeCoalescer {
 public:
  typedef std::chrono::steady_clock Clock;
  static constexpr std::chrono::milliseconds kWindow{50};

  // A change to |level| at |now|: true when it is to be reported at once.
  bool Change(Clock::time_point now, float level);
  // True, with |*level| set, when a held report is due at |now|.
  bool Due(Clock::time_point now, float* level);
  // When a held report falls due; max() when none is held.
  Clock::time_point deadline() const;

 private:
  bool window_open_ = false;
  Clock::time_point window_end_{};
  bool held_ = false;
  float held_level_ = 0;
};

class MixerChangeThread {
 public:
  // The most volumes watched at once; Watch refuses more.
  static constexpr size_t kMaxWatches = 32;

  MixerChangeThread();
  ~MixerChangeThread();
  MixerChangeThread(const MixerChangeThread&) = delete;
  MixerChangeThread& operator=(const MixerChangeThread&) = delete;

  // The program's instance; never destroyed.
  static MixerChangeThread& Shared();

  // Watches |mixer|'s main volume of |direction| (MainVolumeElement) and
  // tells |listener| (not owned; valid until Unwatch returns) of its
  // changes. Returns the watch's id, or 0 (logged) when the mixer has no
  // such volume or kMaxWatches are in use. A non-empty |element| is
  // watched instead of the main volume.
  int Watch(const std::shared_ptr<AudioMixer>& mixer, AudioDirection direction,
            MixerVolumeListener* listener, const std::string& element = {});
  // Ends watch |id|. On return no report to its listener is running (unless
  // called from that listener) and none will start.
  void Unwatch(int id);

 private:
  struct Watched {
    int id;
    std::shared_ptr<AudioMixer> mixer;
    AudioDirection direction;
    std::string element;
    MixerVolumeListener* listener;  // Not owned.
    float level;                    // The last level read.
    ChangeCoalescer coalescer;
  };

  void Run();
  void Wake();
  // Reads the volumes of |mixer|'s watches and reports what is due.
  void Check(AudioMixer* mixer, ChangeCoalescer::Clock::time_point now);
  void Deliver(int id, AudioDirection direction, float level);

  std::mutex mutex_;  // Guards watches_, next_id_, stopping_, thread_.
  std::vector<Watched> watches_;
  int next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;
  int wake_fd_ = -1;               // An eventfd that ends the thread's wait.
  std::mutex delivery_mutex_;      // Held while a listener is called.
  std::thread::id thread_id_;      // The change thread's, once running.
};

#endif  // MEDIACORE_MIXERCHANGETHREAD_H_
