// The codec of every STUN and TURN message: connection checks between peers,
// binding requests to STUN servers and the TURN client's allocations,
// permissions, refreshes and indications. A StunMessage owns its attributes;
// Read parses one from a byte buffer and Write lays it out again, computing
// MESSAGE-INTEGRITY. Plain objects without locks, used on the thread of the
// port or request that owns them.
//
// Wire format: a 20-byte header (type, length, 16-byte transaction id; ids
// sent to servers begin with the magic cookie 0x2112A442) followed by
// attributes padded to 4 bytes. Addresses are IPv4 only. An attribute type
// outside the read table makes a message unreadable, except the
// comprehension-optional types (0x8000 and up), which are skipped so that
// servers that add their own can still be understood.
#ifndef NET_P2P_BASE_STUN_H_
#define NET_P2P_BASE_STUN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/base/bytebuffer.h"

namespace p2p {

enum StunMessageType {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_ALLOCATE_REQUEST = 0x0003,
  STUN_REFRESH_REQUEST = 0x0004,
  STUN_CREATE_PERMISSION_REQUEST = 0x0008,
  STUN_CHANNEL_BIND_REQUEST = 0x0009,
  STUN_SEND_INDICATION = 0x0016,
  STUN_DATA_INDICATION = 0x0017,
  STUN_BINDING_RESPONSE = 0x0101,
  STUN_ALLOCATE_RESPONSE = 0x0103,
  STUN_REFRESH_RESPONSE = 0x0104,
  STUN_CREATE_PERMISSION_RESPONSE = 0x0108,
  STUN_CHANNEL_BIND_RESPONSE = 0x0109,
  STUN_BINDING_ERROR_RESPONSE = 0x0111,
  STUN_ALLOCATE_ERROR_RESPONSE = 0x0113,
  STUN_REFRESH_ERROR_RESPONSE = 0x0114,
  STUN_CREATE_PERMISSION_ERROR_RESPONSE = 0x0118,
  STUN_CHANNEL_BIND_ERROR_RESPONSE = 0x0119,
};

enum StunAttributeType {
  STUN_ATTR_MAPPED_ADDRESS = 0x0001,
  STUN_ATTR_RESPONSE_ADDRESS = 0x0002,       // Deprecated.
  STUN_ATTR_CHANGE_REQUEST = 0x0003,         // Deprecated.
  STUN_ATTR_SOURCE_ADDRESS = 0x0004,         // Deprecated.
  STUN_ATTR_CHANGED_ADDRESS = 0x0005,        // Deprecated.
  STUN_ATTR_USERNAME = 0x0006,
  STUN_ATTR_PASSWORD = 0x0007,               // Deprecated.
  STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
  STUN_ATTR_ERROR_CODE = 0x0009,
  STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
  STUN_ATTR_REFLECTED_FROM = 0x000B,         // Deprecated.
  STUN_ATTR_CHANNEL_NUMBER = 0x000C,         // Not readable.
  STUN_ATTR_LIFETIME = 0x000D,
  STUN_ATTR_ALTERNATE_SERVER = 0x000E,       // Deprecated.
  STUN_ATTR_MAGIC_COOKIE = 0x000F,           // Deprecated.
  STUN_ATTR_BANDWIDTH = 0x0010,              // Deprecated.
  STUN_ATTR_DESTINATION_ADDRESS = 0x0011,    // Deprecated.
  STUN_ATTR_XOR_PEER_ADDRESS = 0x0012,
  STUN_ATTR_DATA = 0x0013,
  STUN_ATTR_REALM = 0x0014,
  STUN_ATTR_NONCE = 0x0015,
  STUN_ATTR_XOR_RELAYED_ADDRESS = 0x0016,
  STUN_ATTR_EVEN_PORT = 0x0018,              // Not readable.
  STUN_ATTR_REQUESTED_TRANSPORT = 0x0019,    // Written only.
  STUN_ATTR_DONT_FRAGMENT = 0x001A,
  STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
  STUN_ATTR_OPTIONS = 0x8001,                // Deprecated.
  STUN_ATTR_SOFTWARE = 0x8022,
  STUN_ATTR_ALTERNATE_SERVER2 = 0x8023,      // Skipped when read.
  STUN_ATTR_FINGERPRINT = 0x8028,
  STUN_ATTR_ICE_CONTROLLED = 0x8029,         // Skipped when read.
  STUN_ATTR_ICE_CONTROLLING = 0x802A,        // Skipped when read.
  STUN_ATTR_INVALID = 0xFFFF,                // Skipped when read.
};

enum StunErrorCodes {
  STUN_ERROR_BAD_REQUEST = 400,               // "BAD REQUEST"
  STUN_ERROR_UNAUTHORIZED = 401,              // "UNAUTHORIZED"
  STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,         // "UNKNOWN ATTRIBUTE"
  STUN_ERROR_STALE_CREDENTIALS = 430,         // "STALE CREDENTIALS"
  STUN_ERROR_INTEGRITY_CHECK_FAILURE = 431,   // "INTEGRITY CHECK FAILURE"
  STUN_ERROR_MISSING_USERNAME = 432,          // "MISSING USERNAME"
  STUN_ERROR_USE_TLS = 433,                   // "USE TLS"
  STUN_STALE_NONCE = 438,                     // "STALE NONCE"
  STUN_ERROR_SERVER_BUSY = 486,               // "SERVER BUSY"
  STUN_ERROR_SERVER_ERROR = 500,              // "SERVER ERROR"
  STUN_ERROR_GLOBAL_FAILURE = 600,            // "GLOBAL FAILURE"
};

extern const char STUN_ERROR_REASON_BAD_REQUEST[];
extern const char STUN_ERROR_REASON_UNAUTHORIZED[];
extern const char STUN_ERROR_REASON_UNKNOWN_ATTRIBUTE[];
extern const char STUN_ERROR_REASON_STALE_CREDENTIALS[];
extern const char STUN_ERROR_REASON_INTEGRITY_CHECK_FAILURE[];
extern const char STUN_ERROR_REASON_MISSING_USERNAME[];
extern const char STUN_ERROR_REASON_USE_TLS[];
extern const char STUN_ERROR_REASON_STALE_NONCE[];
extern const char STUN_ERROR_REASON_SERVER_BUSY[];
extern const char STUN_ERROR_REASON_SERVER_ERROR[];
extern const char STUN_ERROR_REASON_GLOBAL_FAILURE[];

const uint32_t kStunMagicCookie = 0x2112A442;
const size_t kStunHeaderSize = 20;
const size_t kStunTransactionIdLength = 16;
const size_t kStunMessageIntegritySize = 20;
const size_t kStunIntegrityKeyLength = 16;
// The most DATA a send indication carries: the message's length field is 16
// bits and counts XOR-PEER-ADDRESS, DONT-FRAGMENT and DATA's own header too.
const size_t kStunMaxDataLength = 65535 - 12 - 4 - 4;
// FINGERPRINT is the CRC-32 of the message before it XOR this.
const uint32_t kStunFingerprintXor = 0x5354554e;

// The log texts of the two tables: "STUN_BINDING_REQUEST",
// "Unknown Type=" + decimal; "STUN_ATTR_USERNAME", "UNKNOWN".
std::string StunMessageTypeName(uint16_t type);
const char* StunAttributeTypeName(uint16_t type);
// The success and error response types of a request type; request types
// without a mapping of their own give 0x0100 and 0x0110.
int GetStunResponseType(int request_type);
int GetStunErrorResponseType(int request_type);

// Base of all attributes: a type and a value length without padding.
class StunAttribute {
 public:
  virtual ~StunAttribute() {}

