/*
 * Carries SIGTERM and SIGINT from a signal handler into the Qt event loop through a pipe. The
 * constructor publishes the write end in g_writeEnd, installs the handlers and watches the read
 * end; the handler writes one byte, which readPipe turns into terminationRequested. notifier_ is
 * set last, so a non-null value marks a complete set-up for isActive and the destructor.
 */
#include "Desktop/app/terminationsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QSocketNotifier>

#include "logger/logmessage.h"

namespace {

#define TERMLOG(level) MOX_LOG("TovoApp", level)

// The write end for the handler; -1 while no instance is set up.
std::atomic<int> g_writeEnd{-1};

extern "C" void onTerminationSignal(int signalNumber) {
  // write may change errno under the code that the signal interrupted, so it is put back on the
  // way out.
  const int saved = errno;
  const int fd = g_writeEnd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request; nothing more is needed.
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // O_NONBLOCK keeps the handler from hanging on a full pipe.
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    TERMLOG(mox::logger::LEVEL_ERROR) << "Termination signals: no pipe (errno " << errno
                                      << "); SIGTERM ends the program at once";
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  // Published before the handlers go in, so that a signal arriving at once finds the pipe.
  g_writeEnd.store(pipe_[1]);
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  if (sigaction(SIGTERM, &action, &previousTerm_) != 0 ||
      sigaction(SIGINT, &action, &previousInt_) != 0) {
    TERMLOG(mox::logger::LEVEL_ERROR) << "Termination signals: no handler (errno " << errno << ")";
    sigaction(SIGTERM, &previousTerm_, nullptr);
    g_writeEnd.store(-1);
    close(pipe_[0]);
    close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  // The dispositions go back before the pipe closes, so that a late signal does not write to a
  // closed descriptor.
  sigaction(SIGTERM, &previousTerm_, nullptr);
  sigaction(SIGINT, &previousInt_, nullptr);
  g_writeEnd.store(-1);
  delete notifier_;
  close(pipe_[0]);
  close(pipe_[1]);
}

void TerminationSignals::readPipe() {
  unsigned char bytes[16];
  const ssize_t got = read(pipe_[0], bytes, sizeof(bytes));
  if (got <= 0) return;
  // One request is enough, however many signals came.
  const int signalNumber = bytes[got - 1];
  TERMLOG(mox::logger::LEVEL_INFO) << "TovoApp ending on signal " << signalNumber;
  Q_EMIT terminationRequested(signalNumber);
}
