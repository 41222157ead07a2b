// One file share: an offer of files, images and folders between two users,
// carried by one Jingle session of the file-share type. The sender serves
// the items over HTTP on pseudo-TCP channels of the same session; the
// receiver fetches them one after another, stores each under its own name
// in its download folder and says "complete" after the last one. Keys for
// the items' bodies are negotiated in the offer and the answer.
//
// Threads: every object here lives on the XMPP (signalling) thread of the
// session manager, holds no lock and emits its signals synchronously there.
// Ownership: the transfer object deletes the FileShareSession; the session
// manager owns the Jingle session and the descriptions it parsed.
#ifndef NET_SESSION_FILESHARE_FILESHARE_H_
#define NET_SESSION_FILESHARE_FILESHARE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "net/base/buffer.h"
#include "net/base/httpserver.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/base/socketpool.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessiondescription.h"
#include "net/session/phone/cryptoparams.h"
#include "net/xmpp/jid.h"

class StreamCounter;
class StreamRelay;

namespace netbase {
class AsyncSocket;
class HttpClient;
class StreamInterface;
class TarStream;
}  // namespace netbase

namespace jabber {
class XmlElement;
}

namespace p2p {

// Bounds on what a peer's offer and channels may hold.
// Items per offer; an offer with more is refused whole.
const size_t kMaxFileShareItems = 1000;
// Bytes of one item name.
const size_t kMaxFileShareNameLength = 255;
// Pseudo-TCP channels of one session open at once, and names ever used.
const size_t kMaxFileShareChannels = 8;
const size_t kMaxFileShareChannelNames = 1024;
// Preview requests waiting for a scaled image.
const size_t kMaxPendingPreviews = 16;
// The largest download of an item whose size the offer leaves unknown
// (FileShareSession::set_max_unknown_item_size overrides it).
const uint64_t kDefaultMaxUnknownItemSize = uint64_t{4} << 30;
// What a folder's archive may hold beyond the bytes of its files: entry
// headers and padding.
const uint64_t kMaxFolderArchiveOverhead = 16 << 20;

// The ordered items of one offer.
class FileShareManifest {
 public:
  enum ItemType {
    IT_FILE = 0,    // A plain file.
    IT_IMAGE = 1,   // A file with pixel dimensions, which may be previewed.
    IT_FOLDER = 2,  // A folder tree, sent as a tar archive.
  };
  // A size the offer does not give.
  static constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

  struct Item {
    ItemType type;
    std::string name;    // Base name and extension, no folder.
    std::string folder;  // The folder part it was added with, with its separator.
    uint64_t size;       // SIZE_UNKNOWN when unknown.
    uint32_t width;      // Pixels; 0 for files and folders.
    uint32_t height;
  };
  typedef std::vector<Item> ItemList;

  // Each appends one item; |path| is split at its last "/" or "\".
  void AddFile(const std::string& path, uint64_t size);
  void AddImage(const std::string& path, uint64_t size, uint32_t width, uint32_t height);
  void AddFolder(const std::string& path, uint64_t size);

  size_t size() const { return items_.size(); }
  const Item& item(size_t index) const { return items_[index]; }
  const ItemList& items() const { return items_; }

  // Why this manifest must not be offered or accepted (a log text), or
  // empty when it may: more than kMaxFileShareItems items, a name that is
  // empty, "." or "..", longer than kMaxFileShareNameLength bytes or holding
  // a control character, two items of one name, an unknown item type.
  // A peer's offer is also refused for a folder part with a "." or ".."
  // component (|from_peer|).
  std::string Refusal(bool from_peer) const;

 private:
  void Add(ItemType type, const std::string& path, uint64_t size, uint32_t width,
           uint32_t height);
  ItemList items_;
};

// The states of a file share, as logs print them (FileShareStateName).
enum FileShareState {
  FS_NONE = 0,           // Constructed, no offer yet.
  FS_OFFER = 1,          // The offer exists (sent or received), not yet accepted.
  FS_TRANSFER = 2,       // Accepted; items are moving.
  FS_COMPLETE = 3,       // All items transferred.
  FS_LOCAL_CANCEL = 4,   // Declined or cancelled on this side.
  FS_REMOTE_CANCEL = 5,  // Declined or cancelled by the peer, or the session ended otherwise.
  FS_FAILURE = 6,        // A local error ended the transfer.
};
// "FS_OFFER"; "UNKNOWN TRANSFER STATE!" for any other value.
const char* FileShareStateName(int state);
void PrintTo(FileShareState state, std::ostream* os);

// The item name as it travels in a URL path: every byte but letters, digits
// and "-._~" as "%" and two uppercase hexadecimal digits.
std::string EncodeItemName(const std::string& name);

class FileShareSession : public netbase::StreamPool,
                         public netbase::MessageHandler,
                         public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  // What a file-share session description holds, offer or answer.
  class FileShareDescription : public SessionDescription {
   public:
    FileShareManifest manifest;
    bool supports_http = false;
    std::string source_path;   // Path prefix of item downloads.
    std::string preview_path;  // Path prefix of image previews.
    std::vector<CryptoParams> crypto_params;
    bool encryption_required = false;

