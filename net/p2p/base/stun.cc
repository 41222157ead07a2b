/*
 * Turns STUN and TURN messages into StunMessage objects and back, driven by one table, kAttrs,
 * that says for each attribute type which class holds it, which lengths are accepted and which
 * lookup and creation function take it. On the way in, StunMessage::Read walks the attributes, has
 * StunAttribute::Create check type and length, lets the new object read its own value, and keeps a
 * copy of the bytes before MESSAGE-INTEGRITY for a later CheckIntegrity. On the way out, a caller
 * creates attributes, completes their values, adds them with AddAttribute, which keeps the running
 * message length, and calls Write. ComputeStunIntegrity serves both directions, so sender and
 * receiver hash the same bytes.
 */
#include "net/p2p/base/stun.h"

#include <cstring>

#include "net/base/logging.h"
#include "net/p2p/base/hmacsha1.h"

namespace p2p {

// These texts pair with the codes in StunErrorCodes, but nothing here joins the two: a caller sets
// the code with SetErrorCode and the text with SetReason.
const char STUN_ERROR_REASON_BAD_REQUEST[] = "BAD REQUEST";
const char STUN_ERROR_REASON_UNAUTHORIZED[] = "UNAUTHORIZED";
const char STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE[] = "UNKNOWN ATTRIBUTE";
const char STUN_ERROR_REASON_STALE_CREDENTIALS[] = "STALE CREDENTIALS";
const char STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE[] = "INTEGRITY CHECK FAILURE";
const char STUN_ERROR_REASON_MISSING_USERNAME[] = "MISSING USERNAME";
const char STUN_ERROR_REASON_USE_TLS[] = "USE TLS";
const char STUN_ERROR_REASON_STALE_NONCE[] = "STALE NONCE";
const char STUN_ERROR_REASON_SERVER_BUSY[] = "SERVER BUSY";
const char STUN_ERROR_REASON_SERVER_ERROR[] = "SERVER ERROR";
const char STUN_ERROR_REASON_GLOBAL_FAILURE[] = "GLOBAL FAILURE";

namespace {

// The class that holds an attribute's value.
enum AttrClass { ADDRESS, UINT32, BYTE_STRING, EMPTY, ERROR_CODE, UINT16_LIST, NO_CLASS };

// Which value lengths the parser accepts for a type.
enum LengthRule {
  FIXED,      // Exactly |min|.
  RANGE,      // |min| to |max|.
  AT_LEAST,   // |min| or more.
  EVEN,       // Any even length.
  ANY,        // Any length.
  REJECTED,   // Unknown to the parser although it has a name.
};

// One row describes a type for parsing (cls, rule, min, max), for lookup (getter) and for building
// (factory). The three sides are independent: SOFTWARE can be read and looked up but has no
// factory, while REQUESTED-TRANSPORT has a factory but is rejected by the parser.
struct AttrInfo {
  uint16_t type;
  const char* name;
  AttrClass cls;
  LengthRule rule;
  uint16_t min;
  // Consulted for RANGE alone. FIXED and AT_LEAST use just min, and the remaining rules use
  // neither, which is why their rows hold 0.
  uint16_t max;
  // Affects logging only: Read warns about such an attribute and then parses it as usual.
  bool deprecated;
  // For a row that can be parsed, this must be NO_CLASS or equal to cls, because FindAttribute
  // casts to the getter's class without a runtime check.
  AttrClass getter;   // The lookup that accepts the type (NO_CLASS: none).
  AttrClass factory;  // The creation function that accepts it (NO_CLASS: none).
};

// Expands to the first two fields of a row, the value and the enumerator's own spelling, so the
// names in the logs follow the enum.
#define ATTR(t) t, #t
// The length rule has to match what the class consumes. StunAddressAttribute::Read takes 8 bytes
// and StunUInt32Attribute::Read takes 4 whatever length() says, so readable rows of those classes
// are FIXED at 8 and 4; a looser rule would leave the parser at the wrong offset for the next
// attribute.
const AttrInfo kAttrs[] = {
    {ATTR(STUN_ATTR_MAPPED_ADDRESS), ADDRESS, FIXED, 8, 8, false, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_RESPONSE_ADDRESS), ADDRESS, FIXED, 8, 8, true, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_CHANGE_REQUEST), UINT32, FIXED, 4, 4, true, UINT32, UINT32},
    {ATTR(STUN_ATTR_SOURCE_ADDRESS), ADDRESS, FIXED, 8, 8, true, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_CHANGED_ADDRESS), ADDRESS, FIXED, 8, 8, true, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_USERNAME), BYTE_STRING, RANGE, 1, 100, false, BYTE_STRING, BYTE_STRING},
    {ATTR(STUN_ATTR_PASSWORD), BYTE_STRING, RANGE, 1, 100, true, BYTE_STRING, BYTE_STRING},
    {ATTR(STUN_ATTR_MESSAGE_INTEGRITY), BYTE_STRING, FIXED, 20, 20, false, BYTE_STRING,
     BYTE_STRING},
    {ATTR(STUN_ATTR_ERROR_CODE), ERROR_CODE, AT_LEAST, 4, 0, false, ERROR_CODE, ERROR_CODE},
    {ATTR(STUN_ATTR_UNKNOWN_ATTRIBUTES), UINT16_LIST, EVEN, 0, 0, false, NO_CLASS, NO_CLASS},
    {ATTR(STUN_ATTR_REFLECTED_FROM), ADDRESS, FIXED, 8, 8, true, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_CHANNEL_NUMBER), NO_CLASS, REJECTED, 0, 0, false, UINT32, NO_CLASS},
    {ATTR(STUN_ATTR_LIFETIME), UINT32, FIXED, 4, 4, false, UINT32, UINT32},
    {ATTR(STUN_ATTR_ALTERNATE_SERVER), ADDRESS, FIXED, 8, 8, true, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_MAGIC_COOKIE), BYTE_STRING, RANGE, 1, 100, true, BYTE_STRING, BYTE_STRING},
    {ATTR(STUN_ATTR_BANDWIDTH), UINT32, FIXED, 4, 4, true, UINT32, UINT32},
    {ATTR(STUN_ATTR_DESTINATION_ADDRESS), ADDRESS, FIXED, 8, 8, true, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_XOR_PEER_ADDRESS), ADDRESS, FIXED, 8, 8, false, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_DATA), BYTE_STRING, ANY, 0, 0, false, BYTE_STRING, BYTE_STRING},
    {ATTR(STUN_ATTR_REALM), BYTE_STRING, RANGE, 1, 100, false, BYTE_STRING, BYTE_STRING},
    {ATTR(STUN_ATTR_NONCE), BYTE_STRING, RANGE, 1, 100, false, BYTE_STRING, BYTE_STRING},
    {ATTR(STUN_ATTR_XOR_RELAYED_ADDRESS), ADDRESS, FIXED, 8, 8, false, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_EVEN_PORT), NO_CLASS, REJECTED, 0, 0, false, UINT32, NO_CLASS},
    {ATTR(STUN_ATTR_REQUESTED_TRANSPORT), UINT32, REJECTED, 0, 0, false, NO_CLASS, UINT32},
    {ATTR(STUN_ATTR_DONT_FRAGMENT), EMPTY, ANY, 0, 0, false, NO_CLASS, EMPTY},
    {ATTR(STUN_ATTR_XOR_MAPPED_ADDRESS), ADDRESS, FIXED, 8, 8, false, ADDRESS, ADDRESS},
    {ATTR(STUN_ATTR_OPTIONS), UINT32, FIXED, 4, 4, true, UINT32, UINT32},
    {ATTR(STUN_ATTR_SOFTWARE), BYTE_STRING, RANGE, 0, 763, false, BYTE_STRING, NO_CLASS},
    {ATTR(STUN_ATTR_ALTERNATE_SERVER2), NO_CLASS, REJECTED, 0, 0, false, NO_CLASS, NO_CLASS},
    {ATTR(STUN_ATTR_FINGERPRINT), UINT32, FIXED, 4, 4, false, NO_CLASS, UINT32},
    {ATTR(STUN_ATTR_ICE_CONTROLLED), NO_CLASS, REJECTED, 0, 0, false, NO_CLASS, NO_CLASS},
    {ATTR(STUN_ATTR_ICE_CONTROLLING), NO_CLASS, REJECTED, 0, 0, false, NO_CLASS, NO_CLASS},
    {ATTR(STUN_ATTR_INVALID), NO_CLASS, REJECTED, 0, 0, false, NO_CLASS, NO_CLASS},
};
#undef ATTR

