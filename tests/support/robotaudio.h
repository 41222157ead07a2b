// Test support: the remote-audio end of the robot-call peer
// (tests/support/robot_call_peer.cc, --audio-features). It answers the
// desktop's remote-audio iqs as a robot would and keeps the robot's state:
// who holds audio control, the loudspeaker level and the microphone
// selection.
//
//   get  <query subscribe="…"/>            an empty result (the subscription)
//   set  <query><control value="1|0"/>     grants (value "1") or releases
//                                           control; answers "control"
//   set  <query><speaker value="L"/>       L from 0 to 1, only from the
//                                           holder; answers "speaker" L
//   get  <query><speaker/>                  answers "speaker" with the level
//   set  <query><micmode value="N"/>       N from 0 to 255, only from the
//                                           holder; answers "micmode" N
//   get  <query><micmode/>                  answers "micmode" with it
//
// Values are read and written as the desktop writes them (a bool as "1" or
// "0", a level in the C locale). What cannot be read is refused with a
// bad-request error, a set from a resource that does not hold control
// with a forbidden one. The test's "AUDIO revoke <reason>", "AUDIO level
// <L>" and "AUDIO mic <N>" lines push a "set" to the holder (a revoke
// also ends its control); a level while nobody holds control is kept. The
// test's "AUDIO refuse <reason>" makes later control requests be refused
// with that reason, "AUDIO grant" takes them again.
//
// Only the client's thread calls it.
#ifndef TESTS_SUPPORT_ROBOTAUDIO_H_
#define TESTS_SUPPORT_ROBOTAUDIO_H_

#include <cmath>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmppengine.h"

namespace tovo_test {

class RobotAudio {
 public:
  struct Refusal {
    jabber::StanzaError error = jabber::STANZA_ERROR_BAD_REQUEST;
    std::string why;  // Empty: no refusal.
  };

  // The query of the answer to a remote-audio |query| of an iq of |type|
  // from |from| (owned by the caller); null with |refusal| filled when the
  // iq is refused.
  std::unique_ptr<jabber::XmlElement> Answer(const std::string& type, const jabber::XmlElement* query,
                                             const std::string& from, Refusal* refusal) {
    auto answer = std::make_unique<jabber::XmlElement>(jabber::QN_AUDIOCTRL_QUERY, true);
    const bool set = type == jabber::STR_SET;
    if (const jabber::XmlElement* control = query->FirstNamed(jabber::QN_AUDIOCTRL_CONTROL)) {
      const std::string& value = control->Attr(jabber::QN_AUDIOCTRL_VALUE);
      if (!set || (value != "1" && value != "0")) return Refuse(refusal, "control takes a set of 1 or 0");
      if (value == "1" && !refusal_.empty()) {
        refusal->error = jabber::STANZA_ERROR_FORBIDDEN;
        refusal->why = refusal_;
        return nullptr;
      }
      if (value == "1") {
        holder_ = from;
      } else if (holder_ == from) {
        holder_.clear();
      }
      answer->AddElement(Valued(jabber::QN_AUDIOCTRL_CONTROL, holder_ == from ? "1" : "0"));
    }
    if (const jabber::XmlElement* speaker = query->FirstNamed(jabber::QN_AUDIOCTRL_SPEAKER)) {
      if (set) {
        float level = 0;
        if (!ReadLevel(speaker->Attr(jabber::QN_AUDIOCTRL_VALUE), &level))
          return Refuse(refusal, "speaker takes a level from 0 to 1");
        if (holder_ != from) return Forbid(refusal);
        level_ = level;
      }
      answer->AddElement(Valued(jabber::QN_AUDIOCTRL_SPEAKER, WriteLevel(level_)));
    }
    if (const jabber::XmlElement* mic = query->FirstNamed(jabber::QN_AUDIOCTRL_MICMODE)) {
      if (set) {
        int selection = 0;
        if (!ReadMic(mic->Attr(jabber::QN_AUDIOCTRL_VALUE), &selection))
          return Refuse(refusal, "micmode takes a whole number from 0 to 255");
        if (holder_ != from) return Forbid(refusal);
        mic_ = selection;
      }
      answer->AddElement(Valued(jabber::QN_AUDIOCTRL_MICMODE, std::to_string(mic_)));
    }
    return answer;
  }

