// The remembered password of the sign-in page, kept in the desktop keyring
// (the Secret Service on the session bus, through QtKeychain), never in the
// settings file. Without a reachable keyring nothing is remembered and the
// sign-in page disables its two "remember" choices.
//
// UI thread only. Each call runs one keyring job and waits for it in a
// local event loop, at most the given time; a job that does not finish in
// time counts as failed.
#ifndef DESKTOP_APP_PASSWORDSTORE_H_
#define DESKTOP_APP_PASSWORDSTORE_H_

#include <QString>

class PasswordStore {
 public:
  // The keyring's service name of the program's entries.
  static const char kService[];

  // True when the session bus offers the Secret Service (running or
  // activatable).
  static bool available();
  // The password stored for |user|; false (and |password| emptied) when
  // there is none, or no keyring.
  static bool read(const QString& user, QString* password, int timeoutMs = 5000);
  // Stores |password| for |user|, replacing what was there.
  static bool write(const QString& user, const QString& password, int timeoutMs = 5000);
  // Forgets the password of |user|; true also when there was none.
  static bool remove(const QString& user, int timeoutMs = 5000);
};

#endif  // DESKTOP_APP_PASSWORDSTORE_H_