// Linear search over the table. The pointer refers to static storage, so it stays valid and is not
// to be deleted; null means the type has no row.
const AttrInfo* FindAttr(uint16_t type) {
  for (const AttrInfo& info : kAttrs) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

// A type without a row and a type with a REJECTED row are the same to the parser; only the name
// lookup tells them apart.
bool Readable(const AttrInfo* info) { return info && info->rule != REJECTED; }

struct TypeName {
  uint16_t type;
  const char* name;
};
// Unlike ATTR, this expands to a whole braced row.
#define TYPE(t) {t, #t}
const TypeName kMessageTypes[] = {
    TYPE(STUN_BINDING_REQUEST),
    TYPE(STUN_ALLOCATE_REQUEST),
    TYPE(STUN_REFRESH_REQUEST),
    TYPE(STUN_CREATE_PERMISSION_REQUEST),
    TYPE(STUN_CHANNEL_BIND_REQUEST),
    TYPE(STUN_SEND_INDICATION),
    TYPE(STUN_DATA_INDICATION),
    TYPE(STUN_BINDING_RESPONSE),
    TYPE(STUN_ALLOCATE_RESPONSE),
    TYPE(STUN_REFRESH_RESPONSE),
    TYPE(STUN_CREATE_PERMISSION_RESPONSE),
    TYPE(STUN_CHANNEL_BIND_RESPONSE),
    TYPE(STUN_BINDING_ERROR_RESPONSE),
    TYPE(STUN_ALLOCATE_ERROR_RESPONSE),
    TYPE(STUN_REFRESH_ERROR_RESPONSE),
    TYPE(STUN_CREATE_PERMISSION_ERROR_RESPONSE),
    TYPE(STUN_CHANNEL_BIND_ERROR_RESPONSE),
};
#undef TYPE

// Sixteen '0' characters, not zero bytes. A message built without SetTransactionID goes out with
// this id.
const char kDefaultTransactionId[] = "0000000000000000";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Consumes |count| bytes (there are that many). Not ByteBuffer::Shift, which
// moves the unread bytes and so the message's first byte.
void Skip(netbase::ByteBuffer* buf, size_t count) {
  // Reading into a throwaway string advances the read position only, so the |start| pointer that
  // StunMessage::Read took at the beginning still points at the header when the CRC and the
  // integrity prefix are taken from it.
  std::string skipped;
  buf->ReadString(skipped, count);
}

// CRC-32 of ISO 3309 (as zlib and RFC 1952 compute it), bit by bit: STUN
// messages are small.
uint32_t Crc32(const char* data, size_t size, uint32_t crc = 0) {
  // Inverting on entry and again on return lets calls be chained: the inversion here undoes the
  // one at the end of the previous call, so Crc32(b, m, Crc32(a, n)) equals the CRC of a followed
  // by b. StunMessage::Read uses this to hash a modified header and then the untouched attributes.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint8_t>(data[i]);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void WritePadding(netbase::ByteBuffer* buf, uint16_t length) {
  static const char kZeros[4] = {0, 0, 0, 0};
  // |length| is the value's length without padding. A value of 5 bytes gets 3 zeros and one of 8
  // gets none, which is the same rounding that AddAttribute counts into the message length.
  if (length % 4) buf->WriteBytes(kZeros, 4 - length % 4);
}

}  // namespace