  // True when the words after "AUDIO" were "refuse <reason...>" (later
  // control requests are refused with it) or "grant" (granted again).
  bool SetRefusal(const std::vector<std::string>& w) {
    if (w.size() >= 2 && w[0] == "refuse") {
      refusal_.clear();
      for (size_t i = 1; i < w.size(); ++i) refusal_ += (i > 1 ? " " : "") + w[i];
      if (refusal_.size() > 256) refusal_.resize(256);
      return true;
    }
    if (w.size() == 1 && w[0] == "grant") {
      refusal_.clear();
      return true;
    }
    return false;
  }

  // The query a test line's words after "AUDIO" push to the holder, whose
  // full JID goes to |to|; null with |why| filled for words it does not
  // take or without a holder.
  std::unique_ptr<jabber::XmlElement> Push(const std::vector<std::string>& w, std::string* to,
                                           std::string* why) {
    float kept = 0;
    if (holder_.empty() && w.size() == 2 && w[0] == "level" && ReadLevel(w[1], &kept)) {
      level_ = kept;
      why->clear();
      return nullptr;
    }
    if (holder_.empty()) {
      *why = "nobody holds audio control";
      return nullptr;
    }
    auto query = std::make_unique<jabber::XmlElement>(jabber::QN_AUDIOCTRL_QUERY, true);
    float level = 0;
    int selection = 0;
    if (w.size() == 2 && w[0] == "revoke") {
      jabber::XmlElement* control = Valued(jabber::QN_AUDIOCTRL_CONTROL, "0");
      control->SetAttr(jabber::QN_AUDIOCTRL_REASON, w[1]);
      query->AddElement(control);
    } else if (w.size() == 2 && w[0] == "level" && ReadLevel(w[1], &level)) {
      level_ = level;
      query->AddElement(Valued(jabber::QN_AUDIOCTRL_SPEAKER, WriteLevel(level_)));
    } else if (w.size() == 2 && w[0] == "mic" && ReadMic(w[1], &selection)) {
      mic_ = selection;
      query->AddElement(Valued(jabber::QN_AUDIOCTRL_MICMODE, std::to_string(mic_)));
    } else {
      *why = "AUDIO takes revoke <reason>, level <0 to 1> or mic <0 to 255>";
      return nullptr;
    }
    *to = holder_;
    if (w[0] == "revoke") holder_.clear();
    return query;
  }

 private:
  static jabber::XmlElement* Valued(const jabber::QName& name, const std::string& value) {
    auto* element = new jabber::XmlElement(name, true);
    element->SetAttr(jabber::QN_AUDIOCTRL_VALUE, value);
    return element;
  }
  static std::unique_ptr<jabber::XmlElement> Refuse(Refusal* refusal, const std::string& why) {
    refusal->error = jabber::STANZA_ERROR_BAD_REQUEST;
    refusal->why = why;
    return nullptr;
  }
  static std::unique_ptr<jabber::XmlElement> Forbid(Refusal* refusal) {
    refusal->error = jabber::STANZA_ERROR_FORBIDDEN;
    refusal->why = "audio control is not yours";
    return nullptr;
  }
  // The whole text as a number from 0 to 1, in the C locale.
  static bool ReadLevel(const std::string& text, float* level) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    float value = 0;
    if (!(in >> value) || !(in >> std::ws).eof() || !std::isfinite(value) || value < 0 || value > 1)
      return false;
    *level = value;
    return true;
  }
  static std::string WriteLevel(float level) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << level;
    return out.str();
  }
  static bool ReadMic(const std::string& text, int* selection) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const int value = std::stoi(text);
    if (value > 255) return false;
    *selection = value;
    return true;
  }

  std::string holder_;  // The full JID holding audio control; empty: nobody.
  std::string refusal_;  // Why control requests are refused; empty: granted.
  float level_ = 0.5f;  // The loudspeaker's level, 0 to 1.
  int mic_ = 15;        // All microphones.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTAUDIO_H_
