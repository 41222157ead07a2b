// One transport type (its name is its XML namespace) that a Jingle session
// offers or uses for one description: the registry of the session's channels
// of that type, the messages between the signalling thread (where the session
// calls it and hears its signals) and the worker thread (where its channels
// live), the folding of the channels' readable and writable states into the
// transport's, and the check of a remote candidate's address. A concrete
// transport (the p2p transport) supplies its XML and creates its channels.
// Owned by its session; made, called and deleted on the signalling thread.
#ifndef NET_P2P_BASE_TRANSPORT_H_
#define NET_P2P_BASE_TRANSPORT_H_

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "net/base/criticalsection.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"

namespace jabber {
class QName;
class XmlElement;
}  // namespace jabber

namespace netbase {
class SocketAddress;
}

namespace p2p {

class SessionManager;
class TransportChannel;
class TransportChannelImpl;

class Transport : public netbase::MessageHandler, public sigs::has_slots<> {
 public:
  // Candidates held for channels not made yet, per transport.
  static constexpr size_t kMaxHeldMessages = 96;

  // |session_manager| (not owned) gives both threads; |name| is the
  // namespace of the transport's elements.
  Transport(SessionManager* session_manager, const std::string& name);
  // DestroyAllChannels must have run (the concrete transport's destructor
  // calls it). Drops every message still queued for the transport.
  ~Transport() override;

  const std::string& name() const { return name_; }
  SessionManager* session_manager() const { return session_manager_; }
  // The folded states, as last signalled.
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }
  // ConnectChannels has run and no ResetChannels since; any thread.
  bool connect_requested() const { return connect_requested_; }

  // Makes the channel on the worker thread and returns it when made (null
  // when the concrete transport made none). The channel stays the
  // transport's. Messages held for its name are handed to it.
  TransportChannelImpl* CreateChannel(const std::string& name, const std::string& session_type);
  // Lookups under the registry's lock; any thread.
  TransportChannelImpl* GetChannel(const std::string& name) const;
  bool HasChannel(const std::string& name) const;
  bool HasChannels() const;
  // Destroys the channel of that name on the worker thread and returns
  // after; the folded states are worked out again without it.
  void DestroyChannel(const std::string& name);
  // Destroys every channel on the worker thread, and drops what is still
  // queued there for the transport; the destruction's first step.
  void DestroyAllChannels();
  // Posted to the worker thread: from connect on, channels connect and their
  // messages go to the session; reset holds them again and drops the held.
  void ConnectChannels();
  void ResetChannels();
  // The session can signal now: channels that asked may go on.
  void OnSignalingReady();
  // Hands |element| (owned from here) to the channel |name| on the worker
  // thread; dropped after DestroyAllChannels.
  void ForwardChannelMessage(const std::string& name, jabber::XmlElement* element);
  // While set (a received session not yet accepted), candidates for a
  // channel not made yet are held and handed over when it is made. Cleared,
  // what is still held is dropped (logged).
  void HoldUnknownChannels(bool hold);
  bool holding_unknown_channels() const { return hold_unknown_; }
  // Keeps |element| (owned from here) for the channel |name| until it is
  // made; false (and |element| deleted) when not holding or the bound is
  // reached.
  bool HoldChannelMessage(const std::string& name, jabber::XmlElement* element);

  // Reads the "address" and "port" of a candidate element into |address|
  // and checks them; false, with a bad-request for |stanza| (unless null:
  // then only logged), when the candidate is not one to use.
  bool ParseAddress(const jabber::XmlElement* stanza, const jabber::XmlElement* elem,
                    netbase::SocketAddress* address);
  // The checks of ParseAddress on an address already read; the text of
  // the first that fails, or empty.
  static std::string CheckAddress(const netbase::SocketAddress& address, int port);
  // Emits SignalTransportError (bad-request, "modify", |text|, |extra|: may
  // be null, stays the caller's) for |stanza| and returns false. A null
  // |stanza| (a check on the worker thread) is only logged.
  bool ReportBadRequest(const jabber::XmlElement* stanza, const std::string& text,
                        const jabber::XmlElement* extra);

  // The concrete transport's XML; signalling thread. New elements are the
  // caller's.
  virtual jabber::XmlElement* CreateTransportOffer() = 0;
  virtual jabber::XmlElement* CreateTransportAnswer() = 0;
  virtual bool OnTransportOffer(const jabber::XmlElement* elem) = 0;
  virtual bool OnTransportAnswer(const jabber::XmlElement* elem) = 0;
  // A transport element of a received "transport-info" or "candidates";
  // false when refused (reported through SignalTransportError).
  virtual bool OnTransportMessage(const jabber::XmlElement* msg,
                                  const jabber::XmlElement* stanza) = 0;
  // An error in this transport's namespace answering one of our messages;
  // false makes it fatal for the session.
  virtual bool OnTransportError(const jabber::XmlElement* stanza,
                                const jabber::XmlElement* error) = 0;
  // Whether the answer to |stanza| waits for candidates still being checked
  // off the signalling thread. The transport then answers it itself:
  // SignalTransportError, or SignalTransportMessageAccepted.
  virtual bool AnswerPending(const jabber::XmlElement* stanza) const { return false; }