std::string StunMessageTypeName(uint16_t type) {
  for (const TypeName& t : kMessageTypes) {
    if (t.type == type) return t.name;
  }
  // The number has to be part of the text, which is why this returns a string while
  // StunAttributeTypeName can return pointers to static text.
  return "Unknown Type=" + std::to_string(type);
}

const char* StunAttributeTypeName(uint16_t type) {
  const AttrInfo* info = FindAttr(type);
  return info ? info->name : "UNKNOWN";
}

int GetStunResponseType(int request_type) {
  switch (request_type) {
    case STUN_BINDING_REQUEST: return STUN_BINDING_RESPONSE;
    case STUN_ALLOCATE_REQUEST: return STUN_ALLOCATE_RESPONSE;
    case STUN_REFRESH_REQUEST: return STUN_REFRESH_RESPONSE;
    case STUN_CREATE_PERMISSION_REQUEST: return STUN_CREATE_PERMISSION_RESPONSE;
    // 0x0100 is not a value of StunMessageType, so the result matches no named response.
    // STUN_CHANNEL_BIND_REQUEST has no case of its own and lands here too.
    default: return 0x0100;
  }
}

int GetStunErrorResponseType(int request_type) {
  switch (request_type) {
    case STUN_BINDING_REQUEST: return STUN_BINDING_ERROR_RESPONSE;
    case STUN_ALLOCATE_REQUEST: return STUN_ALLOCATE_ERROR_RESPONSE;
    case STUN_REFRESH_REQUEST: return STUN_REFRESH_ERROR_RESPONSE;
    case STUN_CREATE_PERMISSION_REQUEST: return STUN_CREATE_PERMISSION_ERROR_RESPONSE;
    default: return 0x0110;
  }
}

// Attributes -----------------------------------------------------------------

