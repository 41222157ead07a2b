// The bounds of the threaded probes' runs: what a server may send and how
// long each step may take.
#ifndef DESKTOP_DIAG_PROBELIMITS_H_
#define DESKTOP_DIAG_PROBELIMITS_H_

namespace probelimits {

// Connecting to the target (the system's own time-out is minutes).
constexpr int kConnectMs = 10000;
// The pause that lets a TCP server send its whole first answer.
constexpr int kSettleMs = 3000;
// The wait for that answer after the pause.
constexpr int kAnswerMs = 10000;
// The whole HTTPS exchange after connecting: handshake, pause and answer.
constexpr int kHttpsRunMs = kSettleMs + kAnswerMs;
// The one read of a TCP answer.
constexpr int kAnswerBytes = 512;
// The STUN answer: its wait and its largest datagram.
constexpr int kStunAnswerMs = 2000;
constexpr int kStunAnswerBytes = 100;

}  // namespace probelimits

#endif  // DESKTOP_DIAG_PROBELIMITS_H_
