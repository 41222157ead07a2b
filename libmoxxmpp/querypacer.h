// Paces the queries the client starts on its own (the feature discovery of
// each contact resource that comes online): at most kInFlight of them wait
// for an answer at once, and the rest wait here, in the order asked, until
// one ends. A sign-in with a large roster then sends a handful of queries at
// a time instead of one per online contact in one burst, so an answer or a
// presence of the user's never leaves behind more than kInFlight of them, and
// the contacts' answers come back at the pace the client reads them.
//
// Lives on the XMPP thread; the session owns it and resets it at each
// connection, so a query of an earlier connection that ends later is not
// counted against this one.
#ifndef LIBMOXXMPP_QUERYPACER_H_
#define LIBMOXXMPP_QUERYPACER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

class QueryPacer {
 public:
  static constexpr size_t kInFlight = 4;
  // One query per resource of a full roster waits at most (kMaxRosterItems
  // contacts); what comes past it is refused.
  static constexpr size_t kMaxWaiting = 5000;

  // A query started through Ask; Done with it frees its place once.
  struct Ticket {
    uint64_t generation = 0;  // 0: none (not started through the pacer).
  };

  // Runs |start| now, with its ticket, when fewer than kInFlight wait for an
  // answer; else queues it behind the others. |owner| names whose it is for
  // Forget. False (nothing queued, |start| not run) when kMaxWaiting wait.
  bool Ask(const void* owner, std::function<void(Ticket)> start);
  // The query of |ticket| ended (answered, failed, timed out or its task
  // went); the next one queued starts. Twice, or for a ticket of an earlier
  // connection, does nothing: clear the ticket after the first call.
  void Done(Ticket* ticket);
  // Drops the queued queries of |owner| (a task that ends).
  void Forget(const void* owner);
  // A new connection: nothing is in flight or waits.
  void Reset();

  size_t in_flight() const { return in_flight_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  struct Waiting {
    const void* owner;
    std::function<void(Ticket)> start;
  };
  void StartNext();

  uint64_t generation_ = 1;
  size_t in_flight_ = 0;
  std::deque<Waiting> waiting_;
};

#endif  // LIBMOXXMPP_QUERYPACER_H_
