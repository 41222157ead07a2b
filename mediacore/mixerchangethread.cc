/*
 * Watches mixer volumes on one thread and reports changes to listeners, thinned out by a
 * ChangeCoalescer per watch. Run polls the mixers' descriptors together with an eventfd that Wake
 * signals whenever the watch list changes; Check compares levels after a mixer event, and Deliver
 * makes the call. mutex_ guards the watch list, and delivery_mutex_ is held during a listener
 * call. Where both are needed, delivery_mutex_ is taken first, and mutex_ is not held while a
 * listener runs.
 */
#include "mediacore/mixerchangethread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mediacore/mediacorelog.h"
#include "mediacore/threadname.h"

#define MIXERLOG(level) MEDIACORE_LOG("MixerChangeThread", (level))

constexpr std::chrono::milliseconds ChangeCoalescer::kWindow;

// True means report this level now. The first change of a burst passes at once; later ones inside
// the window overwrite each other in held_level_, so only the newest is left for Due.
bool ChangeCoalescer::Change(Clock::time_point now, float level) {
  if (!window_open_ || now >= window_end_) {
    // A new burst: what an unreported window held is superseded by this.
    window_open_ = true;
    window_end_ = now + kWindow;
    // Without this, Due would later report the older held level after the newer one has gone out.
    held_ = false;
    return true;
  }
  held_ = true;
  held_level_ = level;
  return false;
}

bool ChangeCoalescer::Due(Clock::time_point now, float* level) {
  if (!held_ || now < window_end_) return false;
  held_ = false;
  *level = held_level_;
  // Opens another window after a held report, so a volume in constant motion is reported about
  // once per window, not at each step.
  window_end_ = now + kWindow;
  return true;
}

// The maximum stands for nothing held, which Run turns into a poll without a time limit.
ChangeCoalescer::Clock::time_point ChangeCoalescer::deadline() const {
  return held_ ? window_end_ : Clock::time_point::max();
}

// Non-blocking, so that neither Wake nor the read in Run can stall. Several signals before a read
// add up to one wake-up.
MixerChangeThread::MixerChangeThread() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MixerChangeThread::~MixerChangeThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Taken out under the lock but joined outside it, because Run needs mutex_ to see stopping_
    // and leave.
    thread.swap(thread_);
  }
  Wake();
  if (thread.joinable()) thread.join();
  // Closed only after the join, since Run polls this descriptor until it returns.
  if (wake_fd_ >= 0) close(wake_fd_);
}

MixerChangeThread& MixerChangeThread::Shared() {
  // Reachable for the whole run: its thread waits until the process ends.
  static MixerChangeThread* shared = new MixerChangeThread;
  return *shared;
}

int MixerChangeThread::Watch(const std::shared_ptr<AudioMixer>& mixer, AudioDirection direction,
                             MixerVolumeListener* listener, const std::string& chosen) {
  if (!mixer || !listener) return 0;
  const std::string element = chosen.empty() ? MainVolumeElement(mixer.get(), direction) : chosen;
  // The level at the start is the baseline: Check reports only what differs from it, so a new
  // watch causes no call by itself.
  float level = 0;
  if (element.empty() || !mixer->GetVolumeScalar(element, direction, &level)) {
    MIXERLOG(3) << "The mixer of " << mixer->card() << " has no "
                << (direction == AudioDirection::kCapture ? "capture" : "playback")
                << " volume to watch";
    return 0;
  }
  int id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return 0;
    if (watches_.size() >= kMaxWatches) {
      MIXERLOG(4) << "Refusing a mixer watch: " << kMaxWatches << " are in use";
      return 0;
    }
    id = next_id_++;
    watches_.push_back({id, mixer, direction, element, listener, level, ChangeCoalescer()});
    // The thread is made with the first accepted watch; holding mutex_ here keeps two callers from
    // each starting one.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  // Makes Run leave its poll and rebuild the descriptor list, this time with the new mixer in it.
  Wake();
  return id;
}

// Once this returns on another thread, the listener gets no more calls and may be destroyed. The
// caller must not hold a lock that VolumeChanged also takes, or the two wait for each other.
void MixerChangeThread::Unwatch(int id) {
  bool on_thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                  [id](const Watched& w) { return w.id == id; }),
                   watches_.end());
    on_thread = std::this_thread::get_id() == thread_id_;
  }
  // A report that found the listener before it was removed ends first.
  if (!on_thread) {
    // Taken only to wait for a call in progress. On the mixer thread itself, inside VolumeChanged,
    // Deliver already holds this mutex, and locking it again would deadlock.
    std::lock_guard<std::mutex> delivery(delivery_mutex_);
  }
  Wake();
}