  // For parsing: the attribute for a type and a value length found on the
  // wire, or null (logged) when the read table does not allow them.
  static StunAttribute* Create(uint16_t type, uint16_t length);
  // For building: an empty attribute of a type of the factory table, or null
  // with the assertion "false" for a type of another class.
  static class StunAddressAttribute* CreateAddress(uint16_t type);
  static class StunUInt32Attribute* CreateUInt32(uint16_t type);
  static class StunByteStringAttribute* CreateByteString(uint16_t type);
  static class StunEmptyAttribute* CreateEmpty(uint16_t type);
  static class StunErrorCodeAttribute* CreateErrorCode();

  uint16_t type() const { return type_; }
  uint16_t length() const { return length_; }
  // Warns of a length above 100 for anything but DATA, and sets it anyway.
  void SetLength(uint16_t length);

  // Reads the value of length() bytes; false when the buffer holds too few.
  virtual bool Read(netbase::ByteBuffer* buf) = 0;
  virtual void Write(netbase::ByteBuffer* buf) const = 0;

 protected:
  StunAttribute(uint16_t type, uint16_t length) : type_(type), length_(length) {}

 private:
  uint16_t type_;
  uint16_t length_;
};

// An IPv4 transport address; the XOR types travel XORed with the cookie and
// are held plain.
class StunAddressAttribute : public StunAttribute {
 public:
  explicit StunAddressAttribute(uint16_t type);

