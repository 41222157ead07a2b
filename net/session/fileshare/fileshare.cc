/*
 * Runs one file share between two peers over a session: one side offers a manifest of items, the
 * other accepts and fetches the items one after another by HTTP GET through channels of that
 * session. Session states drive the whole: OnSessionState records keys, sets up the manifest and
 * moves state_, while SetState and DoClose end the share. On the receiver NextDownload and
 * OnHttpClientComplete call each other until the manifest is used up; on the sender
 * OnChannelRequest feeds connections to the HTTP server, which OnHttpRequest answers. Both sides
 * share item_transferring_, counter_ and transferred_bytes_ for progress. Loopback listeners also
 * let local programs reach the items, by the own server or by relays to the peer.
 */
#include "net/session/fileshare/fileshare.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "net/base/asyncsocket.h"
#include "net/base/base64.h"
#include "net/base/cryptostream.h"
#include "net/base/fileutils.h"
#include "net/base/helpers.h"
#include "net/base/httpclient.h"
#include "net/base/md5.h"
#include "net/base/pathutils.h"
#include "net/base/socketserver.h"
#include "net/base/socketstream.h"
#include "net/base/stream.h"
#include "net/base/streamrelay.h"
#include "net/base/stringencode.h"
#include "net/base/tarstream.h"
#include "net/base/thread.h"
#include "net/session/fileshare/filesharelog.h"
#include "net/session/fileshare/partialitem.h"
#include "net/session/tunnel/pseudotcpchannel.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {

namespace {

typedef FileShareSession::FileShareDescription FileShareDescription;

// GetProxyAddress binds its listeners to this address, and OnProxyAccept compares the text of a
// caller's address with it, so both uses must keep the same spelling.
const char kLoopback[] = "127.0.0.1";

// Overwrites key material before its memory is given back.
void Wipe(void* data, size_t length) {
  // The volatile pointer keeps the compiler from dropping these stores as dead, which it could
  // otherwise do for a buffer that is not read again.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}

std::string WithSlash(const std::string& folder) {
  // "/a/b" becomes "/a/b/", "/a/b/" stays as it is, and an empty folder gives "/".
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

// "private-N" or "proxy-N", N a decimal number without leading zeros.
bool WellFormedChannelName(const std::string& name) {
  // Accepts "private-12" and "proxy-3"; refuses "private-", "private-0", "proxy-007" and
  // "private-1x". With leading zeros ruled out a number has one spelling, which matters because
  // OnChannelRequest compares names as text to find repeats.
  std::string number;
  if (name.compare(0, 8, "private-") == 0) {
    number = name.substr(8);
  } else if (name.compare(0, 6, "proxy-") == 0) {
    number = name.substr(6);
  } else {
    return false;
  }
  // Nine digits at most keep a name to 17 characters ("private-" and nine digits), which bounds
  // what channel_names_ stores for each entry.
  if (number.empty() || number.size() > 9 || number[0] == '0') return false;
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path prefix of the peer's offer goes into our request lines: it must
// be a plain path.
bool UsablePathPrefix(const std::string& prefix) {
  // An empty prefix passes here but opens nothing: OnHttpRequest tests each prefix for being
  // non-empty before it compares folders.
  if (prefix.empty()) return true;
  if (prefix[0] != '/' || prefix.size() > 1024) return false;
  return std::none_of(prefix.begin(), prefix.end(), [](char c) {
    // Without the cast a byte of 0x80 or more could be negative where char is signed and would
    // count as a control character. As written such bytes pass, while space, line breaks, other
    // control characters and DEL are refused, since they would break up a request line.
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// Refuses the writes of a download once its archive announced more file
// bytes than the offer gave the folder.
class DownloadGuard : public netbase::StreamAdapterInterface {
 public:
  // The guard keeps a pointer to the session's flag, not a copy, so that OnNextEntry can set it
  // during the transfer. The flag must outlive the guard.
  DownloadGuard(netbase::StreamInterface* stream, const bool* overflow)
      : StreamAdapterInterface(stream), overflow_(overflow) {}
  netbase::StreamResult Write(const void* data, size_t data_len, size_t* written,
                              int* error) override {
    // The flag is read before the data goes on, so a write during which it gets set still passes
    // and the next one fails. OnHttpClientComplete looks at the flag again for the case that no
    // further write comes.
    if (*overflow_) {
      if (error) *error = 0;
      return netbase::SR_ERROR;
    }
    return StreamAdapterInterface::Write(data, data_len, written, error);
  }

 private:
  const bool* overflow_;
};

}  // namespace

// The session is used at once and must not be null. stream_cache_ is built on this object, so
// streams it needs are asked for through RequestConnectedStream.
FileShareSession::FileShareSession(Session* session, const std::string& user_agent,
                                   bool encryption_enabled, bool encryption_required)
    : session_(session),
      stream_cache_(this),
      user_agent_(user_agent),
      encryption_enabled_(encryption_enabled),
      encryption_required_(encryption_enabled && encryption_required) {
  session_->SignalState.connect(this, &FileShareSession::OnSessionState);
  session_->SignalInfoMessage.connect(this, &FileShareSession::OnSessionInfoMessage);
  session_->SignalChannelGone.connect(this, &FileShareSession::OnSessionChannelGone);
}

FileShareSession::~FileShareSession() {
  FS_ASSERT(FS_NONE != state_);
  // An unfinished share is turned into a failure by plain assignment, not by SetState, so no
  // SignalStateChanged goes out from a half-destroyed object. The assignment must precede DoClose,
  // which asserts a final state.
  if (!IsClosed()) {
    if (!IsComplete()) state_ = FS_FAILURE;
    if (session_) DoClose(true);
  }
  if (session_) {
    session_->SignalState.disconnect(this);
    session_->SignalInfoMessage.disconnect(this);
    session_->SignalChannelGone.disconnect(this);
    session_ = nullptr;
  }
  // Preview requests still waiting for an image are answered while the server exists, and the list
  // is emptied so that no transaction pointer outlives them.
  for (netbase::HttpTransaction* transaction : pending_previews_) {
    transaction->response()->set_error(netbase::HC_NOT_FOUND);
    if (http_server_) http_server_->Respond(transaction);
  }
  pending_previews_.clear();
  for (StreamRelay* relay : proxy_relays_) delete relay;
  proxy_relays_.clear();
  // The client was created with a pointer to stream_cache_, a member; deleting the client in the
  // destructor body ends it before that member is destroyed.
  delete http_client_;
  http_client_ = nullptr;
  delete http_server_;
  http_server_ = nullptr;
  delete manifest_;
  manifest_ = nullptr;
  delete local_listener_;
  delete remote_listener_;
}

// ---------------------------------------------------------------------------
// Accessors

bool FileShareSession::is_sender() const {
  FS_ASSERT(FS_NONE != state_);
  return is_sender_;
}

const jabber::Jid& FileShareSession::jid() const {
  FS_ASSERT(FS_NONE != state_);
  return jid_;
}

const FileShareManifest* FileShareSession::manifest() const {
  FS_ASSERT(FS_NONE != state_);
  return manifest_;
}

const std::string& FileShareSession::local_folder() const {
  FS_ASSERT(!local_folder_.empty());
  return local_folder_;
}

// Gives the offer on either side: the initiator finds it in its own description, the other peer in
// the remote one. OnInitiate thus fills the same manifest and path prefixes on both ends.
const FileShareDescription* FileShareSession::description() const {
  FS_ASSERT(NULL != session_);
  if (!session_) return nullptr;
  return session_->initiator() ? local_description() : remote_description();
}

// Null without a session or before a description was set; callers have to test for it. Where there
// are several descriptions, the first one counts.
const FileShareDescription* FileShareSession::local_description() const {
  FS_ASSERT(session_);
  if (!session_ || session_->descriptions().empty()) return nullptr;
  return static_cast<const FileShareDescription*>(session_->descriptions()[0]);
}

const FileShareDescription* FileShareSession::remote_description() const {
  FS_ASSERT(session_);
  if (!session_ || session_->remote_descriptions().empty()) return nullptr;
  return static_cast<const FileShareDescription*>(session_->remote_descriptions()[0]);
}

// ---------------------------------------------------------------------------
// The offer and its answer

void FileShareSession::CreateHttpServer() {
  http_server_ = new netbase::HttpServer;
  // The peer's channels are bounded before they reach the server; the
  // local listener's connections (previews among them) come on top.
  http_server_->set_max_connections(2 * kMaxFileShareChannels + kMaxPendingPreviews);
  http_server_->SignalHttpRequest.connect(this, &FileShareSession::OnHttpRequest);
  http_server_->SignalHttpRequestComplete.connect(this, &FileShareSession::OnHttpRequestComplete);
  http_server_->SignalConnectionClosed.connect(this, &FileShareSession::OnHttpConnectionClosed);
}

void FileShareSession::Share(const jabber::Jid& peer, FileShareManifest* manifest) {
  // Takes ownership at entry, so the manifest is freed on each return path, the refused ones
  // included. The description gets its own copy further down.
  std::unique_ptr<FileShareManifest> owned(manifest);
  FS_ASSERT(FS_NONE == state_);
  FS_ASSERT(NULL != session_);
  if (!session_ || state_ != FS_NONE || !manifest) return;
  // Refusal returns the reason as text and an empty string for a usable manifest. The argument is
  // false for a share of our own and true for an offer received from the peer.
  const std::string refusal = manifest->Refusal(false);
  if (!refusal.empty()) {
    FS_LOG(LS_ERROR) << "FileShareSession::Share refused the share: " << refusal;
    SetState(FS_FAILURE, false);
    return;
  }
  CreateHttpServer();
  // The two prefixes are drawn separately, so that OnHttpRequest can tell from the folder alone
  // whether an item or its preview is wanted.
  FileShareDescription* description = new FileShareDescription;
  description->supports_http = true;
  description->manifest = *manifest;
  GenerateTemporaryPrefix(&description->source_path);
  GenerateTemporaryPrefix(&description->preview_path);
  if (encryption_enabled_) {
    description->crypto_params = GenerateCryptoParams({CS_AES_CFB_128});
    description->encryption_required = encryption_required_;
    FS_LOG(LS_INFO) << "FileShareSession::Share Added crypto parameters to file share session "
                       "description.";
  }
  // state_ is not set here. When the session reports STATE_SENTINITIATE, OnSessionState records
  // the offered keys and calls OnInitiate, which fills manifest_ and the prefixes and moves to
  // FS_OFFER.
  if (!session_->Initiate(peer.Str(), nullptr, description)) {
    FS_LOG(LS_ERROR) << "FileShareSession::Share: the offer could not be sent";
  }
}

void FileShareSession::Accept() {
  FS_ASSERT(FS_OFFER == state_);
  FS_ASSERT(NULL != session_);
  FS_ASSERT(NULL != manifest_);
  FS_ASSERT(!http_client_);
  FS_ASSERT(item_transferring_ == 0);
  // The asserted conditions are tested again so that a call in the wrong state returns without
  // effect. The test of http_client_ stops a second Accept from replacing a client and server
  // already in use.
  if (state_ != FS_OFFER || !session_ || !manifest_ || http_client_) return;
  http_client_ = new netbase::HttpClient(user_agent_, &stream_cache_);
  http_client_->SignalHttpClientComplete.connect(this, &FileShareSession::OnHttpClientComplete);
  http_client_->SignalHttpClientClosed.connect(this, &FileShareSession::OnHttpClientClosed);
  CreateHttpServer();

  const FileShareDescription* offer = remote_description();
  FileShareDescription* answer = new FileShareDescription;
  answer->supports_http = offer && offer->supports_http;
  if (encryption_enabled_ && offer && !offer->crypto_params.empty()) {
    // The first offered entry with the supported suite goes back unchanged, so NegotiateParams can
    // match it against the offer. If none fits, the list stays empty, which SetCryptoAnswer reads
    // as keys declined.
    for (const CryptoParams& params : offer->crypto_params) {
      if (params.HasCipherSuite(CS_AES_CFB_128)) {
        answer->crypto_params.push_back(params);
        FS_LOG(LS_INFO) << "FileShareSession::Accept Added crypto parameter to session "
                           "description.";
        break;
      }
    }
  }
  if (!session_->Accept(answer)) {
    FS_LOG(LS_ERROR) << "FileShareSession::Accept: the answer could not be sent";
  }
  // Accepting changes the session state, and OnSessionState may have ended the share by the time
  // the call returns. Going on would ask SetState to leave a final state.
  if (IsComplete()) return;
  SetState(FS_TRANSFER, false);
  // This must stand before NextDownload: if encryption is required and no keys are active, the
  // share fails before the first request is sent.
  if (!FailUnlessEncryptionSatisfied("p2p::FileShareSession::Accept")) return;
  NextDownload();
}

void FileShareSession::Decline() {
  FS_ASSERT(FS_OFFER == state_);
  FS_ASSERT(NULL != session_);
  if (!session_) return;
  // Set before Reject, because the resulting STATE_SENTREJECT makes OnSessionState read the flag
  // to choose between FS_LOCAL_CANCEL and FS_REMOTE_CANCEL. Cancel follows the same order for
  // Terminate.
  cancelled_locally_ = true;
  session_->Reject();
}

void FileShareSession::Cancel() {
  FS_ASSERT(!IsComplete());
  FS_ASSERT(NULL != session_);
  if (!session_ || IsComplete()) return;
  cancelled_locally_ = true;
  session_->Terminate();
}

bool FileShareSession::FailUnlessEncryptionSatisfied(const char* where) {
  // The sender has its own setting to go by; the receiver must also honour the flag in the offer.
  // A receiver with encryption disabled that gets an offer with encryption_required set therefore
  // ends in FS_FAILURE, since its crypto_state_ never becomes CRYPTO_ACTIVE.
  const FileShareDescription* offer = is_sender_ ? nullptr : remote_description();
  const bool required = encryption_required_ || (offer && offer->encryption_required);
  if (crypto_state_ == CRYPTO_ACTIVE) return true;
  if (required) {
    FS_LOG(LS_ERROR) << where
                     << ": encryption is required and no keys were negotiated; nothing "
                        "travels in the clear";
    SetState(FS_FAILURE, false);
    return false;
  }
  FS_LOG(LS_WARNING) << where << ": the items travel unencrypted";
  return true;
}

void FileShareSession::OnInitiate() {
  // Runs on both sides once the offer was sent or received. is_sender_ is settled first, as much
  // of the later code branches on it.
  is_sender_ = session_->initiator();
  jid_ = jabber::Jid(session_->remote_name());
  delete manifest_;
  manifest_ = new FileShareManifest;
  if (const FileShareDescription* d = description()) {
    *manifest_ = d->manifest;
    source_path_ = d->source_path;
    preview_path_ = d->preview_path;
  }
  // One flag per item, set in OnHttpRequestComplete when the item went out whole;
  // STATE_RECEIVEDTERMINATE reads them to judge whether the share is complete.
  served_.assign(manifest_->size(), false);
  if (local_folder_.empty()) {
    FS_LOG(LS_ERROR) << "FileShareSession - no local folder, using temp";
    netbase::Pathname temp;
    // If no temporary folder can be had either, local_folder_ stays empty.
    if (netbase::Filesystem::GetTemporaryFolder(temp, true, nullptr)) {
      local_folder_ = temp.pathname();
    }
  }
  FS_LOG(LS_INFO) << "p2p::FileShareSession::OnInitiate: "
                  << Session::StateToString(session_->state());
  // The state changes last, so that listeners of SignalStateChanged find the peer, manifest and
  // folder already filled in.
  SetState(FS_OFFER, false);
}

void FileShareSession::OnSessionState(Session* session, Session::State state) {
  FS_LOG(LS_INFO) << "FileShareSession::OnSessionState() session=" << session->id().id_str()
                  << " state=" << Session::StateToString(state);
  // Once the outcome is final, later session states no longer touch it; just the handling of
  // STATE_DEINIT at the end still applies.
  if (!IsComplete()) {
    const FileShareDescription* local = local_description();
    const FileShareDescription* remote = remote_description();
    // An empty list takes the place of keys when a description is absent. It is static so that the
    // references bound below refer to an object that stays alive.
    static const std::vector<CryptoParams> kNone;
    const std::vector<CryptoParams>& local_params = local ? local->crypto_params : kNone;
    const std::vector<CryptoParams>& remote_params = remote ? remote->crypto_params : kNone;
    switch (state) {
      case Session::STATE_SENTINITIATE:
        FS_LOG(LS_INFO) << "Setting LOCAL TX encryption parameters OFFER/LOCAL";
        // A failure to set keys is logged and does not stop the offer. Whether the share may go on
        // without keys is decided later by FailUnlessEncryptionSatisfied.
        if (!SetCrypto(local_params, CA_OFFER, CS_LOCAL)) {
          FS_LOG(LS_ERROR) << "Failure to set crypto parameters in SetCrypto with CA_OFFER";
        }
        OnInitiate();
        break;
      case Session::STATE_RECEIVEDINITIATE: {
        std::string refusal;
        // The checks run before OnInitiate, so no part of a refused offer gets into manifest_ or
        // the path prefixes.
        if (!remote) {
          refusal = "no description";
        } else if (!UsablePathPrefix(remote->source_path) ||
                   !UsablePathPrefix(remote->preview_path)) {
          refusal = "an unusable URL path";
        } else {
          refusal = remote->manifest.Refusal(true);
        }
        if (!refusal.empty()) {
          // The user never sees an offer that names what it must not.
          FS_LOG(LS_ERROR) << "Refused the file share offer of "
                           << session->remote_name().substr(0, 256) << ": " << refusal;
          // The refusal is posted and not carried out here, because failing the share terminates
          // the session, which is still in the middle of reporting this state. OnMessage does it
          // on MSG_REFUSE.
          netbase::Thread::Current()->Post(this, MSG_REFUSE);
          break;
        }
        FS_LOG(LS_INFO) << "Setting REMOTE RX decryption parameters OFFER/REMOTE";
        if (!SetCrypto(remote_params, CA_OFFER, CS_REMOTE)) {
          FS_LOG(LS_ERROR) << "Failed to set crypto parameters in SetCrypto with CA_OFFER";
        }
        OnInitiate();
        break;
      }
      case Session::STATE_SENTACCEPT:
        // Requests for item contents and channel requests are turned down until this flag is set,
        // whatever state_ says.
        accepted_ = true;
        FS_LOG(LS_INFO) << "Setting LOCAL TX encryption parameters ANSWER/LOCAL";
        if (!SetCrypto(local_params, CA_ANSWER, CS_LOCAL)) {
          FS_LOG(LS_ERROR) << "Failure to set crypto parameters in SetCrypto with CA_ANSWER";
        }
        SetState(FS_TRANSFER, false);
        break;
      case Session::STATE_RECEIVEDACCEPT:
        accepted_ = true;
        FS_LOG(LS_INFO) << "Setting REMOTE RX decryption parameters ANSWER/REMOTE";
        if (!SetCrypto(remote_params, CA_ANSWER, CS_REMOTE)) {
          FS_LOG(LS_ERROR) << "Failure to set crypto parameters in SetCrypto with CA_ANSWER";
        }
        if (remote_params.empty() && encryption_required_) {
          // The receiver declined the keys; an honest one ends the session
          // itself, and nothing is served in the clear meanwhile.
          FS_LOG(LS_WARNING) << "p2p::FileShareSession::OnSessionState: the answer declines "
                                "the required encryption; nothing will be served";
          // In this state keys_ok in OnHttpRequest is false, so requests for item contents get
          // HC_NOT_FOUND while the peer has time to end the session.
          SetState(FS_TRANSFER, false);
        } else if (FailUnlessEncryptionSatisfied("p2p::FileShareSession::OnSessionState")) {
          SetState(FS_TRANSFER, false);
        }
        break;
      case Session::STATE_INPROGRESS:
        // FS_NONE means OnInitiate has not run, as after a refused offer, so there is nothing to
        // transfer. In the usual case the state is FS_TRANSFER already and SetState returns at
        // once.
        if (state_ != FS_NONE) SetState(FS_TRANSFER, false);
        break;
      case Session::STATE_SENTREJECT:
      case Session::STATE_SENTTERMINATE:
      case Session::STATE_DEINIT:
        // A session that goes away before the share has finished counts as a cancellation, and the
        // flag set by Decline and Cancel tells whose it was.
        SetState(cancelled_locally_ ? FS_LOCAL_CANCEL : FS_REMOTE_CANCEL, false);
        break;
      case Session::STATE_RECEIVEDTERMINATE: {
        // Complete only when every item went out whole: a byte sum says
        // nothing about which items the peer got.
        const bool all_served =
            std::all_of(served_.begin(), served_.end(), [](bool served) { return served; });
        // Covers a peer that fetched everything and ended the session before its complete message
        // took effect. With two of three items served the result is FS_REMOTE_CANCEL, as it is for
        // a receiver in any case.
        SetState(is_sender_ && manifest_ && all_served ? FS_COMPLETE : FS_REMOTE_CANCEL, false);
        break;
      }
      case Session::STATE_RECEIVEDREJECT:
        SetState(FS_REMOTE_CANCEL, false);
        break;
      default:
        FS_ASSERT(false);
        break;
    }
  }
  if (state == Session::STATE_DEINIT) {
    // A share can be finished yet still open, for example FS_COMPLETE set with prevent_close. It
    // is closed now without Terminate, as the session is already being torn down, and the pointer
    // is dropped so that later calls find null.
    if (!IsClosed()) DoClose(false);
    session_ = nullptr;
  }
}

void FileShareSession::SetState(FileShareState state, bool prevent_close) {
  // Setting the current state again is harmless and sends no second signal; Accept relies on this,
  // since OnSessionState may have set FS_TRANSFER before it.
  if (state == state_) return;
  if (IsComplete()) {
    FS_ASSERT(false);
    return;
  }
  FS_LOG(LS_INFO) << "p2p::FileShareSession::SetState(" << FileShareStateName(state) << ")";
  // Assigned before closing, since DoClose asserts a final state and its Terminate can lead back
  // into OnSessionState, which must then see that the outcome is settled.
  state_ = state;
  // prevent_close holds back the closing for FS_COMPLETE alone: (FS_COMPLETE, true) leaves
  // channels and relays working, whereas (FS_FAILURE, true) closes like any other end.
  if (IsComplete() && !(state == FS_COMPLETE && prevent_close) && !IsClosed()) {
    if (session_) DoClose(true);
  }
  // Sent after the closing, so a listener that asks about the share sees it in its new condition.
  SignalStateChanged(state_);
}

void FileShareSession::DoClose(bool terminate) {
  FS_ASSERT(!is_closed_);
  FS_ASSERT(IsComplete());
  FS_ASSERT(NULL != session_);
  // Set first, so that whatever is called back during the teardown finds the share closed and
  // opens no new channel or stream.
  is_closed_ = true;
  // A download cut short ends without its completion and leaves nothing
  // behind.
  counter_ = nullptr;
  // counter_ and download_tar_ only point into the stream chain held by the client's response.
  // They are cleared before the client is reset so that nothing reaches a freed stream through
  // them.
  download_tar_ = nullptr;
  if (http_client_) {
    // Without the disconnect, the reset could report a completion and OnHttpClientComplete would
    // treat it as the result of the current item.
    http_client_->SignalHttpClientComplete.disconnect(this);
    http_client_->reset();
  }
  // Comes after the reset, so the transfer that writes to the partial item has been stopped before
  // the item is deleted.
  DiscardDownload();
  if (http_server_) {
    http_server_->CloseAll(true);
    serving_connection_id_ = 0;
    entry_name_.clear();
    counter_ = nullptr;
  }
  FS_ASSERT(NULL == counter_);
  if (remote_listener_) {
    // The address is saved while the socket is still open. GetProxyAddress goes on returning it,
    // so URLs built after the close match those handed out before.
    closed_listener_address_ = remote_listener_->GetLocalAddress();
    remote_listener_->Close();
    FS_LOG(LS_INFO) << "Proxy listener closed @ " << closed_listener_address_.ToString();
  }
  // Last, because terminating makes the session report new states to this object, which by then
  // has nothing left open.
  if (terminate && session_) session_->Terminate();
}

// ---------------------------------------------------------------------------
// Session-info messages and channels

void FileShareSession::OnSessionInfoMessage(Session* session, const XmlElements& elements) {
  if (IsClosed()) return;
  FS_ASSERT(NULL != session_);
  for (const jabber::XmlElement* element : elements) {
    if (is_sender_ && element->Name() == QN_SHARE_CHANNEL) {
      // A channel element without a name is skipped and the rest of the message is still handled.
      if (!element->HasAttr(jabber::QN_NAME)) continue;
      const std::string& name = element->Attr(jabber::QN_NAME);
      FS_LOG(LS_INFO) << "received channel: session=" << session->id().id_str()
                      << " channel=" << name.substr(0, 64);
      OnChannelRequest(name);
    } else if (is_sender_ && element->Name() == QN_SHARE_COMPLETE) {
      FS_LOG(LS_INFO) << "received complete: session=" << session->id().id_str();
      if (!accepted_) {
        // Nothing was fetched before the accept; a "complete" then would
        // only open the way to channels without one.
        FS_LOG(LS_WARNING) << "p2p::FileShareSession::OnSessionInfoMessage: complete before "
                              "the accept ignored";
      } else if (!IsComplete()) {
        // The share is complete but stays open, so the peer can still fetch items:
        // OnChannelRequest and OnHttpRequest accept FS_COMPLETE as well as FS_TRANSFER.
        SetState(FS_COMPLETE, true);
      }
    } else {
      FS_LOG(LS_WARNING) << "Unknown FileShareSession info message: "
                         << element->Name().Merged().substr(0, 256);
    }
    // A listener of the state change may have closed the share, in which case the remaining
    // elements no longer apply.
    if (IsClosed()) return;
  }
}

void FileShareSession::OnChannelRequest(const std::string& name) {
  const char* refusal = nullptr;
  // The tests go from the state of the share to the name and then to the limits. A refused name is
  // not recorded, so the peer may send it again, for instance once another channel has closed.
  if (!accepted_ || is_closed_ || (state_ != FS_TRANSFER && state_ != FS_COMPLETE)) {
    refusal = "the offer is not accepted";
  } else if (!WellFormedChannelName(name)) {
    refusal = "the name is malformed";
  } else if (channel_names_.count(name)) {
    refusal = "the name was used before";
  } else if (channel_names_.size() >= kMaxFileShareChannelNames) {
    refusal = "the session used all its channel names";
  } else if (served_channels_.size() >= kMaxFileShareChannels) {
    refusal = "too many channels are open";
  }
  if (refusal) {
    FS_LOG(LS_WARNING) << "p2p::FileShareSession::OnSessionInfoMessage: refused channel "
                       << name.substr(0, 64) << ": " << refusal;
    return;
  }
  // Recorded before connecting, so a name is used up even if the connection fails.
  channel_names_.insert(name);
  netbase::StreamInterface* stream = ConnectChannel(name);
  if (!stream) return;
  // Inserted before the server gets the stream, because a connection that closes during
  // HandleConnection makes OnHttpConnectionClosed erase the entry; inserting afterwards would
  // leave a stale one that takes up a place.
  served_channels_.insert(stream);
  if (http_server_->HandleConnection(stream) == netbase::HTTP_INVALID_CONNECTION_ID) {
    served_channels_.erase(stream);
  }
}

netbase::StreamInterface* FileShareSession::ConnectChannel(const std::string& name) {
  // Used by both ends: the receiver by way of CreateChannel, the sender by way of
  // OnChannelRequest. The stream is fetched before Connect so that there is something to delete,
  // in place of the channel object, when connecting fails.
  PseudoTcpChannel* channel = new PseudoTcpChannel(netbase::Thread::Current(), session_);
  netbase::StreamInterface* stream = channel->GetStream();
  if (!channel->Connect(name)) {
    FS_LOG(LS_WARNING) << "p2p::FileShareSession: channel " << name << " exists already";
    delete stream;
    return nullptr;
  }
  return stream;
}

void FileShareSession::OnSessionChannelGone(Session* session, const std::string& name) {
  FS_LOG(LS_WARNING) << "p2p::FileShareSession::OnSessionChannelGone: channel ("
                     << name.substr(0, 64) << ") is gone";
  FS_ASSERT(session == session_);
  // Looked up by name first, so a channel that the session no longer knows is left alone.
  if (TransportChannel* channel = session->GetChannel(name)) session->DestroyChannel(channel);
}

void FileShareSession::OnMessage(netbase::Message* msg) {
  if (msg->message_id == MSG_REFUSE) {
    if (!IsComplete()) SetState(FS_FAILURE, false);
    return;
  }
  if (msg->message_id != MSG_PROXY_WAIT) return;
  FS_LOG(LS_INFO) << "p2p::FileShareSession::OnMessage: MSG_PROXY_WAIT";
  // Tested afresh when the delay is over, since a relay may have started or the share may have
  // closed while the message was waiting.
  if (proxy_relays_.empty() && IsComplete() && !IsClosed() && session_) DoClose(true);
}

// ---------------------------------------------------------------------------
// Keys

bool FileShareSession::SetCrypto(const std::vector<CryptoParams>& params, int action,
                                 int source) {
  // With encryption disabled any keys are ignored and this counts as success; crypto_state_ is
  // left as it was, so no stream gets encrypted.
  if (!encryption_enabled_) return true;
  FS_LOG(LS_INFO) << "Setting " << params.size() << " Crypto parameters for "
                  << (action == CA_OFFER ? "offer" : "answer");
  if (action == CA_OFFER) return SetCryptoOffer(params, source);
  if (action == CA_ANSWER) return SetCryptoAnswer(params, source);
  return true;
}

bool FileShareSession::SetCryptoOffer(const std::vector<CryptoParams>& params, int source) {
  FS_LOG(LS_INFO) << "FileShareSession::SetCryptoOffer setting file share crypto parameters.";
  if (crypto_state_ != CRYPTO_INIT) {
    FS_LOG(LS_ERROR) << "Invalid state for crypto offer";
    return false;
  }
  // The whole list is kept until the answer names one entry. The new state remembers who made the
  // offer, which decides the direction of the keys in SetCryptoAnswer.
  offered_params_ = params;
  crypto_state_ = source == CS_REMOTE ? CRYPTO_RECEIVED_OFFER : CRYPTO_SENT_OFFER;
  return true;
}

bool FileShareSession::SetCryptoAnswer(const std::vector<CryptoParams>& params, int source) {
  FS_LOG(LS_INFO) << "FileShareSession::SetCryptoAnswer setting call crypto parameters.";
  // An answer must come from the side that did not offer: remote after our own offer, local after
  // a received one. Any other pairing, or an answer without an offer, is refused.
  const bool valid = (crypto_state_ == CRYPTO_SENT_OFFER && source == CS_REMOTE) ||
                     (crypto_state_ == CRYPTO_RECEIVED_OFFER && source == CS_LOCAL);
  if (!valid) {
    FS_LOG(LS_ERROR) << "Invalid state for crypto answer";
    return false;
  }
  // An empty answer declines the keys. That is a valid outcome and returns true, but leaves the
  // share without encryption, which the callers then check.
  if (params.empty()) return ResetParams();
  CryptoParams selected;
  if (!NegotiateParams(params, &selected)) return false;
  // Each side sends with the entry it put forward itself. The offerer encrypts with its offered
  // entry and decrypts with the answer's; the answering side does the reverse, so the directions
  // meet.
  if (crypto_state_ == CRYPTO_SENT_OFFER) return ApplyParams(selected, params[0]);
  return ApplyParams(params[0], selected);
}

bool FileShareSession::NegotiateParams(const std::vector<CryptoParams>& answer,
                                       CryptoParams* selected) {
  FS_LOG(LS_INFO) << "FileShareSession::NegotiateParams negotiating file share crypto "
                     "parameters.";
  bool found = false;
  if (!answer.empty()) {
    for (const CryptoParams& offered : offered_params_) {
      // Just the first entry of the answer is looked at. The result is a copy of the offered entry
      // and not of the answer's, since the caller needs the key material belonging to the offer.
      if (offered.Matches(answer[0])) {
        FS_LOG(LS_INFO) << "FileShareSession::NegotiateParams - Found a crypto match";
        *selected = offered;
        found = true;
        break;
      }
    }
  }
  if (!found) FS_LOG(LS_WARNING) << "Invalid parameters in secure file share answer";
  return found;
}

bool FileShareSession::ApplyParams(const CryptoParams& send_params,
                                   const CryptoParams& recv_params) {
  const int send_length = kCryptoKeyLength;
  if (send_params.cipher_suite != CS_AES_CFB_128) {
    FS_LOG(LS_ERROR) << "Send key length not supported!";
  }
  const int recv_length = kCryptoKeyLength;
  if (recv_params.cipher_suite != CS_AES_CFB_128) {
    FS_LOG(LS_ERROR) << "Recv key length not supported!";
  }
  uint8_t send_key[kCryptoKeyLength];
  uint8_t recv_key[kCryptoKeyLength];
  // Both keys go into local arrays first, and the members change only if both parse. A bad second
  // key therefore leaves neither send_key_ nor recv_key_ half replaced.
  const bool ok = ParseKeyParams(send_params.key_params, send_key, send_length) &&
                  ParseKeyParams(recv_params.key_params, recv_key, recv_length);
  if (ok) {
    // The offer is no longer needed. Clearing it does not disturb the parameters in use here, as
    // NegotiateParams copied its match out of the list.
    offered_params_.clear();
    crypto_state_ = CRYPTO_ACTIVE;
    FS_LOG(LS_INFO) << "Secure fileshare activated with negotiated parameters:"
                    << " send cipher_suite " << send_params.cipher_suite.substr(0, 64)
                    << " recv cipher_suite " << recv_params.cipher_suite.substr(0, 64);
    send_key_ = netbase::Buffer(send_key, sizeof(send_key));
    recv_key_ = netbase::Buffer(recv_key, sizeof(recv_key));
  } else {
    FS_LOG(LS_WARNING) << "Failed to apply negotiated SRTP parameters";
  }
  // Runs on success and on failure, since the first key may have been parsed even when the second
  // was not.
  Wipe(send_key, sizeof(send_key));
  Wipe(recv_key, sizeof(recv_key));
  return ok;
}

bool FileShareSession::ResetParams() {
  // Back in CRYPTO_INIT the share counts as having no keys: FailUnlessEncryptionSatisfied then
  // fails it or logs that the items travel unencrypted, depending on what is required.
  offered_params_.clear();
  crypto_state_ = CRYPTO_INIT;
  FS_LOG(LS_INFO) << "SRTP reset to init state";
  return true;
}

bool FileShareSession::ParseKeyParams(const std::string& key_params, uint8_t* key,
                                      int expected_length) {
  // The text consists of a seven-character key method followed by the key in base64.
  if (key_params.compare(0, 7, kInlineKeyMethod) != 0) {
    FS_LOG(LS_INFO) << "FileShareSession::ParseKeyParams - wrong key-method.";
    return false;
  }
  std::string decoded;
  // The decoded length must match exactly: a longer key would overrun the caller's array and a
  // shorter one would leave its tail unset.
  const bool ok = netbase::Base64::Decode(key_params.substr(7), netbase::Base64::kStrict,
                                          &decoded, nullptr) &&
                  decoded.size() == static_cast<size_t>(expected_length);
  if (ok) {
    memcpy(key, decoded.data(), decoded.size());
  } else {
    FS_LOG(LS_INFO) << "FileShareSession::ParseKeyParams - base64 decode failed OR keylength "
                       "wrong, KeyStrLen: "
                    << decoded.size() << " Decoded Len: " << expected_length;
  }
  // The decoded copy is wiped even when it was rejected; the test for empty avoids handing over a
  // zero-length buffer.
  if (!decoded.empty()) Wipe(&decoded[0], decoded.size());
  return ok;
}

// ---------------------------------------------------------------------------
// URLs, paths and streams

void FileShareSession::GenerateTemporaryPrefix(std::string* prefix) {
  // The random string goes through a hash, so the prefix consists of characters that
  // UsablePathPrefix lets pass on the other side. The closing slash is needed because
  // OnHttpRequest compares a folder that includes its last slash.
  FS_ASSERT(NULL != prefix);
  if (!prefix) return;
  *prefix = "/temporary/" + netbase::MD5(CreateRandomString(32)) + "/";
}

void FileShareSession::GetItemNetworkPath(size_t index, bool preview, std::string* path) {
  FS_ASSERT(index < manifest_->size());
  FS_ASSERT(NULL != path);
  // With an index out of range the path is left untouched. Otherwise it is the prefix and the
  // encoded item name, and OnHttpRequest decodes that name before looking it up.
  if (!path || !manifest_ || index >= manifest_->size()) return;
  *path = (preview ? preview_path_ : source_path_) + EncodeItemName(manifest_->item(index).name);
}

std::string FileShareSession::ItemLocation(size_t index) const {
  const FileShareManifest::Item& item = manifest_->item(index);
  // The item's own folder is used as it stands and must end in a slash, while local_folder_ gets
  // one if needed: "/home/u" with item "a.txt" gives "/home/u/a.txt".
  const std::string folder = item.folder.empty() ? WithSlash(local_folder_) : item.folder;
  return folder + item.name;
}

bool FileShareSession::GetItemBaseUrl(size_t index, bool preview, std::string* url) {
  FS_ASSERT(NULL != url);
  if (!url || !manifest_ || index >= manifest_->size()) {
    FS_ASSERT(false);
    return false;
  }
  bool remote = false;
  if (is_sender_) {
    // The sender has the item on disk and needs no listener for it; its previews still go through
    // the local listener to its own server.
    if (!preview) {
      *url = netbase::Pathname(ItemLocation(index)).url();
      return true;
    }
  } else {
    // stored_paths_ grows as downloads finish and can be shorter than the manifest, and skipped
    // items leave empty entries, hence both tests. Items not stored yet are reached at the peer by
    // the remote listener.
    if (!preview && index < stored_paths_.size() && !stored_paths_[index].empty()) {
      *url = stored_paths_[index];
      return true;
    }
    remote = true;
  }
  netbase::SocketAddress address;
  if (!GetProxyAddress(address, remote)) return false;
  std::string path;
  GetItemNetworkPath(index, preview, &path);
  *url = netbase::Url<char>(path, address.IPAsString(), address.port()).url();
  return true;
}

bool FileShareSession::GetImagePreviewUrl(size_t index, unsigned width, unsigned height,
                                          std::string* url) {
  if (!GetItemBaseUrl(index, true, url)) return false;
  if (manifest_->item(index).type != FileShareManifest::IT_IMAGE) {
    FS_ASSERT(false);
    return false;
  }
  char query[64];
  // The form must match the sscanf pattern in OnHttpRequest, which refuses trailing text. Two
  // ten-digit numbers make 35 characters, so the 64-byte buffer cannot cut the query short.
  snprintf(query, sizeof(query), "?width=%u&height=%u", width, height);
  url->append(query);
  return true;
}

bool FileShareSession::GetProxyAddress(netbase::SocketAddress& address, bool remote) {
  // A reference to the member pointer, so the assignment below stores the new listener for later
  // calls. Each of the two listeners is created when it is first asked for.
  netbase::AsyncSocket*& listener = remote ? remote_listener_ : local_listener_;
  if (!listener) {
    netbase::SocketServer* server = netbase::Thread::Current()->socketserver();
    netbase::AsyncSocket* socket = server ? server->CreateAsyncSocket(SOCK_STREAM) : nullptr;
    if (!socket) return false;
    // Port 0 lets the system choose a free port. The member is set only after Bind and Listen
    // succeeded, so a failed attempt leaves it null and the next call tries again.
    if (socket->Bind(netbase::SocketAddress(kLoopback, 0, false)) != 0 || socket->Listen(5) != 0) {
      delete socket;
      return false;
    }
    FS_LOG(LS_INFO) << "Proxy listener available @ " << socket->GetLocalAddress().ToString();
    socket->SignalReadEvent.connect(this, &FileShareSession::OnProxyAccept);
    listener = socket;
  }
  // After DoClose the remote listener still exists but is closed, and the address saved there is
  // returned in its place.
  if (listener->GetState() == netbase::Socket::CS_CLOSED) {
    if (!remote) return false;
    address = closed_listener_address_;
    return true;
  }
  address = listener->GetLocalAddress();
  return !address.IsAny();
}

netbase::StreamInterface* FileShareSession::RequestConnectedStream(
    const netbase::SocketAddress& remote, int* error) {
  // The client names its server by the peer's Jid, as NextDownload sets it, and not by a network
  // address. Any other host is refused, an empty Jid too, since no stream but a channel of this
  // session is on offer.
  if (remote.hostname() != jid_.Str() || jid_.Str().empty()) {
    FS_LOG(LS_ERROR) << "p2p::FileShareSession::RequestConnectedStream: refused a stream for "
                     << remote.hostname().substr(0, 256) << ", which is not the peer";
    if (error) *error = -1;
    return nullptr;
  }
  FS_ASSERT(!IsClosed());
  FS_ASSERT(NULL != session_);
  if (!session_ || IsClosed()) {
    if (error) *error = -1;
    return nullptr;
  }
  // The counter is shared with the "proxy-" names and also moves on after a failure, so numbers do
  // not repeat within the session. It has to start at 1 or more, because the peer refuses a number
  // beginning with 0.
  const std::string name = "private-" + std::to_string(next_channel_number_++);
  netbase::StreamInterface* stream = CreateChannel(name);
  if (error) *error = stream ? 0 : -1;
  return stream;
}

void FileShareSession::ReturnConnectedStream(netbase::StreamInterface* stream) {
  // Handed to the thread for disposal and not deleted on the spot, as the caller may still be
  // inside a call from this stream.
  netbase::Thread::Current()->Dispose(stream);
}

netbase::StreamInterface* FileShareSession::CreateChannel(const std::string& name) {
  FS_ASSERT(NULL != session_);
  if (!session_) return nullptr;
  jabber::XmlElement* channel = new jabber::XmlElement(QN_SHARE_CHANNEL, true);
  channel->AddAttr(jabber::QN_NAME, name);
  XmlElements elements(1, channel);
  // The peer is told the name before our end connects; its OnChannelRequest then connects a
  // channel of the same name, and the two ends meet.
  session_->SendInfoMessage(elements);
  return ConnectChannel(name);
}

// ---------------------------------------------------------------------------
// Serving

void FileShareSession::OnHttpRequest(netbase::HttpServer* server,
                                     netbase::HttpTransaction* transaction) {
  const std::string& target = transaction->request()->path;
  FS_LOG(LS_INFO) << "p2p::FileShareSession::OnHttpRequest: (" << target.substr(0, 512) << ")";
  FS_ASSERT(server == http_server_);
  // "/temporary/ab/x%20y.jpg?width=64&height=48" splits into folder "/temporary/ab/", name "x
  // y.jpg" and query "width=64&height=48". Decoding comes after the cut at the last slash, so an
  // encoded slash ends up in the name and cannot change the folder.
  const size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  const size_t cut = path.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  const std::string requested = netbase::TransformToString(
      cut == std::string::npos ? path : path.substr(cut + 1), netbase::UrlUnescape);
  const bool preview = !preview_path_.empty() && folder == preview_path_;
  const bool source = !source_path_.empty() && folder == source_path_;

  size_t index = 0;
  const FileShareManifest::Item* item = nullptr;
  if ((preview || source) && manifest_) {
    // The decoded name serves just to find an entry; the location on disk is later built from the
    // manifest or stored_paths_, not from the request. If two items share a name, the first is
    // served.
    for (size_t i = 0; i < manifest_->size(); ++i) {
      FS_LOG(LS_INFO) << "++++ " << manifest_->item(i).name << " " << requested.substr(0, 256);
      if (manifest_->item(i).name == requested) {
        index = i;
        item = &manifest_->item(i);
        break;
      }
    }
  }

  std::string content_type = "application/octet-stream";
  netbase::StreamInterface* document = nullptr;
  // Items go out only after the accept, and never in the clear when
  // encryption is required.
  const bool accepted =
      accepted_ && !is_closed_ && (state_ == FS_TRANSFER || state_ == FS_COMPLETE);
  const bool keys_ok = crypto_state_ == CRYPTO_ACTIVE || !encryption_required_;
  if (item && preview) {
    unsigned width = 0, height = 0;
    char end = 0;
    std::string image;
    if (is_sender_) {
      image = ItemLocation(index);
    } else if (index < stored_paths_.size()) {
      image = stored_paths_[index];
    }
    // The final %c catches trailing text: "width=64&height=48" yields 2 and goes on,
    // "width=64&height=48x" yields 3 and is turned down. A preview that fails one of these tests
    // falls through to HC_NOT_FOUND.
    if (item->type == FileShareManifest::IT_IMAGE && !query.empty() &&
        sscanf(query.c_str(), "width=%u&height=%u%c", &width, &height, &end) == 2 &&
        !image.empty() && pending_previews_.size() < kMaxPendingPreviews) {
      // A width of 0 becomes 1 and one of 5000 becomes 1024, so the int casts below cannot
      // overflow.
      width = std::min(std::max(width, 1u), 1024u);
      height = std::min(std::max(height, 1u), 1024u);
      // Queued before the signal, because a listener may call ResampleComplete straight away, and
      // that looks the transaction up in this list.
      pending_previews_.push_back(transaction);
      SignalResampleRequest(image, static_cast<int>(width), static_cast<int>(height),
                            transaction);
      // Leaves without responding; ResampleComplete answers later, or the destructor does if the
      // image never comes.
      return;
    }
  } else if (item && source && accepted && keys_ok) {
    std::string location;
    if (is_sender_) {
      location = ItemLocation(index);
    } else if (index < stored_paths_.size()) {
      // The receiver serves only what it stored itself.
      location = stored_paths_[index];
    }
    if (location.empty()) {
      // Nothing of ours to serve.
    } else if (item->type == FileShareManifest::IT_FOLDER) {
      netbase::TarStream* tar = new netbase::TarStream;
      const netbase::Pathname where(location);
      // The archive is opened at the folder part of the location, and the filter limits it to the
      // item: for "pics" to names under "pics/". NextDownload sets the same filter on the
      // receiving side.
      tar->AddNameFilter(item->name + "/");
      if (tar->OpenFolder(where.folder(), true)) {
        tar->SignalTarEntry.connect(this, &FileShareSession::OnNextEntry);
        document = tar;
        content_type = "application/x-tar";
      } else {
        delete tar;
      }
    } else {
      FS_LOG(LS_INFO) << "opening file " << location;
      netbase::FileStream* file = new netbase::FileStream;
      if (file->Open(location, "rb")) {
        FS_LOG(LS_INFO) << "File opened";
        document = file;
      } else {
        delete file;
      }
    }
  }
  if (document && crypto_state_ == CRYPTO_ACTIVE) {
    FS_LOG(LS_INFO) << "FileShareSession::OnHttpRequest: Enabling encrypted stream.";
    // The encryption sits below the counter added further down, so served_bytes_ counts what
    // leaves the CryptoStream. Comparing it with the item size relies on the stream keeping the
    // length.
    document = new netbase::CryptoStream(document, send_key_);
  }
  if (!document) {
    transaction->response()->set_error(netbase::HC_NOT_FOUND);
  } else if (!is_sender_) {
    // On the receiver counter_ and item_transferring_ describe the running download, so serving a
    // stored item must not touch them.
    transaction->response()->set_success(content_type, document, netbase::HC_OK);
  } else {
    FS_ASSERT(NULL == counter_);
    StreamCounter* counter = new StreamCounter(document);
    counter->SignalBytesCounted.connect(this, &FileShareSession::OnBytesCounted);
    transaction->response()->set_success(content_type, counter, netbase::HC_OK);
    // The connection id lets OnHttpRequestComplete recognise the end of this transfer among others
    // such as previews, and item_transferring_ tells it which item to credit.
    serving_connection_id_ = transaction->connection_id();
    item_transferring_ = index;
    counter_ = counter;
    served_bytes_ = 0;
  }
  FS_LOG(LS_INFO) << "p2p::FileShareSession::OnHttpRequest: Result: "
                  << transaction->response()->scode;
  http_server_->Respond(transaction);
}

void FileShareSession::OnHttpRequestComplete(netbase::HttpServer* server,
                                             netbase::HttpTransaction* transaction, int error) {
  FS_LOG(LS_INFO) << "p2p::FileShareSession::OnHttpRequestComplete: ("
                  << transaction->request()->path.substr(0, 512) << ", " << error << ")";
  FS_ASSERT(server == http_server_);
  // Completions of previews and error responses also arrive here and must not clear the running
  // transfer. An id of 0 means that no item is being served.
  if (transaction->connection_id() != serving_connection_id_ || serving_connection_id_ == 0) {
    return;
  }
  FS_ASSERT(item_transferring_ < manifest_->size());
  FS_ASSERT(NULL != counter_);
  serving_connection_id_ = 0;
  entry_name_.clear();
  counter_ = nullptr;
  if (error == 0 && manifest_ && item_transferring_ < manifest_->size()) {
    const FileShareManifest::Item& item = manifest_->item(item_transferring_);
    // An item of unknown size counts as 1, the same as in GetTotalSize, so that a finished share
    // adds up to the total.
    transferred_bytes_ += item.size == FileShareManifest::SIZE_UNKNOWN ? 1 : item.size;
    // Whole: a file's bytes as offered (an archive's size is not the sum
    // of its files').
    const bool whole = item.type == FileShareManifest::IT_FOLDER ||
                       item.size == FileShareManifest::SIZE_UNKNOWN || served_bytes_ == item.size;
    // A file offered with 1000 bytes that went out with 990, perhaps because it shrank meanwhile,
    // is not marked, and a terminate from the peer then does not count as complete.
    if (whole) served_[item_transferring_] = true;
  }
}

void FileShareSession::OnHttpConnectionClosed(netbase::HttpServer* server, int error,
                                              netbase::StreamInterface* stream) {
  (void)server;
  FS_LOG(LS_INFO) << "p2p::FileShareSession::OnHttpConnectionClosed: (" << error << ")";
  // Frees a place under kMaxFileShareChannels. Connections from the local listener are not in the
  // set, and for them this does nothing.
  served_channels_.erase(stream);
  netbase::Thread::Current()->Dispose(stream);
}

void FileShareSession::OnNextEntry(const std::string& name, uint64_t size) {
  FS_LOG(LS_VERBOSE) << "p2p::FileShareSession::OnNextEntry: (" << name << ", " << size << ")";
  entry_name_ = name;
  // download_tar_ is set just while a folder is being received; when serving a folder, the entry
  // is merely noted for display.
  if (download_tar_ && manifest_ && item_transferring_ < manifest_->size()) {
    const uint64_t offered = manifest_->item(item_transferring_).size;
    const uint64_t bound = offered == FileShareManifest::SIZE_UNKNOWN ? max_unknown_item_size_
                                                                       : offered;
    entry_bytes_ += size;
    // The second test catches a sum that wraps: with a bound of 100, 60 bytes so far and an entry
    // announcing 2^64-10, the sum becomes 50 and would pass the first test alone.
    if (entry_bytes_ > bound || size > bound) {
      FS_LOG(LS_ERROR) << "p2p::FileShareSession::OnNextEntry: the folder holds more than the "
                       << bound << " bytes offered";
      download_overflow_ = true;
    }
  }
  SignalNextItem(this);
}

void FileShareSession::OnBytesCounted(uint64_t total) {
  // The sender keeps the count in a member because OnHttpRequestComplete needs it; the receiver
  // reads it from counter_ when the download ends.
  if (is_sender_) served_bytes_ = total;
  SignalProgress(this);
}

void FileShareSession::ResampleComplete(netbase::StreamInterface* image,
                                        netbase::HttpTransaction* transaction, bool success) {
  // The pointer is compared before it is used, so an answer for a transaction no longer waiting
  // touches nothing and just frees the image. The method owns the image in either case and hands
  // it on only with a successful response.
  auto it = std::find(pending_previews_.begin(), pending_previews_.end(), transaction);
  if (it == pending_previews_.end()) {
    delete image;
    return;
  }
  pending_previews_.erase(it);
  if (success && image) {
    transaction->response()->set_success("application/octet-stream", image, netbase::HC_OK);
  } else {
    delete image;
    transaction->response()->set_error(netbase::HC_NOT_FOUND);
  }
  http_server_->Respond(transaction);
}

void FileShareSession::OnProxyAccept(netbase::AsyncSocket* listener) {
  bool remote = false;
  if (listener == remote_listener_) {
    remote = true;
    FS_ASSERT(NULL != session_);
  } else if (listener != local_listener_) {
    FS_ASSERT(false);
    return;
  }
  // The number of connections taken per event is capped, so a burst of them cannot hold the thread
  // here for long.
  for (int accepted = 0; accepted < 64; ++accepted) {
    netbase::SocketAddress peer;
    netbase::AsyncSocket* socket = static_cast<netbase::AsyncSocket*>(listener->Accept(&peer));
    if (!socket) break;
    if (peer.IPAsString() != kLoopback) {
      delete socket;
      continue;
    }
    FS_LOG(LS_VERBOSE) << "p2p::FileShareSession::OnProxyAccept" << (remote ? "[remote]" : "[local]");
    if (!remote) {
      if (http_server_) {
        // Connections to the local listener are answered by our own server; those to the remote
        // listener get a channel to the peer's server instead.
        http_server_->HandleConnection(new netbase::SocketStream(socket));
      } else {
        delete socket;
      }
      continue;
    }
    const std::string name = "proxy-" + std::to_string(next_channel_number_++);
    netbase::StreamInterface* channel = nullptr;
    // Checked before CreateChannel, which would already announce the channel to the peer. If it is
    // refused, deleting the socket ends the local connection.
    if (session_ && !IsClosed() && proxy_relays_.size() < kMaxFileShareChannels) {
      channel = CreateChannel(name);
    }
    if (!channel) {
      FS_LOG(LS_WARNING) << "p2p::FileShareSession::OnProxyAccept: CreateChannel(" << name
                         << ") failed";
      delete socket;
      continue;
    }
    StreamRelay* relay = new StreamRelay(new netbase::SocketStream(socket), channel,
                                         kRelayBufferSize);
    relay->SignalRelayClosed.connect(this, &FileShareSession::OnProxyClosed);
    // Listed before PumpAll, since a relay that closes during its first pumping calls
    // OnProxyClosed, which expects to find it here. A pending timed close is cancelled because the
    // share is in use again.
    proxy_relays_.push_back(relay);
    netbase::Thread::Current()->Clear(this, MSG_PROXY_WAIT);
    relay->PumpAll();
  }
}

void FileShareSession::OnProxyClosed(StreamRelay* relay, int error) {
  auto it = std::find(proxy_relays_.begin(), proxy_relays_.end(), relay);
  if (it == proxy_relays_.end()) {
    FS_ASSERT(false);
    return;
  }
  FS_LOG(LS_VERBOSE) << "p2p::FileShareSession::OnProxyClosed: (" << error << ")";
  proxy_relays_.erase(it);
  // The relay is still running the signal that led here, so its deletion is left to the thread.
  netbase::Thread::Current()->Dispose(relay);
  // A share that completed while relays were running was left open by NextDownload. The delay
  // gives a local program time to open another connection before OnMessage closes it.
  if (proxy_relays_.empty() && IsComplete() && !IsClosed()) {
    netbase::Thread::Current()->PostDelayed(kProxyWaitMs, this, MSG_PROXY_WAIT);
  }
}

// ---------------------------------------------------------------------------
// Progress

bool FileShareSession::GetTotalSize(uint64_t& size) {
  size = 0;
  bool known = true;
  if (!manifest_) return true;
  // Sizes 100, unknown and 50 give 151 and false: the result tells whether the sum is exact.
  // Without a manifest it is 0 and true.
  for (const FileShareManifest::Item& item : manifest_->items()) {
    if (item.size == FileShareManifest::SIZE_UNKNOWN) {
      size += 1;
      known = false;
    } else {
      size += item.size;
    }
  }
  return known;
}

bool FileShareSession::GetProgress(uint64_t& bytes) {
  bytes = transferred_bytes_;
  bool known = true;
  if (counter_ && manifest_ && item_transferring_ < manifest_->size()) {
    const uint64_t size = manifest_->item(item_transferring_).size;
    // The count can pass the offered size, as a folder's archive carries headers too. With 100
    // bytes finished and 70 counted for an item of 60, the result is 160 and not 170.
    uint64_t position = counter_->ByteTotal();
    if (size == FileShareManifest::SIZE_UNKNOWN) {
      known = false;
    } else if (size < position) {
      FS_LOG(LS_WARNING) << "current_pos (" << position << ") is greater than current_size ("
                         << size << ")! clamping value to current_size";
      position = size;
    }
    bytes += position;
  }
  return known;
}

bool FileShareSession::GetCurrentItemName(std::string* name) {
  if (state_ != FS_TRANSFER || !manifest_) {
    name->clear();
    return false;
  }
  FS_ASSERT(item_transferring_ < manifest_->size());
  // While a folder is transferred, the name of the current archive entry is shown; for a file, or
  // before the first entry, it is the item's own name.
  if (!entry_name_.empty()) {
    *name = entry_name_;
  } else if (item_transferring_ < manifest_->size()) {
    *name = manifest_->item(item_transferring_).name;
  } else {
    name->clear();
  }
  return !name->empty();
}

// ---------------------------------------------------------------------------
// Downloads

void FileShareSession::NextDownload() {
  if (state_ != FS_TRANSFER || !manifest_) return;
  // Items of a type not handled here are passed over without a request, and leave an empty place
  // in stored_paths_ if a later item is stored.
  while (item_transferring_ < manifest_->size()) {
    const FileShareManifest::ItemType type = manifest_->item(item_transferring_).type;
    if (type == FileShareManifest::IT_FILE || type == FileShareManifest::IT_IMAGE ||
        type == FileShareManifest::IT_FOLDER) {
      break;
    }
    ++item_transferring_;
  }
  if (item_transferring_ >= manifest_->size()) {
    if (session_) {
      XmlElements elements(1, new jabber::XmlElement(QN_SHARE_COMPLETE, true));
      // Sent before SetState, which may close the share and terminate the session, after which the
      // message could no longer go out.
      session_->SendInfoMessage(elements);
    }
    // Running relays keep the finished share open; OnProxyClosed starts the delayed close when the
    // last of them ends.
    SetState(FS_COMPLETE, !proxy_relays_.empty());
    return;
  }
  const FileShareManifest::Item& item = manifest_->item(item_transferring_);
  const bool folder = item.type == FileShareManifest::IT_FOLDER;
  // The item is first written under a separate path in local_folder_ and takes its real name in
  // OnHttpClientComplete, after the checks. A download cut short therefore does not appear under
  // the item's name.
  if (!CreatePartialItem(local_folder_, folder, &download_path_)) {
    download_path_.clear();
    SetState(FS_FAILURE, false);
    return;
  }
  netbase::StreamInterface* sink = nullptr;
  if (folder) {
    netbase::TarStream* tar = new netbase::TarStream;
    tar->AddNameFilter(item.name + "/");
    if (!tar->OpenFolder(download_path_, false)) {
      delete tar;
      DiscardDownload();
      SetState(FS_FAILURE, false);
      return;
    }
    tar->SignalTarEntry.connect(this, &FileShareSession::OnNextEntry);
    // Kept beside the sink because OnHttpClientComplete has to ask the archive whether its end was
    // reached, and because OnNextEntry checks the offered size only when this is set.
    download_tar_ = tar;
    sink = tar;
  } else {
    netbase::FileStream* file = new netbase::FileStream;
    if (!file->Open(download_path_, "wb")) {
      delete file;
      DiscardDownload();
      SetState(FS_FAILURE, false);
      return;
    }
    sink = file;
  }
  if (crypto_state_ == CRYPTO_ACTIVE) {
    FS_LOG(LS_INFO) << "FileShareSession::NextDownload: Enabling encrypted stream.";
    sink = new netbase::CryptoStream(sink, recv_key_);
  }
  entry_bytes_ = 0;
  download_overflow_ = false;
  // Data passes the counter, then this guard, then decryption if there is any, and last the
  // archive or file. Both the total and the flag are reset first, so an earlier folder cannot stop
  // this item.
  sink = new DownloadGuard(sink, &download_overflow_);
  std::string remote_path;
  GetItemNetworkPath(item_transferring_, false, &remote_path);
  counter_ = new StreamCounter(sink);
  counter_->SignalBytesCounted.connect(this, &FileShareSession::OnBytesCounted);

  // The body may not pass what the offer announced (a whole archive may add
  // its headers); a zero-byte item gets a bound of one so that a byte
  // too many is seen.
  uint64_t bound = item.size;
  if (item.size == FileShareManifest::SIZE_UNKNOWN) {
    bound = max_unknown_item_size_;
  } else if (folder) {
    bound = item.size + kMaxFolderArchiveOverhead;
  }
  http_client_->reset();
  // The Jid serves as host name, which RequestConnectedStream compares with the peer before it
  // opens a channel.
  http_client_->set_server(netbase::SocketAddress(jid_.Str(), 0, false));
  http_client_->request().verb = netbase::HV_GET;
  http_client_->request().path = remote_path;
  http_client_->response().document = counter_;
  http_client_->set_max_response_size(static_cast<size_t>(std::max<uint64_t>(bound, 1)));
  http_client_->start();
}

void FileShareSession::DiscardDownload() {
  // An empty path means there is nothing to remove, so DoClose can call this at any point, even
  // after the completion handler already did.
  if (download_path_.empty()) return;
  const netbase::Pathname partial(download_path_);
  if (netbase::Filesystem::FileExists(partial) && !netbase::Filesystem::DeleteFile(partial)) {
    FS_LOG(LS_WARNING) << "Couldn't delete downloaded file: " << download_path_;
  }
  download_path_.clear();
}

void FileShareSession::OnHttpClientComplete(netbase::HttpClient* client, int error) {
  FS_LOG(LS_INFO) << "p2p::FileShareSession::OnHttpClientComplete: (" << error << ", "
                  << client->response().scode << ")";
  FS_ASSERT(client == http_client_);
  FS_ASSERT(NULL != session_);
  if (!manifest_ || item_transferring_ >= manifest_->size()) return;
  // The three values are read before the document is deleted, because the counter and the archive
  // are part of that stream chain.
  const uint64_t received = counter_ ? counter_->ByteTotal() : 0;
  const bool archive_ended = download_tar_ && download_tar_->ArchiveEnded();
  const bool overflow = download_overflow_;
  entry_name_.clear();
  counter_ = nullptr;
  download_tar_ = nullptr;
  download_overflow_ = false;
  // Deleting the document gives up the open file or archive before StorePartialItem works on it.
  delete client->response().releaseDocument();

  const FileShareManifest::Item& item = manifest_->item(item_transferring_);
  const bool folder = item.type == FileShareManifest::IT_FOLDER;
  bool success = error == 0 && client->response().scode == netbase::HC_OK;
  // A folder's size is not that of its archive, so instead of comparing byte counts this asks
  // whether the archive reached its end and stayed within the offer.
  if (success && folder && (!archive_ended || overflow)) {
    FS_LOG(LS_ERROR) << "p2p::FileShareSession::OnHttpClientComplete: the archive of "
                     << item.name << (overflow ? " holds more than offered" : " was cut short");
    success = false;
  } else if (success && !folder && item.size != FileShareManifest::SIZE_UNKNOWN &&
             received != item.size) {
    FS_LOG(LS_ERROR) << "p2p::FileShareSession::OnHttpClientComplete: " << received
                     << " bytes came for " << item.name << ", offered with " << item.size;
    success = false;
  }
  std::string stored;
  if (success) {
    // Archive entries begin with the item's name, so a received folder lies one level below the
    // partial folder, while a file is the partial itself.
    const std::string source = folder ? WithSlash(download_path_) + item.name : download_path_;
    success = StorePartialItem(source, local_folder_, item.name, &stored);
  }
  // Called on success as well, to clear up what is left of the partial and to empty download_path_
  // before the next item.
  DiscardDownload();
  if (!success) {
    if (!IsComplete()) SetState(FS_FAILURE, false);
    return;
  }
  // Growing to the item's index fills passed-over places with empty strings: if item 0 was skipped
  // and item 1 stored, the list is an empty entry and the path, so indices stay in step with the
  // manifest.
  stored_paths_.resize(item_transferring_ + 1);
  stored_paths_.back() = stored;
  transferred_bytes_ += item.size == FileShareManifest::SIZE_UNKNOWN ? 1 : item.size;
  // Moves on only after the item was stored and counted; a failure has returned above, so one
  // failed item ends the whole share.
  ++item_transferring_;
  NextDownload();
}

void FileShareSession::OnHttpClientClosed(netbase::HttpClient* client, int error) {
  (void)client;
  // Changes no state: the outcome of a download is settled in OnHttpClientComplete.
  FS_LOG(LS_INFO) << "p2p::FileShareSession::OnHttpClientClosed: (" << error << ")";
}

}  // namespace p2p