StunAttribute* StunAttribute::Create(uint16_t type, uint16_t length) {
  // Two gates come before construction: the type must be readable, then the length must satisfy
  // the row's rule. Null makes StunMessage::Read refuse the whole message, so a new attribute
  // below 0x8000 has to get a readable row before messages carrying it can be parsed.
  const AttrInfo* info = FindAttr(type);
  if (!Readable(info)) {
    LOG(LS_WARNING) << "Unknown attribute: " << type;
    return nullptr;
  }
  const char* failure = nullptr;
  std::string expected;
  switch (info->rule) {
    case FIXED:
      if (length != info->min) {
        if (info->cls == BYTE_STRING) {
          failure = ") was not ";
          expected = std::to_string(info->min);
        } else {
          failure = ") did not equal ";
          expected = std::to_string(info->min);
        }
      }
      break;
    case RANGE:
      if (length < info->min || length > info->max) {
        if (info->min == 0) {
          failure = ") was greater than ";
          expected = std::to_string(info->max);
        } else {
          // The bounds are spelled out because the RANGE rows with a nonzero minimum are all 1 to
          // 100. A row with other bounds needs its own text here.
          failure = ") was not 1-100";
        }
      }
      break;
    case AT_LEAST:
      if (length < info->min) {
        failure = ") was less than ";
        expected = std::to_string(info->min);
      }
      break;
    case EVEN:
      // An odd length cannot hold whole 16-bit entries. This is the one length failure that is not
      // logged here; the caller still logs the message's type and length.
      if (length % 2) return nullptr;
      break;
    case ANY:
    case REJECTED:
      break;
  }
  // |failure| supplies the closing parenthesis that the text before it opens, as in "length (6)
  // did not equal 8" for a 6-byte address.
  if (failure) {
    LOG(LS_WARNING) << "Attr is type: " << info->name << ", but length (" << length << failure
                    << expected;
    return nullptr;
  }
  switch (info->cls) {
    case ADDRESS: return new StunAddressAttribute(type);
    case UINT32: return new StunUInt32Attribute(type);
    case BYTE_STRING: return new StunByteStringAttribute(type, length);
    case EMPTY: return new StunEmptyAttribute(type, length);
    case ERROR_CODE: return new StunErrorCodeAttribute(type, length);
    case UINT16_LIST: return new StunUInt16ListAttribute(type, length);
    case NO_CLASS: break;
  }
  return nullptr;
}

namespace {

// A new attribute of |type| when the factory table gives it the class |cls|.
template <class T, class... Args>
T* CreateOfClass(uint16_t type, AttrClass cls, Args... args) {
  // Checks the factory column rather than cls, so types that can be parsed but are not meant to be
  // built are turned away as well. The extra arguments go to the constructor after the type.
  const AttrInfo* info = FindAttr(type);
  if (!info || info->factory != cls) {
    ASSERT(false);
    return nullptr;
  }
  return new T(type, args...);
}

}  // namespace

StunAddressAttribute* StunAttribute::CreateAddress(uint16_t type) {
  return CreateOfClass<StunAddressAttribute>(type, ADDRESS);
}

StunUInt32Attribute* StunAttribute::CreateUInt32(uint16_t type) {
  return CreateOfClass<StunUInt32Attribute>(type, UINT32);
}

StunByteStringAttribute* StunAttribute::CreateByteString(uint16_t type) {
  // The length starts at 0 and is set by CopyBytes or SetBytes. Do that before AddAttribute, which
  // counts the length once.
  return CreateOfClass<StunByteStringAttribute>(type, BYTE_STRING, uint16_t{0});
}

StunEmptyAttribute* StunAttribute::CreateEmpty(uint16_t type) {
  return new StunEmptyAttribute(type, 0);
}

StunErrorCodeAttribute* StunAttribute::CreateErrorCode() {
  // 4 is the size of the word holding class and number, so the length is already right for an
  // error without a reason; SetReason raises it.
  return new StunErrorCodeAttribute(STUN_ATTR_ERROR_CODE, 4);
}

void StunAttribute::SetLength(uint16_t length) {
  // DATA carries relayed payloads, for which lengths above 100 are ordinary.
  if (length > 100 && type_ != STUN_ATTR_DATA) {
    LOG(LS_WARNING) << "Attribute length is pretty big: " << length << "  type = " << type_;
  }
  length_ = length;
}

StunAddressAttribute::StunAddressAttribute(uint16_t type) : StunAttribute(type, 8) {}

bool StunAddressAttribute::IsXor() const {
  return type() == STUN_ATTR_XOR_PEER_ADDRESS || type() == STUN_ATTR_XOR_RELAYED_ADDRESS ||
         type() == STUN_ATTR_XOR_MAPPED_ADDRESS;
}

bool StunAddressAttribute::Read(netbase::ByteBuffer* buf) {
  uint8_t dummy;
  if (buf->Length() < 8 || !buf->ReadUInt8(dummy) || !buf->ReadUInt8(family_) ||
      !buf->ReadUInt16(port_) || !buf->ReadUInt32(ip_)) {
    return false;
  }
  if (IsXor()) {
    port_ ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
    ip_ ^= kStunMagicCookie;
  }
  return true;
}