    void set_manifest(const FileShareManifest& m) { manifest = m; }
    void set_crypto_params(const std::vector<CryptoParams>& params) { crypto_params = params; }
    void AddCryptoParams(const CryptoParams& params) { crypto_params.push_back(params); }
    const std::vector<CryptoParams>& cryptos() const { return crypto_params; }
    bool has_crypto_params() const { return !crypto_params.empty(); }
    void set_encryption_required(bool required) { encryption_required = required; }
  };

  // The negotiation of the items' keys.
  enum CryptoState {
    CRYPTO_INIT = 0,            // Nothing stored.
    CRYPTO_SENT_OFFER = 1,      // This side's offer is stored.
    CRYPTO_RECEIVED_OFFER = 2,  // The peer's offer is stored.
    CRYPTO_ACTIVE = 3,          // Keys negotiated; the items are encrypted.
  };
  enum CryptoAction { CA_OFFER = 0, CA_ANSWER = 1 };
  enum CryptoSource { CS_LOCAL = 0, CS_REMOTE = 1 };

  enum { MSG_PROXY_WAIT = 0, MSG_REFUSE = 1 };
  static const int kProxyWaitMs = 10000;
  // Bytes per direction of a proxy relay.
  static const uint32_t kRelayBufferSize = 65536;

  // |session| (not owned) is the file-share Jingle session. The encryption
  // flags come from the session client; required counts only when enabled.
  FileShareSession(Session* session, const std::string& user_agent, bool encryption_enabled,
                   bool encryption_required);
  ~FileShareSession() override;

  // Sender, FS_NONE: offers |manifest| (taken over, deleted before return)
  // to |peer|. A manifest that Refusal names ends the share in FS_FAILURE
  // without an offer.
  void Share(const jabber::Jid& peer, FileShareManifest* manifest);
  // Receiver, FS_OFFER: accepts and starts the downloads.
  void Accept();
  // FS_OFFER: rejects the offer.
  void Decline();
  // Any state but a completion state: ends the share from this side.
  void Cancel();

  // The Jingle session; null from its STATE_DEINIT on.
  Session* session() const { return session_; }
  FileShareState state() const { return state_; }
  bool IsComplete() const { return state_ > FS_TRANSFER; }
  bool IsClosed() const { return is_closed_; }
  bool is_sender() const;
  const jabber::Jid& jid() const;
  const FileShareManifest* manifest() const;
  const std::string& local_folder() const;
  void set_local_folder(const std::string& folder) { local_folder_ = folder; }
  // Where each received item was stored, indexed like the manifest.
  const std::vector<std::string>& stored_paths() const { return stored_paths_; }
  // The largest download of an item of unknown size.
  void set_max_unknown_item_size(uint64_t bytes) { max_unknown_item_size_ = bytes; }

  bool IsEncryptionEnabled() const { return encryption_enabled_; }
  bool IsEncryptionRequired() const { return encryption_required_; }
  // True exactly when the keys were negotiated: the items travel encrypted.
  bool IsEncrypted() const { return crypto_state_ == CRYPTO_ACTIVE; }
  CryptoState crypto_state() const { return crypto_state_; }

  const FileShareDescription* description() const;
  const FileShareDescription* local_description() const;
  const FileShareDescription* remote_description() const;

  // URLs and paths of the items.
  void GenerateTemporaryPrefix(std::string* prefix);
  void GetItemNetworkPath(size_t index, bool preview, std::string* path);
  bool GetItemBaseUrl(size_t index, bool preview, std::string* url);
  bool GetItemUrl(size_t index, std::string* url) { return GetItemBaseUrl(index, false, url); }
  bool GetImagePreviewUrl(size_t index, unsigned width, unsigned height, std::string* url);
  // A loopback proxy listener's address, the listener made on first use:
  // |remote| relays to the peer's server, else to this side's own.
  bool GetProxyAddress(netbase::SocketAddress& address, bool remote);

  // The stream pool of the receiver's HTTP client: a new "private-N"
  // channel for the session's peer (the JID text as host name), refused
  // (null, error -1) for any other address or without a session.
  netbase::StreamInterface* RequestConnectedStream(const netbase::SocketAddress& remote,
                                                   int* error) override;
  void ReturnConnectedStream(netbase::StreamInterface* stream) override;
  // Says "channel" and opens a pseudo-TCP channel of that name; the caller
  // owns the stream. Null past the channel bounds.
  netbase::StreamInterface* CreateChannel(const std::string& name);

  // Progress, 64-bit; false when a size is unknown.
  bool GetTotalSize(uint64_t& size);
  bool GetProgress(uint64_t& bytes);
  bool GetCurrentItemName(std::string* name);
  // The answer to SignalResampleRequest; |image| is taken over.
  void ResampleComplete(netbase::StreamInterface* image, netbase::HttpTransaction* transaction,
                        bool success);

