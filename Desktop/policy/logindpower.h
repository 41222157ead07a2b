// What stands in for the Windows power broadcasts and execution states on
// Linux: systemd-logind and the desktop's screen saver, over D-Bus (QtDBus).
// The one place of the desktop policy that touches D-Bus.
//
//  - logind's PrepareForSleep(true) and (false) on the system bus become the
//    suspend and resume signals of SystemPowerSignals;
//  - a "delay" inhibitor of "sleep" is held while the user is signed in, so
//    that the sign-out that a suspend starts can reach the server before
//    the computer sleeps; it is released once signed out, or at the latest
//    a set time after the suspend began;
//  - during a call, a "block" inhibitor of "sleep:idle" and the screen
//    saver's Inhibit cookie keep the computer and the display awake.
//
// A QObject of the thread that made it (the user-interface thread, whose Qt
// event loop runs it). Every public operation may be called from any
// thread: it is carried out on that thread, and no D-Bus call blocks it.
// Without logind or without a screen saver one line is logged and nothing
// else changes.
#ifndef DESKTOP_POLICY_LOGINDPOWER_H_
#define DESKTOP_POLICY_LOGINDPOWER_H_

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class LogindPower : public QObject {
  Q_OBJECT

 public:
  // |prepareForSleep| is called on this object's thread with logind's
  // PrepareForSleep argument: true before a suspend, false after it.
  explicit LogindPower(std::function<void(bool)> prepareForSleep, QObject* parent = nullptr);
  // Releases whatever is still held.
  ~LogindPower() override;

  // Listens to logind's PrepareForSleep. False when the system bus cannot
  // be reached (logged once).
  bool Start();

  // The delay inhibitor of a signed-in user.
  void HoldDelayInhibitor();
  void ReleaseDelayInhibitor();
  // Releases it after |ms| unless released before.
  void ReleaseDelayInhibitorWithin(int ms);

  // The keep-awake pair of a call.
  void KeepAwake();
  void AllowSleep();

  // Everything held goes now; the caller's thread must be this object's.
  void ReleaseAll();

  // Whether the inhibitors and the cookie are held now (this object's
  // thread).
  bool HoldsDelayInhibitor() const { return delay_fd_ >= 0; }
  bool HoldsKeepAwake() const { return awake_fd_ >= 0 || cookie_held_; }

 private Q_SLOTS:
  void PrepareForSleep(bool start);

 private:
  enum Kind { kDelay, kAwake };
  void RequestInhibitor(Kind kind);
  void CloseInhibitor(Kind kind);
  void RequestScreenSaverCookie();
  void ReturnScreenSaverCookie();
  static void SendUnInhibit(uint32_t cookie);
  // Each logs its one line once.
  void LogUnreachable(Kind kind, const QString& error);
  void LogNoScreenSaver(const QString& error);

  // Wanted states, set by the public operations on this object's thread; a
  // reply that arrives after its state was withdrawn is returned at once.
  std::function<void(bool)> prepare_for_sleep_;
  bool want_delay_ = false;
  bool want_awake_ = false;
  // The inhibitor descriptors (-1 for none) and the screen-saver cookie.
  int delay_fd_ = -1;
  int awake_fd_ = -1;
  bool delay_pending_ = false;
  bool awake_pending_ = false;
  bool cookie_pending_ = false;
  bool cookie_held_ = false;
  uint32_t cookie_ = 0;
  bool logged_logind_ = false;
  bool logged_screensaver_ = false;
  QTimer delay_timer_;  // ReleaseDelayInhibitorWithin.
};

#endif  // DESKTOP_POLICY_LOGINDPOWER_H_