  uint8_t family() const { return family_; }
  uint16_t port() const { return port_; }
  uint32_t ip() const { return ip_; }  // Host order.
  void SetFamily(uint8_t family) { family_ = family; }
  void SetPort(uint16_t port) { port_ = port; }
  void SetIP(uint32_t ip) { ip_ = ip; }

  bool Read(netbase::ByteBuffer* buf) override;
  void Write(netbase::ByteBuffer* buf) const override;

 private:
  bool IsXor() const;
  uint8_t family_ = 0;
  uint16_t port_ = 0;
  uint32_t ip_ = 0;
};

class StunUInt32Attribute : public StunAttribute {
 public:
  explicit StunUInt32Attribute(uint16_t type) : StunAttribute(type, 4) {}

  uint32_t value() const { return value_; }
  void SetValue(uint32_t value) { value_ = value; }

  bool Read(netbase::ByteBuffer* buf) override;
  void Write(netbase::ByteBuffer* buf) const override;

 private:
  uint32_t value_ = 0;
};

class StunByteStringAttribute : public StunAttribute {
 public:
  StunByteStringAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}
  ~StunByteStringAttribute() override;

  const char* bytes() const { return bytes_; }  // length() bytes, or null.
  std::string GetString() const { return bytes_ ? std::string(bytes_, length()) : std::string(); }
  // Copies the characters before the zero.
  void CopyBytes(const char* text);
  void CopyBytes(const void* bytes, uint16_t length);
  // Takes ownership of |bytes| (from new[]).
  void SetBytes(char* bytes, uint16_t length);

  bool Read(netbase::ByteBuffer* buf) override;
  void Write(netbase::ByteBuffer* buf) const override;

 private:
  char* bytes_ = nullptr;  // Owned array of length() bytes.
};

// DONT-FRAGMENT and its like: a value (normally none) kept as it came.
class StunEmptyAttribute : public StunByteStringAttribute {
 public:
  StunEmptyAttribute(uint16_t type, uint16_t length) : StunByteStringAttribute(type, length) {}
};

class StunErrorCodeAttribute : public StunAttribute {
 public:
  StunErrorCodeAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

  uint8_t error_class() const { return class_; }
  uint8_t number() const { return number_; }
  int error_code() const { return class_ * 100 + number_; }
  void SetErrorCode(int code);
  const std::string& reason() const { return reason_; }
  // Also sets the length to the reason's size + 4.
  void SetReason(const std::string& reason);

  bool Read(netbase::ByteBuffer* buf) override;
  void Write(netbase::ByteBuffer* buf) const override;