void StunAddressAttribute::Write(netbase::ByteBuffer* buf) const {
  buf->WriteUInt8(0);
  buf->WriteUInt8(family_);
  if (IsXor()) {
    buf->WriteUInt16(port_ ^ static_cast<uint16_t>(kStunMagicCookie >> 16));
    buf->WriteUInt32(ip_ ^ kStunMagicCookie);
  } else {
    buf->WriteUInt16(port_);
    buf->WriteUInt32(ip_);
  }
}

bool StunUInt32Attribute::Read(netbase::ByteBuffer* buf) { return buf->ReadUInt32(value_); }

void StunUInt32Attribute::Write(netbase::ByteBuffer* buf) const { buf->WriteUInt32(value_); }

StunByteStringAttribute::~StunByteStringAttribute() { delete[] bytes_; }

void StunByteStringAttribute::CopyBytes(const char* text) {
  CopyBytes(text, static_cast<uint16_t>(strlen(text)));
}

void StunByteStringAttribute::CopyBytes(const void* bytes, uint16_t length) {
  // At least one byte is allocated so that an empty value still has a non-null pointer, which
  // tells it apart from a value that was never set. With |length| 0, |bytes| is not touched.
  char* copy = new char[length ? length : 1];
  if (length) memcpy(copy, bytes, length);
  SetBytes(copy, length);
}

void StunByteStringAttribute::SetBytes(char* bytes, uint16_t length) {
  // Any earlier value is freed, so pointers obtained from bytes() before this call are no longer
  // valid.
  delete[] bytes_;
  bytes_ = bytes;
  SetLength(length);
}

bool StunByteStringAttribute::Read(netbase::ByteBuffer* buf) {
  ASSERT(!bytes_);
  // length() came from the wire through Create. Comparing it with what the buffer holds before
  // allocating means a short buffer leaves the attribute unchanged.
  if (buf->Length() < length()) return false;
  char* bytes = new char[length() ? length() : 1];
  buf->ReadBytes(bytes, length());
  delete[] bytes_;
  bytes_ = bytes;
  return true;
}

void StunByteStringAttribute::Write(netbase::ByteBuffer* buf) const {
  if (bytes_) {
    buf->WriteBytes(bytes_, length());
  } else {
    // Keeps the framing that the length field promises.
    for (uint16_t i = 0; i < length(); ++i) buf->WriteUInt8(0);
  }
}

void StunErrorCodeAttribute::SetErrorCode(int code) {
  // Splits the decimal code into hundreds and remainder: 431 becomes class 4 and number 31, and
  // error_code() joins them again as 4 * 100 + 31. The length is not affected.
  class_ = static_cast<uint8_t>(code / 100);
  number_ = static_cast<uint8_t>(code % 100);
}

void StunErrorCodeAttribute::SetReason(const std::string& reason) {
  reason_ = reason;
  // The 4 is the class and number word that Write puts before the reason.
  SetLength(static_cast<uint16_t>(reason.size() + 4));
}

bool StunErrorCodeAttribute::Read(netbase::ByteBuffer* buf) {
  uint32_t value;
  if (length() < 4 || buf->Length() < length() || !buf->ReadUInt32(value)) return false;
  // 2047 is 0x7FF, the largest value that 3 bits of class and 8 bits of number can form. A larger
  // one is only logged; the masks below drop the extra bits and parsing goes on.
  if (value > 2047) {
    LOG(LS_ERROR) << "StunErrorCodeAttribute::Read() - attribute contained error code: " << value;
  }
  class_ = static_cast<uint8_t>((value >> 8) & 0x7);
  number_ = static_cast<uint8_t>(value & 0xFF);
  reason_.clear();
  return buf->ReadString(reason_, length() - 4);
}

void StunErrorCodeAttribute::Write(netbase::ByteBuffer* buf) const {
  // Class goes in bits 8 to 10 and number in the low byte: 431 is written as 4 << 8 | 31, or
  // 0x041F.
  buf->WriteUInt32(static_cast<uint32_t>(class_) << 8 | number_);
  buf->WriteString(reason_);
}

bool StunUInt16ListAttribute::Read(netbase::ByteBuffer* buf) {
  if (buf->Length() < length()) return false;
  attr_types_.clear();
  // The EVEN rule has already refused odd lengths, so length() / 2 entries consume the value
  // exactly.
  for (int i = 0; i < length() / 2; ++i) {
    uint16_t value;
    buf->ReadUInt16(value);
    attr_types_.push_back(value);
  }
  return true;
}

