// libFuzzer target of what the chat layer reads of a received message: the
// input is one stanza's text, as a peer or a server fills it. Checked: a
// message is taken only when it is a message; a taken one reads into values
// of the enumerations; a text over the bound is never taken whole; a state is
// read for chat messages only and names itself back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libmoxxmpp/chatmessage.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t kBound = 64;  // Small, so the fuzzer meets it.
  std::unique_ptr<jabber::XmlElement> stanza(
      jabber::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size)));
  if (!stanza) return 0;
  mox::MessageClaim claim = mox::ClaimMessage(stanza.get(), kBound);
  if (claim == mox::MessageClaim::LEFT) return 0;
  if (stanza->Name() != jabber::QN_MESSAGE) __builtin_trap();
  mox::ReceivedMessage m = mox::ReadMessage(stanza.get(), "tovo.test");
  if (m.type < mox::MessageType::UNKNOWN || m.type > mox::MessageType::NONE) __builtin_trap();
  if (m.state < mox::ChatState::UNKNOWN || m.state > mox::ChatState::GONE) __builtin_trap();
  if (claim == mox::MessageClaim::TAKEN && (m.body.size() > kBound || m.subject.size() > kBound))
    __builtin_trap();
  if (m.type != mox::MessageType::CHAT && m.state != mox::ChatState::NONE) __builtin_trap();
  if (m.state > mox::ChatState::NONE &&
      mox::ChatStateFromString(mox::ChatStateToString(m.state)) != m.state)
    __builtin_trap();
  return 0;
}
