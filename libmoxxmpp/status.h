// The presence record: what one presence stanza says about one client. A
// plain copyable value; the JID inside is a value of the XMPP core and so is
// touched on one thread at a time (presences cross threads as text).
#ifndef LIBMOXXMPP_STATUS_H_
#define LIBMOXXMPP_STATUS_H_

#include <cstdint>
#include <string>

#include "net/xmpp/jid.h"

namespace jabber {

// The entity-capabilities node of the voice and video client family whose
// ext tokens ("voice-v1", "share-v1") the program speaks; its own presence
// advertises it.
std::string ClientCapsNode();

class Status {
 public:
  enum Show {
    SHOW_NONE = 0,     // Never set.
    SHOW_OFFLINE = 1,  // Unavailable.
    SHOW_XA = 2,       // "xa"
    SHOW_AWAY = 3,     // "away"
    SHOW_DND = 4,      // "dnd"
    SHOW_ONLINE = 5,   // No show element.
    SHOW_CHAT = 6,     // "chat"
  };

  int32_t priority() const { return priority_; }
  int32_t show() const { return show_; }
  bool available() const { return available_; }
  bool voice_capability() const { return voice_capability_; }
  bool share_capability() const { return share_capability_; }
  bool caps_element() const { return caps_element_; }
  bool know_capabilities() const { return know_capabilities_; }
  const Jid& jid() const { return jid_; }
  const std::string& status() const { return status_; }
  const std::string& version() const { return version_; }
  const std::string& delay_stamp() const { return delay_stamp_; }
  const std::string& photo_hash() const { return photo_hash_; }

  void set_priority(int32_t priority) { priority_ = priority; }
  void set_show(int32_t show) { show_ = show; }
  void set_available(bool available) { available_ = available; }
  void set_voice_capability(bool f) { voice_capability_ = f; }
  void set_share_capability(bool f) { share_capability_ = f; }
  void set_caps_element(bool f) { caps_element_ = f; }
  void set_know_capabilities(bool f) { know_capabilities_ = f; }
  void set_jid(const Jid& jid) { jid_ = jid; }
  void set_status(const std::string& status) { status_ = status; }
  void set_version(const std::string& version) { version_ = version; }
  void set_delay_stamp(const std::string& stamp) { delay_stamp_ = stamp; }
  void set_photo_hash(const std::string& hash) { photo_hash_ = hash; }

 private:
  int32_t priority_ = 0;
  int32_t show_ = SHOW_NONE;
  bool available_ = false;
  bool voice_capability_ = false;   // The presence's ext holds "voice-v1".
  bool share_capability_ = false;   // The presence's ext holds "share-v1".
  bool caps_element_ = false;       // A capabilities element of any node.
  bool know_capabilities_ = false;  // Its node is ClientCapsNode().
  Jid jid_;                         // The sender.
  std::string status_;
  std::string version_;      // The capabilities element's "ver".
  std::string delay_stamp_;  // A delayed-delivery "stamp".
  std::string photo_hash_;   // The "vcard-temp:x:update" photo.
};

}  // namespace jabber

#endif  // LIBMOXXMPP_STATUS_H_