void StunUInt16ListAttribute::Write(netbase::ByteBuffer* buf) const {
  for (uint16_t value : attr_types_) buf->WriteUInt16(value);
}

// Messages -------------------------------------------------------------------

StunMessage::StunMessage() : type_(0), length_(0), transaction_id_(kDefaultTransactionId) {
  ASSERT(transaction_id_.size() == 16);
}

StunMessage::~StunMessage() {
  // Attributes are deleted here, so pointers handed out by the getters or attributes() must not
  // outlive the message. A new Read deletes them as well.
  for (StunAttribute* attr : attrs_) delete attr;
}

void StunMessage::SetTransactionID(const std::string& str) {
  // Write puts the id out as it stands, and the parser expects attributes 20 bytes after the
  // start, so any other size would shift everything behind it.
  ASSERT(str.size() == 16);
  transaction_id_ = str;
}

void StunMessage::SetIntegrityKey(const std::string& hex) {
  // The old key goes first, so text that fails to decode leaves no key rather than the previous
  // one. The new key is collected in a local and stored only once every pair has decoded; "1f"
  // gives 1 << 4 | 15, or 31.
  integrity_key_.clear();
  if (hex.size() != 2 * kStunIntegrityKeyLength) {
    ASSERT(0);
    return;
  }
  std::string key;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) {
      ASSERT(0);
      return;
    }
    key.push_back(static_cast<char>(high << 4 | low));
  }
  integrity_key_ = key;
}

void StunMessage::AddAttribute(StunAttribute* attr) {
  attrs_.push_back(attr);
  // Keeps length_ equal to the padded size of all attributes with their 4-byte headers, without
  // the 20-byte message header. A 5-byte USERNAME added to an empty message gives 4 + 5 = 9,
  // rounded up to 12. The total has to fit the 16-bit field.
  length_ = static_cast<uint16_t>(length_ + 4 + attr->length());
  if (length_ % 4) length_ = static_cast<uint16_t>(length_ + 4 - length_ % 4);
}

namespace {

// Shared body of the typed getters. Asking for a type through the wrong getter is a programming
// error and asserts, while a type that is simply absent returns null quietly. When a type occurs
// more than once, the first one in message order wins.
template <class T>
const T* FindAttribute(const std::vector<StunAttribute*>& attrs, int type, AttrClass cls) {
  const AttrInfo* info = FindAttr(static_cast<uint16_t>(type));
  if (!info || info->getter != cls) {
    ASSERT(0);
    return nullptr;
  }
  for (const StunAttribute* attr : attrs) {
    if (attr->type() == type) return static_cast<const T*>(attr);
  }
  return nullptr;
}

}  // namespace

const StunAddressAttribute* StunMessage::GetAddress(int type) const {
  return FindAttribute<StunAddressAttribute>(attrs_, type, ADDRESS);
}

const StunUInt32Attribute* StunMessage::GetUInt32(int type) const {
  // CHANNEL-NUMBER and EVEN-PORT have a lookup but are never read, so no
  // attribute of theirs can be in the list.
  return FindAttribute<StunUInt32Attribute>(attrs_, type, UINT32);
}

const StunByteStringAttribute* StunMessage::GetByteString(int type) const {
  return FindAttribute<StunByteStringAttribute>(attrs_, type, BYTE_STRING);
}

const StunErrorCodeAttribute* StunMessage::GetErrorCode() const {
  return FindAttribute<StunErrorCodeAttribute>(attrs_, STUN_ATTR_ERROR_CODE, ERROR_CODE);
}

