// The chat texts the user sent that the server has not yet shown it has:
// a text is kept from the send until a later ping is answered, so that a
// text written into a connection that was lost on its way is written again
// on the next one instead of being lost. Bytes a server has answered after
// are bytes it has read: a stream is in order.
//
// Plain data, no lock of its own: the chat manager holds its lock around it.
#ifndef LIBMOXXMPP_CHATOUTBOX_H_
#define LIBMOXXMPP_CHATOUTBOX_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace mox {

class ChatOutbox {
 public:
  // Texts kept at most; the one past it is refused (and reported failed).
  static constexpr size_t kMaxTexts = 200;

  struct Text {
    std::string target;
    std::string text;
    bool add_active = false;
    std::string account;  // The bare JID of the account that wrote it.
  };

  // Appends |text|; false when kMaxTexts are kept already.
  bool Add(const Text& text);
  // The oldest text not written on this connection, marked written; false
  // when every kept text is written.
  bool TakeNext(Text* text);
  // Covers the texts written since the last barrier by a new barrier and
  // answers its number; 0 when no written text waits for one.
  uint64_t Barrier();
  // The server answered barrier |number|: the texts it covers (and those of
  // earlier barriers) are delivered and dropped. A barrier of a connection
  // lost since then covers nothing any more.
  void Confirmed(uint64_t number);
  // The connection was lost: the written texts that no answer covered are
  // written again, first and in their order, on the next connection.
  void ConnectionLost();
  // Drops every text and gives them to the caller, oldest first.
  std::deque<Text> TakeAll();
  // Drops the texts that another account than |account| wrote and gives
  // them to the caller, oldest first; the others keep their order.
  std::deque<Text> TakeOthersThan(const std::string& account);

  size_t size() const { return entries_.size(); }
  bool HasUnwritten() const;

 private:
  struct Entry {
    Text text;
    bool written = false;
    uint64_t barrier = 0;  // 0: written but not covered yet.
  };
  std::deque<Entry> entries_;  // Oldest first; the written ones lead.
  uint64_t next_barrier_ = 1;
};

}  // namespace mox

#endif  // LIBMOXXMPP_CHATOUTBOX_H_