void MixerChangeThread::Wake() {
  const uint64_t one = 1;
  // EAGAIN means the counter is full, so the descriptor is readable already and the thread will
  // wake anyway.
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof(one)) < 0 && errno != EAGAIN) {
    MIXERLOG(4) << "Cannot wake the mixer change thread: errno " << errno;
  }
}

void MixerChangeThread::Run() {
  SetCurrentThreadName("Mixer changes", CurrentSystemThreadId());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread_id_ = std::this_thread::get_id();
  }
  typedef ChangeCoalescer::Clock Clock;
  // Holds a reference so the mixer outlives an Unwatch made during the poll, and an index because
  // fds may move in memory as it grows.
  struct Group {
    std::shared_ptr<AudioMixer> mixer;
    size_t first;
    int count;
  };
  std::vector<pollfd> fds;
  std::vector<Group> groups;
  for (;;) {
    Clock::time_point deadline = Clock::time_point::max();
    // Slot 0 is the wake descriptor; the mixers' descriptors follow from slot 1.
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    groups.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      for (Watched& w : watches_) {
        deadline = std::min(deadline, w.coalescer.deadline());
        // Watches on the same mixer share one group, so its descriptors are polled and serviced
        // once per round.
        if (std::any_of(groups.begin(), groups.end(),
                        [&](const Group& g) { return g.mixer == w.mixer; }))
          continue;
        const size_t first = fds.size();
        // Grows by the maximum, lets the mixer fill in its part, then trims: a first mixer with 2
        // descriptors leaves the size at 3. A negative count is treated as none.
        fds.resize(first + AudioMixer::kMaxPollDescriptors);
        const int count = w.mixer->PollDescriptors(&fds[first], AudioMixer::kMaxPollDescriptors);
        fds.resize(first + std::max(count, 0));
        groups.push_back({w.mixer, first, std::max(count, 0)});
      }
    }
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up: with 0.4 ms left, truncation would give a timeout of 0 and the loop would spin
      // until the window closes.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      MIXERLOG(4) << "Waiting on the mixers failed: errno " << errno;
      return;
    }
    if (fds[0].revents & POLLIN) {
      // Reading resets the counter; otherwise the next poll would return at once.
      uint64_t count;
      (void)!read(wake_fd_, &count, sizeof(count));
    }
    const Clock::time_point now = Clock::now();
    for (const Group& g : groups) {
      if (!std::any_of(fds.begin() + g.first, fds.begin() + g.first + g.count,
                       [](const pollfd& p) { return p.revents != 0; }))
        continue;
      const int result = g.mixer->Service(&fds[g.first], g.count);
      if (result < 0) {
        MIXERLOG(3) << "The mixer of " << g.mixer->card() << " stopped reporting (error "
                    << result << "); its volumes are no longer watched";
        std::lock_guard<std::mutex> lock(mutex_);
        // Drops every watch on this mixer, so the next round no longer polls its descriptors.
        watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                      [&](const Watched& w) { return w.mixer == g.mixer; }),
                       watches_.end());
        continue;
      }
      Check(g.mixer.get(), now);
    }
    // Held reports whose window has closed.
    std::vector<std::pair<int, std::pair<AudioDirection, float>>> due;
    {
      // Collected under the lock and delivered after it, because Deliver locks mutex_ itself.
      // Check does the same.
      std::lock_guard<std::mutex> lock(mutex_);
      for (Watched& w : watches_) {
        float level;
        if (w.coalescer.Due(now, &level)) due.push_back({w.id, {w.direction, level}});
      }
    }
    for (const auto& d : due) Deliver(d.first, d.second.first, d.second.second);
  }
}

void MixerChangeThread::Check(AudioMixer* mixer, ChangeCoalescer::Clock::time_point now) {
  std::vector<std::pair<int, std::pair<AudioDirection, float>>> now_due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Watched& w : watches_) {
      float level;
      if (w.mixer.get() != mixer || !mixer->GetVolumeScalar(w.element, w.direction, &level) ||
          level == w.level)
        continue;
      // Stored even when the coalescer holds the report back, so the next comparison is with the
      // latest level and not with the last one reported.
      w.level = level;
      if (w.coalescer.Change(now, level)) now_due.push_back({w.id, {w.direction, level}});
    }
  }
  for (const auto& d : now_due) Deliver(d.first, d.second.first, d.second.second);
}

void MixerChangeThread::Deliver(int id, AudioDirection direction, float level) {
  std::lock_guard<std::mutex> delivery(delivery_mutex_);
  MixerVolumeListener* listener = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up again by id, since the watch may have been removed after its report was collected;
    // the report is then discarded.
    for (const Watched& w : watches_) {
      if (w.id == id) listener = w.listener;
    }
  }
  if (listener) listener->VolumeChanged(direction, level);
}