bool StunMessage::Read(netbase::ByteBuffer* buf) {
  // |start| and |available| are taken before anything is consumed, so that later steps can turn
  // the read position into an offset within the message.
  const char* start = buf->Data();
  const size_t available = buf->Length();
  if (!buf->ReadUInt16(type_)) return false;
  // Also turns away RTP and the other traffic that shares the socket.
  if (type_ >= 0x1000) return false;
  if (!buf->ReadUInt16(length_)) return false;
  std::string id;
  if (!buf->ReadString(id, kStunTransactionIdLength)) return false;
  transaction_id_ = id;
  // A message cut short is refused before the previous attributes are dropped. Type, length and id
  // have been replaced by then, so the object should not be used after a false return.
  if (buf->Length() < length_) return false;

  for (StunAttribute* attr : attrs_) delete attr;
  attrs_.clear();
  // Without this, a message lacking MESSAGE-INTEGRITY would still report has_integrity() from an
  // earlier Read.
  integrity_prefix_.clear();
  // The number of unread bytes that belong to whatever follows this message. With 100 bytes left
  // after the header and a declared length of 60 it is 40, and the loop runs until 40 bytes
  // remain.
  const size_t end_mark = buf->Length() - length_;

  auto log_message = [this]() {
    LOG(LS_WARNING) << "  STUN type was: " << type_ << ", Length is: " << length_;
  };

  // Nothing after MESSAGE-INTEGRITY but FINGERPRINT is taken: it is not
  // covered by the integrity check, so anyone on the path could add it.
  bool after_integrity = false;
  bool after_fingerprint = false;
  while (buf->Length() > end_mark) {
    // Offset of this attribute's header from the message start, which is also the number of bytes
    // that a FINGERPRINT or MESSAGE-INTEGRITY found here covers.
    const size_t offset = available - buf->Length();
    uint16_t attr_type, attr_length;
    // With only 1 to 3 declared bytes left, these reads either fail or run past end_mark; in the
    // second case fewer than end_mark bytes remain and the next check refuses the message.
    if (!buf->ReadUInt16(attr_type) || !buf->ReadUInt16(attr_length)) return false;
    // A value that runs past the declared length is refused before a byte of
    // it is read: it would take the bytes of whatever follows the message.
    if (buf->Length() < end_mark + attr_length) {
      LOG(LS_ERROR) << "wrong message length" << " (" << end_mark << " != "
                    << buf->Length() - attr_length << ")";
      return false;
    }
    const size_t padding = attr_length % 4 ? 4 - attr_length % 4 : 0;
    // Padding is skipped only when it lies inside the declared length, so a last attribute whose
    // padding was not counted is accepted. A 5-byte value wants 3 bytes of padding; if the message
    // ends right after the value, none are skipped.
    const size_t padding_skip = buf->Length() - attr_length - end_mark >= padding ? padding : 0;

    if (after_fingerprint || (after_integrity && attr_type != STUN_ATTR_FINGERPRINT)) {
      LOG(LS_VERBOSE) << "Ignored attribute type=" << attr_type << " after "
                      << (after_fingerprint ? "FINGERPRINT" : "MESSAGE-INTEGRITY");
      Skip(buf, attr_length + padding_skip);
      continue;
    }
    if (attr_type == STUN_ATTR_FINGERPRINT && attr_length == 4) {
      // The CRC covers everything before FINGERPRINT, the header's length
      // ending at FINGERPRINT, XOR 0x5354554e (RFC 5389 15.5).
      char header[kStunHeaderSize];
      memcpy(header, start, kStunHeaderSize);
      // The 8 is FINGERPRINT's own header and value. With its header at offset 52 the length
      // hashed is 52 - 20 + 8 = 40, even if the declared length goes on beyond it.
      const size_t length = offset - kStunHeaderSize + 8;
      header[2] = static_cast<char>((length >> 8) & 0xFF);
      header[3] = static_cast<char>(length & 0xFF);
      const uint32_t crc =
          Crc32(start + kStunHeaderSize, offset - kStunHeaderSize, Crc32(header, sizeof(header)));
      uint32_t value = 0;
      buf->ReadUInt32(value);
      if (value != (crc ^ kStunFingerprintXor)) {
        LOG(LS_WARNING) << "STUN message with a wrong FINGERPRINT";
        log_message();
        return false;
      }
      StunUInt32Attribute* fingerprint = new StunUInt32Attribute(STUN_ATTR_FINGERPRINT);
      fingerprint->SetValue(value);
      attrs_.push_back(fingerprint);
      after_fingerprint = true;
      // The value is exactly 4 bytes, so there is no padding to skip. A FINGERPRINT of another
      // length does not enter this branch and is refused by Create's length rule.
      continue;
    }

    const AttrInfo* info = FindAttr(attr_type);
    // Only optional types that the table cannot read are skipped. A readable one such as SOFTWARE
    // goes on to Create, where a length outside its range refuses the message.
    if (attr_type >= 0x8000 && !Readable(info)) {
      // Comprehension-optional: understood or not, the message stays readable.
      LOG(LS_VERBOSE) << "Skipped comprehension-optional attribute type=" << attr_type
                      << ", Attribute length is: " << attr_length;
      Skip(buf, attr_length + padding_skip);
      continue;
    }
    if (info && info->deprecated) {
      LOG(LS_WARNING) << "Found deprecated attribute type=" << info->name
                      << ", Attribute length is: " << attr_length;
      log_message();
    }
    StunAttribute* attr = StunAttribute::Create(attr_type, attr_length);
    if (!attr) {
      log_message();
      return false;
    }
    if (!attr->Read(buf)) {
      LOG(LS_WARNING) << "*** BAD ATTRIBUTE READ! attr length is " << attr_length
                      << ", attr type is " << attr_type;
      log_message();
      // The attribute is not in attrs_ yet, so nothing else would free it.
      delete attr;
      return false;
    }
    if (attr_type == STUN_ATTR_MESSAGE_INTEGRITY) {
      // The prefix is copied because CheckIntegrity may run after the buffer is gone. It stops
      // before MESSAGE-INTEGRITY's own header and keeps the header's length field as received,
      // which ComputeStunIntegrity replaces.
      integrity_prefix_.assign(start, offset);
      after_integrity = true;
    }
    attrs_.push_back(attr);
    Skip(buf, padding_skip);
  }

  if (buf->Length() != end_mark) {
    LOG(LS_ERROR) << "wrong message length" << " (" << end_mark << " != " << buf->Length()
                  << ")";
    return false;
  }
  return true;
}