  sigs::signal1<Transport*> SignalReadableState;
  sigs::signal1<Transport*> SignalWritableState;
  // The first channel started connecting, or the last went while connecting.
  sigs::signal1<Transport*> SignalConnecting;
  sigs::signal1<Transport*> SignalRequestSignaling;
  // "transport" elements to send; the listener takes ownership of them.
  sigs::signal2<Transport*, const std::vector<jabber::XmlElement*>&> SignalTransportMessage;
  // A fault in a received transport element: (stanza, condition, type, text,
  // extra element or null), answered by the session manager. Listeners copy
  // what they keep.
  sigs::signal6<Transport*, const jabber::XmlElement*, const jabber::QName&, const std::string&,
                const std::string&, const jabber::XmlElement*>
      SignalTransportError;
  // A message whose answer was pending passed every check: acknowledge it.
  sigs::signal2<Transport*, const jabber::XmlElement*> SignalTransportMessageAccepted;
  // The peer has no channel of this name.
  sigs::signal2<Transport*, const std::string&> SignalChannelGone;

 protected:
  // Worker thread. A new channel (null when none can be made), and its end.
  virtual TransportChannelImpl* CreateTransportChannel(const std::string& name,
                                                       const std::string& session_type) = 0;
  virtual void DestroyTransportChannel(TransportChannelImpl* channel) = 0;
  // Signalling thread, from OnSignalingReady; nothing in the base.
  virtual void OnTransportSignalingReady() {}
  // One batch of channel messages (owned from here); the base wraps each in
  // its own transport element.
  virtual void OnTransportChannelMessages(const std::vector<jabber::XmlElement*>& msgs);

  void OnMessage(netbase::Message* msg) override;

 private:
  // The data of a message between the threads.
  struct ChannelParams {
    ChannelParams() {}
    ChannelParams(const std::string& name, const std::string& type)
        : name(name), session_type(type) {}
    std::string name;
    std::string session_type;
    TransportChannelImpl* channel = nullptr;
  };
  typedef std::map<std::string, TransportChannelImpl*> ChannelMap;

  void CreateChannel_w(ChannelParams* params);
  void DestroyChannel_w(const std::string& name);
  void DestroyAllChannels_w();
  void ConnectChannels_w();
  void ResetChannels_w();
  void CallChannels_w(void (TransportChannelImpl::*op)());
  void ForwardChannelMessage_w(const std::string& name, jabber::XmlElement* element);

  // Channel slots, worker thread.
  void OnChannelReadableState(TransportChannel* channel);
  void OnChannelWritableState(TransportChannel* channel);
  void OnChannelRequestSignaling();
  void OnChannelMessage(TransportChannelImpl* channel, jabber::XmlElement* msg);
  // Folds the channels' flags (worker thread, which owns them) for the
  // signalling half, and posts it the news.
  void FoldStates_w(bool readable, bool writable);

  void OnChannelReadableState_s();
  void OnChannelWritableState_s();
  void OnChannelRequestSignaling_s();
  // Takes |data|, a batch of channel messages the worker thread posted.
  void OnChannelMessage_s(netbase::MessageData* data);
  void OnConnecting_s();
  // The last fold of the worker thread (readable or writable).
  bool GetTransportState_s(bool read);

  SessionManager* const session_manager_;  // Not owned.
  const std::string name_;
  std::atomic<bool> destroyed_{false};
  bool readable_ = false;  // Signalling thread.
  bool writable_ = false;  // Signalling thread.
  std::atomic<bool> connect_requested_{false};
  std::atomic<bool> folded_readable_{false};  // Written on the worker thread.
  std::atomic<bool> folded_writable_{false};  // Written on the worker thread.
  mutable netbase::CriticalSection lock_;      // Guards channels_ and pending_messages_.
  ChannelMap channels_;                        // Owned through Destroy/CreateTransportChannel.
  std::list<jabber::XmlElement*> pending_messages_;  // Owned.
  uint32_t resets_ = 0;  // Under lock_: how often the channels were reset.
  bool signaling_requested_ = false;                 // Signalling thread.
  bool flush_posted_ = false;  // Worker thread: a flush of pending_messages_ is queued.
  bool hold_unknown_ = false;                        // Signalling thread.
  // Held candidates by channel name, in arrival order; owned. Signalling thread.
  std::vector<std::pair<std::string, jabber::XmlElement*>> held_messages_;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_TRANSPORT_H_