 private:
  uint8_t class_ = 0;
  uint8_t number_ = 0;
  std::string reason_;
};

class StunUInt16ListAttribute : public StunAttribute {
 public:
  StunUInt16ListAttribute(uint16_t type, uint16_t length) : StunAttribute(type, length) {}

  size_t Size() const { return attr_types_.size(); }
  uint16_t GetType(size_t index) const { return attr_types_[index]; }

  bool Read(netbase::ByteBuffer* buf) override;
  void Write(netbase::ByteBuffer* buf) const override;

 private:
  std::vector<uint16_t> attr_types_;
};

class StunMessage {
 public:
  StunMessage();
  ~StunMessage();
  StunMessage(const StunMessage&) = delete;
  StunMessage& operator=(const StunMessage&) = delete;

  uint16_t type() const { return type_; }
  void SetType(uint16_t type) { type_ = type; }
  uint16_t length() const { return length_; }
  const std::string& transaction_id() const { return transaction_id_; }
  // |id| must be 16 bytes long.
  void SetTransactionID(const std::string& id);

  // The long-term key as 32 hex digits (the MD5 of user:realm:password);
  // a text that is not 32 hex digits logs the assertion "0" and leaves no key.
  void SetIntegrityKey(const std::string& hex);
  // The short-term key: the bytes as they are (a candidate's password).
  void SetIntegrityKeyBytes(const std::string& key) { integrity_key_ = key; }
  const std::string& integrity_key() const { return integrity_key_; }

  // Takes ownership; the value must be complete, as its length is counted now.
  void AddAttribute(StunAttribute* attr);
  const std::vector<StunAttribute*>& attributes() const { return attrs_; }

  // The first attribute of |type|, still owned by the message, or null.
  const StunAddressAttribute* GetAddress(int type) const;
  const StunUInt32Attribute* GetUInt32(int type) const;
  const StunByteStringAttribute* GetByteString(int type) const;
  const StunErrorCodeAttribute* GetErrorCode() const;

  // Parses one message from |buf|; bytes after its declared length stay
  // unread. False, logged, for anything malformed or a FINGERPRINT that is
  // not the message's; nothing is read past the buffer or the declared
  // length. Attributes after MESSAGE-INTEGRITY (but FINGERPRINT) and after
  // FINGERPRINT are skipped.
  bool Read(netbase::ByteBuffer* buf);
  // Appends the message; MESSAGE-INTEGRITY gets the HMAC-SHA1 under the key
  // of everything before it, the header's length ending at it.
  void Write(netbase::ByteBuffer* buf) const;

  // Whether the message as read carried MESSAGE-INTEGRITY, and whether its
  // value is the HMAC-SHA1 under |key| of the bytes before it, computed with
  // the header's length ending at it (constant-time compare).
  bool has_integrity() const { return !integrity_prefix_.empty(); }
  bool CheckIntegrity(const std::string& key) const;

 private:
  uint16_t type_;
  uint16_t length_;
  std::string transaction_id_;
  std::vector<StunAttribute*> attrs_;  // Owned.
  std::string integrity_key_;          // Key bytes; empty until set.
  // As read: the header and the attributes before MESSAGE-INTEGRITY.
  std::string integrity_prefix_;
};

// Appends MESSAGE-INTEGRITY with 20 zero bytes; Write fills in the HMAC under
// the message's key. It must be the last attribute added (FINGERPRINT aside).
void AddMessageIntegrity(StunMessage* msg);

// The 20-byte MESSAGE-INTEGRITY value of a message whose header and
// attributes before MESSAGE-INTEGRITY are |prefix| (its length field is
// replaced by the length that ends at MESSAGE-INTEGRITY).
std::string ComputeStunIntegrity(const char* prefix, size_t size, const std::string& key);

}  // namespace p2p

#endif  // NET_P2P_BASE_STUN_H_