  sigs::signal1<FileShareState, sigs::multi_threaded_local> SignalStateChanged;
  sigs::signal1<FileShareSession*, sigs::multi_threaded_local> SignalNextItem;
  sigs::signal1<FileShareSession*, sigs::multi_threaded_local> SignalProgress;
  sigs::signal4<std::string, int, int, netbase::HttpTransaction*, sigs::multi_threaded_local>
      SignalResampleRequest;

  // Slots of the Jingle session.
  void OnSessionState(Session* session, Session::State state);
  void OnSessionInfoMessage(Session* session, const XmlElements& elements);
  void OnSessionChannelGone(Session* session, const std::string& name);
  void OnMessage(netbase::Message* msg) override;

  // The key negotiation, driven by OnSessionState.
  bool SetCrypto(const std::vector<CryptoParams>& params, int action, int source);
  bool SetCryptoOffer(const std::vector<CryptoParams>& params, int source);
  bool SetCryptoAnswer(const std::vector<CryptoParams>& params, int source);
  bool NegotiateParams(const std::vector<CryptoParams>& answer, CryptoParams* selected);
  bool ApplyParams(const CryptoParams& send_params, const CryptoParams& recv_params);
  bool ResetParams();
  bool ParseKeyParams(const std::string& key_params, uint8_t* key, int expected_length);

 private:
  void OnInitiate();
  void SetState(FileShareState state, bool prevent_close);
  void DoClose(bool terminate);
  // Whether a required encryption is missing; logs and fails the share.
  bool FailUnlessEncryptionSatisfied(const char* where);
  // The peer's "channel": a pseudo-TCP channel for this side's server.
  void OnChannelRequest(const std::string& name);
  bool ChannelNameAllowed(const std::string& name, bool* refused_reason_logged);
  netbase::StreamInterface* ConnectChannel(const std::string& name);

  // Serving.
  void OnHttpRequest(netbase::HttpServer* server, netbase::HttpTransaction* transaction);
  void OnHttpRequestComplete(netbase::HttpServer* server, netbase::HttpTransaction* transaction,
                             int error);
  void OnHttpConnectionClosed(netbase::HttpServer* server, int error,
                              netbase::StreamInterface* stream);
  void OnNextEntry(const std::string& name, uint64_t size);
  void OnBytesCounted(uint64_t total);
  void OnProxyAccept(netbase::AsyncSocket* listener);
  void OnProxyClosed(StreamRelay* relay, int error);
  void CreateHttpServer();
  std::string ItemLocation(size_t index) const;

  // Downloads.
  void NextDownload();
  void OnHttpClientComplete(netbase::HttpClient* client, int error);
  void OnHttpClientClosed(netbase::HttpClient* client, int error);
  // Deletes the running download's partial item.
  void DiscardDownload();

  Session* session_;  // Not owned; null from STATE_DEINIT on.
  FileShareState state_ = FS_NONE;
  bool is_closed_ = false;
  bool is_sender_ = false;
  jabber::Jid jid_;
  FileShareManifest* manifest_ = nullptr;  // Owned.
  std::string source_path_;
  std::string preview_path_;
  std::string local_folder_;
  netbase::StreamCache stream_cache_;
  netbase::HttpClient* http_client_ = nullptr;  // Owned.
  netbase::HttpServer* http_server_ = nullptr;  // Owned.
  int serving_connection_id_ = 0;
  StreamCounter* counter_ = nullptr;  // Owned by the document that carries it.
  size_t item_transferring_ = 0;
  uint64_t transferred_bytes_ = 0;
  std::string download_path_;    // The running download's partial file or folder.
  std::string entry_name_;
  uint64_t entry_bytes_ = 0;     // File bytes the running folder download announced.
  bool download_overflow_ = false;  // They passed the offered size.
  netbase::TarStream* download_tar_ = nullptr;  // Inside the running download's document.
  std::vector<std::string> stored_paths_;
  std::vector<bool> served_;  // Sender: items served whole, once each.
  uint64_t served_bytes_ = 0;  // Sender: bytes of the item being served.
  bool cancelled_locally_ = false;
  bool accepted_ = false;  // The Jingle accept went out or came in.
  netbase::AsyncSocket* local_listener_ = nullptr;   // Owned.
  netbase::AsyncSocket* remote_listener_ = nullptr;  // Owned.
  netbase::SocketAddress closed_listener_address_;
  uint32_t next_channel_number_ = 1;
  std::list<StreamRelay*> proxy_relays_;
  std::string user_agent_;
  std::list<netbase::HttpTransaction*> pending_previews_;
  // Channel streams this side's server serves, and every name the peer used.
  std::set<netbase::StreamInterface*> served_channels_;
  std::set<std::string> channel_names_;
  uint64_t max_unknown_item_size_ = kDefaultMaxUnknownItemSize;

  CryptoState crypto_state_ = CRYPTO_INIT;
  std::vector<CryptoParams> offered_params_;
  netbase::Buffer send_key_;
  netbase::Buffer recv_key_;
  bool encryption_enabled_;
  bool encryption_required_;
};

}  // namespace p2p

#endif  // NET_SESSION_FILESHARE_FILESHARE_H_
