/*
 * Answers remote-audio requests from XMPP clients out of a small state that typed AUDIO lines can
 * change. Command parses a line; a new level goes through onClient_ to Push, which stores it and
 * sends it to the subscribers that Answer has recorded. A refusal set by Command stays in force
 * for the control requests Answer handles later. Input lines and XMPP requests share the level,
 * the refusal and the subscriber set, so mu_ is held wherever these are touched.
 */
#include "tests/support/robotpeeraudio.h"

#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/policypeer.h"

namespace tovo_test {

namespace {

// Applies to a typed level and to one a client sets alike: 32 bytes pass, 33 do not.
constexpr size_t kMaxValue = 32;

jabber::QName Name(const char* local) { return jabber::QName(jabber::NS_AUDIOCTRL.str(), local); }

// A "query" of the namespace holding |child| (may be null).
jabber::XmlElement* Query(jabber::XmlElement* child) {
  auto* query = new jabber::XmlElement(Name("query"), true);
  if (child) query->AddElement(child);
  return query;
}

jabber::XmlElement* Valued(const char* local, const std::string& value) {
  auto* e = new jabber::XmlElement(Name(local), true);
  e->SetAttr(jabber::QName("", "value"), value);
  return e;
}

void Send(jabber::XmppClient* client, const std::string& type, const std::string& to,
          const std::string& id, jabber::XmlElement* query) {
  jabber::XmlElement iq(jabber::QN_IQ);
  iq.SetAttr(jabber::QN_TYPE, type);
  iq.SetAttr(jabber::QN_ID, id);
  iq.SetAttr(jabber::QN_TO, to);
  iq.AddElement(query);
  client->SendStanza(&iq);
}

}  // namespace

bool PeerAudio::Command(const std::vector<std::string>& words) {
  if (words[0] != "AUDIO") return false;
  // A level that is too long fails here, matches neither branch below and so ends in the ERROR
  // line.
  if (words.size() == 3 && words[1] == "level" && words[2].size() <= kMaxValue) {
    const std::string level = words[2];
    // Handed over before mu_ is taken, because Push locks it and std::mutex is not recursive. With
    // a null client the level is dropped: level_ stays as it was and no "pushed" line appears.
    onClient_([this, level](jabber::XmppClient* client) {
      if (client) Push(client, level);
    });
    return true;
  }
  std::lock_guard<std::mutex> hold(mu_);
  if (words.size() >= 3 && words[1] == "refuse") {
    refusal_.clear();
    // Joins the words again with single spaces: "AUDIO refuse not now" stores "not now".
    for (size_t i = 2; i < words.size(); ++i) refusal_ += (i > 2 ? " " : "") + words[i];
  } else if (words.size() == 2 && words[1] == "grant") {
    refusal_.clear();
  } else {
    PeerSay("ERROR AUDIO takes level <value>, refuse <reason> or grant");
    return true;
  }
  PeerSay("AUDIO ok");
  return true;
}

void PeerAudio::Push(jabber::XmppClient* client, const std::string& level) {
  std::set<std::string> to;
  {
    std::lock_guard<std::mutex> hold(mu_);
    level_ = level;
    // Copied so that the sends below run without the lock.
    to = subscribers_;
  }
  for (const std::string& jid : to) {
    Send(client, jabber::STR_SET, jid, client->NextId(), Query(Valued("speaker", level)));
  }
  PeerSay("AUDIO pushed " + std::to_string(to.size()));
}

// False leaves the request to the caller, with nothing sent.
bool PeerAudio::Answer(jabber::XmppClient* client, const jabber::XmlElement* iq) {
  const jabber::XmlElement* query = iq->FirstNamed(Name("query"));
  if (!query) return false;
  const std::string& type = iq->Attr(jabber::QN_TYPE);
  const std::string& from = iq->Attr(jabber::QN_FROM);
  const std::string& id = iq->Attr(jabber::QN_ID);
  const jabber::QName value("", "value");
  std::lock_guard<std::mutex> hold(mu_);
  if (type == jabber::STR_GET && query->HasAttr(jabber::QName("", "subscribe"))) {
    if (query->Attr(jabber::QName("", "subscribe")) == "1") {
      // A full set turns away new addresses only: with 8 stored, a ninth gets the error, while a
      // stored one may subscribe again.
      if (subscribers_.size() >= kMaxSubscribers && !subscribers_.count(from)) {
        client->SendStanzaError(iq, jabber::STANZA_ERROR_RESOURCE_CONSTRAINT, "too many subscribers");
        return true;
      }
      subscribers_.insert(from);
    } else {
      // Reached for any "subscribe" value but "1"; erasing an address that is not stored changes
      // nothing.
      subscribers_.erase(from);
    }
    Send(client, jabber::STR_RESULT, from, id, Query(nullptr));
    return true;
  }
  if (query->FirstNamed(Name("control"))) {
    if (type != jabber::STR_SET) return false;
    jabber::XmlElement* answer = Valued("control", refusal_.empty() ? "1" : "0");
    if (!refusal_.empty()) answer->SetAttr(jabber::QName("", "reason"), refusal_);
    Send(client, jabber::STR_RESULT, from, id, Query(answer));
    return true;
  }
  if (const jabber::XmlElement* speaker = query->FirstNamed(Name("speaker"))) {
    // A set without a value, or with one over the limit, falls to the error below and leaves
    // level_ alone.
    if (type == jabber::STR_SET && speaker->HasAttr(value) &&
        speaker->Attr(value).size() <= kMaxValue) {
      level_ = speaker->Attr(value);
      PeerSay("AUDIO set " + level_);
      Send(client, jabber::STR_RESULT, from, id, Query(nullptr));
    } else if (type == jabber::STR_GET) {
      Send(client, jabber::STR_RESULT, from, id, Query(Valued("speaker", level_)));
    } else {
      client->SendStanzaError(iq, jabber::STANZA_ERROR_BAD_REQUEST, "a level of a number");
    }
    return true;
  }
  if (query->FirstNamed(Name("micmode"))) {
    // The mode a client selects is not stored, so a get reads "0" whatever was set before.
    Send(client, jabber::STR_RESULT, from, id,
         Query(type == jabber::STR_GET ? Valued("micmode", "0") : nullptr));
    return true;
  }
  return false;
}

}  // namespace tovo_test
