// Keeps the screen saver from starting during a video call. The desktop's
// org.freedesktop.ScreenSaver service on the session bus holds it off for as
// long as the cookie of an Inhibit lives; no desktop setting is changed.
// This sits beside the cookie the desktop policy holds for a whole call: the
// incoming video thread holds its own while it runs.
//
// Callable from any thread; the process holds at most one cookie of its own.
#ifndef MEDIACORE_SCREENSAVER_H_
#define MEDIACORE_SCREENSAVER_H_

// True when a screen saver service is on the session bus.
bool ScreenSaverConfigured();

// false: holds the screen saver off (an Inhibit, unless a cookie is held
// already; without the service, one log line). true: lets it run again (an
// UnInhibit of the cookie held, sent without waiting; nothing when none).
void SetScreenSaverActive(bool active);

// The incoming video thread's scope: the screen saver is held off from
// construction and released at destruction, on every way out of the thread.
class ScreenSaverHold {
 public:
  ScreenSaverHold();
  ~ScreenSaverHold();
  ScreenSaverHold(const ScreenSaverHold&) = delete;
  ScreenSaverHold& operator=(const ScreenSaverHold&) = delete;

  bool configured() const { return configured_; }

 private:
  bool configured_;  // Whether a screen saver was there at the start.
};

#endif  // MEDIACORE_SCREENSAVER_H_
