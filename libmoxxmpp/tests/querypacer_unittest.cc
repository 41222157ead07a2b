/*
 * Exercises a queue that lets at most kInFlight queries run at once and holds the rest in order. A
 * query gets a ticket when it starts, and handing that ticket to Done frees its place for the next
 * one. Queries are asked under an owner's address, so an owner can withdraw what it still has
 * waiting.
 */
#include "libmoxxmpp/querypacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records which queries started, and keeps their tickets to end them.
struct Starts {
  std::vector<int> started;
  std::vector<QueryPacer::Ticket> tickets;
  std::function<void(QueryPacer::Ticket)> Query(int n) {
    return [this, n](QueryPacer::Ticket t) {
      started.push_back(n);
      tickets.push_back(t);
    };
  }
};

// Only the addresses matter; the equal values play no part.
const int kOwnerA = 0, kOwnerB = 0;

TEST(QueryPacerTest, AtMostInFlightWaitAndTheRestFollowInOrder) {
  QueryPacer pacer;
  Starts s;
  const int asked = 3 * QueryPacer::kInFlight;
  for (int i = 0; i < asked; ++i) ASSERT_TRUE(pacer.Ask(&kOwnerA, s.Query(i)));
  ASSERT_EQ(s.started.size(), QueryPacer::kInFlight);
  EXPECT_EQ(pacer.waiting(), asked - QueryPacer::kInFlight);
  // Each end lets exactly one more go, in the order asked.
  for (int done = 0; done < asked; ++done) {
    QueryPacer::Ticket ticket = s.tickets[done];
    pacer.Done(&ticket);
    // Were kInFlight 4, 12 would be asked: the first end brings the starts to 5, the eighth to 12,
    // and the last four ends have nothing left to start.
    const size_t expected = std::min<size_t>(asked, QueryPacer::kInFlight + done + 1);
    ASSERT_EQ(s.started.size(), expected) << "after " << done + 1 << " ended";
    EXPECT_LE(pacer.in_flight(), QueryPacer::kInFlight);
  }
  for (int i = 0; i < asked; ++i) EXPECT_EQ(s.started[i], i);
  EXPECT_EQ(pacer.in_flight(), 0u);
}

TEST(QueryPacerTest, EndingCases) {
  struct Case {
    const char* name;
    // What happens to the first query's ticket before the pacer is asked
    // how many are in flight.
    std::function<void(QueryPacer&, QueryPacer::Ticket&)> act;
    size_t in_flight_after;  // Of kInFlight + 1 asked.
    size_t started_after;
  };
  // One query more than fits is asked. Ending the first lets the waiting one start, so in flight
  // stays at kInFlight while the starts reach kInFlight + 1.
  const Case kCases[] = {
      {"one end frees one place", [](QueryPacer& p, QueryPacer::Ticket& t) { p.Done(&t); },
       QueryPacer::kInFlight, QueryPacer::kInFlight + 1},
      {"a second end of the same ticket frees nothing more",
       [](QueryPacer& p, QueryPacer::Ticket& t) {
         p.Done(&t);
         // Done clears the ticket, so the second call has no place left to free.
         EXPECT_EQ(t.generation, 0u);
         p.Done(&t);
       },
       QueryPacer::kInFlight, QueryPacer::kInFlight + 1},
      {"a ticket of the connection before frees nothing",
       [](QueryPacer& p, QueryPacer::Ticket& t) {
         // Kept from before the Reset, which already brought the in-flight count to 0; counting
         // this end as well would take it below zero.
         QueryPacer::Ticket old = t;
         p.Reset();
         p.Done(&old);
       },
       0, QueryPacer::kInFlight},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QueryPacer pacer;
    Starts s;
    for (size_t i = 0; i <= QueryPacer::kInFlight; ++i) pacer.Ask(&kOwnerA, s.Query(i));
    // A copy: the starts that follow grow the list of tickets.
    QueryPacer::Ticket first = s.tickets[0];
    c.act(pacer, first);
    EXPECT_EQ(pacer.in_flight(), c.in_flight_after);
    EXPECT_EQ(s.started.size(), c.started_after);
  }
}

TEST(QueryPacerTest, AnOwnerThatGoesTakesBackOnlyItsQueuedQueries) {
  QueryPacer pacer;
  Starts s;
  int owner_a = 0, owner_b = 0;
  for (size_t i = 0; i < QueryPacer::kInFlight; ++i) pacer.Ask(&owner_a, s.Query(i));
  pacer.Ask(&owner_a, s.Query(100));
  pacer.Ask(&owner_b, s.Query(200));
  // Query 100 leaves the queue, but the owner's running queries keep their places, so 200 still
  // has to wait for a Done.
  pacer.Forget(&owner_a);
  EXPECT_EQ(pacer.waiting(), 1u);
  QueryPacer::Ticket first = s.tickets[0];
  pacer.Done(&first);
  ASSERT_EQ(s.started.size(), QueryPacer::kInFlight + 1);
  EXPECT_EQ(s.started.back(), 200);
}

TEST(QueryPacerTest, RefusesPastItsBoundOfWaitingQueries) {
  QueryPacer pacer;
  Starts s;
  // The first kInFlight start at once, and the next kMaxWaiting fill the queue to its bound.
  for (size_t i = 0; i < QueryPacer::kInFlight + QueryPacer::kMaxWaiting; ++i)
    ASSERT_TRUE(pacer.Ask(&kOwnerB, s.Query(static_cast<int>(i))));
  bool ran = false;
  EXPECT_FALSE(pacer.Ask(&kOwnerB, [&](QueryPacer::Ticket) { ran = true; }));
  EXPECT_EQ(pacer.waiting(), QueryPacer::kMaxWaiting);
  pacer.Reset();
  EXPECT_EQ(pacer.waiting(), 0u);
  EXPECT_FALSE(ran);
}

}  // namespace