std::string ComputeStunIntegrity(const char* prefix, size_t size, const std::string& key) {
  // Less than a full header leaves no length field to replace, so the result is 20 zero bytes.
  if (size < kStunHeaderSize) return std::string(kStunMessageIntegritySize, '\0');
  // The length field counts up to the end of MESSAGE-INTEGRITY, whatever
  // follows it.
  char header[kStunHeaderSize];
  memcpy(header, prefix, kStunHeaderSize);
  // For a prefix of 52 bytes the length is 52 - 20 + 4 + 20 = 56. The change is made in a copy of
  // the header, and the attributes are then hashed straight from |prefix|.
  const size_t length = size - kStunHeaderSize + 4 + kStunMessageIntegritySize;
  header[2] = static_cast<char>((length >> 8) & 0xFF);
  header[3] = static_cast<char>(length & 0xFF);
  HmacSha1 hmac;
  hmac.BeginKey();
  hmac.AddKey(key.data(), key.size());
  hmac.EndKey();
  hmac.BeginMessage();
  hmac.AddMessage(header, sizeof(header));
  hmac.AddMessage(prefix + kStunHeaderSize, size - kStunHeaderSize);
  uint8_t mac[kSha1DigestLength];
  hmac.EndMessage(mac);
  return std::string(reinterpret_cast<const char*>(mac), sizeof(mac));
}

void StunMessage::Write(netbase::ByteBuffer* buf) const {
  // The buffer may already hold other bytes, so positions within this message are counted from
  // here.
  const size_t base = buf->Length();
  buf->WriteUInt16(type_);
  buf->WriteUInt16(length_);
  buf->WriteString(transaction_id_);
  for (const StunAttribute* attr : attrs_) {
    if (attr->type() == STUN_ATTR_MESSAGE_INTEGRITY) {
      // Measured before MESSAGE-INTEGRITY's header is written, since the HMAC covers only what
      // comes before it.
      const size_t prefix = buf->Length() - base;
      std::string mac;
      if (integrity_key_.empty()) {
        LOG(LS_ERROR) << "StunMessage::Write: MESSAGE-INTEGRITY without a key";
        mac.assign(kStunMessageIntegritySize, '\0');
      } else {
        // The attribute's stored value is ignored and not updated; the computed value goes to the
        // buffer alone. Setting a different key and writing again therefore gives a fresh HMAC.
        mac = ComputeStunIntegrity(buf->Data() + base, prefix, integrity_key_);
      }
      buf->WriteUInt16(attr->type());
      buf->WriteUInt16(static_cast<uint16_t>(kStunMessageIntegritySize));
      buf->WriteString(mac);
      continue;
    }
    buf->WriteUInt16(attr->type());
    buf->WriteUInt16(attr->length());
    attr->Write(buf);
    WritePadding(buf, attr->length());
  }
}

void AddMessageIntegrity(StunMessage* msg) {
  StunByteStringAttribute* mi = StunAttribute::CreateByteString(STUN_ATTR_MESSAGE_INTEGRITY);
  // The zeros hold the place: AddAttribute must count 4 + 20 bytes now, although the HMAC is known
  // only when Write has laid out everything before it.
  mi->CopyBytes(std::string(kStunMessageIntegritySize, '\0').data(),
                static_cast<uint16_t>(kStunMessageIntegritySize));
  msg->AddAttribute(mi);
}

bool StunMessage::CheckIntegrity(const std::string& key) const {
  // The prefix is set by Read alone, so a message that was built locally fails this check even if
  // it contains MESSAGE-INTEGRITY.
  if (integrity_prefix_.empty()) return false;
  const StunByteStringAttribute* mi = GetByteString(STUN_ATTR_MESSAGE_INTEGRITY);
  if (!mi || mi->length() != kStunMessageIntegritySize) return false;
  std::string mac = ComputeStunIntegrity(integrity_prefix_.data(), integrity_prefix_.size(), key);
  return ConstantTimeEquals(mac.data(), mi->bytes(), kStunMessageIntegritySize);
}

}  // namespace p2p
