/*
 * Translates between the XML description of a file share and FileShareDescription, and pairs
 * sessions with the FileShareSession made for them. For an incoming offer,
 * CreateSessionDescription reads the manifest, the HTTP paths and the encryption entries, and
 * OnSessionCreated wraps the session. For an outgoing one, CreateFileShareSession makes both
 * objects and TranslateSessionDescription writes the element. The sessions_ map lets
 * OnSessionDestroyed find the share to announce. Reader and writer must change together, as the
 * writer leaves out what the reader fills in by default.
 */
#include "net/session/fileshare/filesharesessionclient.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "net/p2p/base/sessionmanager.h"
#include "net/session/fileshare/filesharelog.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {

namespace {

typedef FileShareSession::FileShareDescription FileShareDescription;

// An unsigned decimal as the peers write it: reading stops at the first
// byte that is no digit (no digits read as 0), an overflow reads as
// |overflow|.
uint64_t ReadNumber(const std::string& text, uint64_t overflow) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps: at 1844674407370955161 a further digit 5
    // gives exactly UINT64_MAX, while a 6 returns |overflow|.
    if (value > (UINT64_MAX - digit) / 10) return overflow;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

bool AllowedImageDimensions(uint32_t width, uint32_t height) {
  // Reader and writer share this test, so an image outside the range travels as a plain file in
  // both directions.
  return width >= 16 && width <= 32768 && height >= 16 && height <= 32768;
}

FileShareSessionClient::FileShareSessionClient(SessionManager* session_manager,
                                               const jabber::Jid& local_jid,
                                               const std::string& user_agent)
    : session_manager_(session_manager), local_jid_(local_jid), user_agent_(user_agent) {}

FileShareSessionClient::~FileShareSessionClient() {}

std::string FileShareSessionClient::session_type() { return NS_FILESHARE; }

FileShareSession* FileShareSessionClient::MakeSession(Session* session) {
  FileShareSession* share = new FileShareSession(session, user_agent_, encryption_enabled_,
                                                 encryption_required_);
  // Recorded before the signal runs, so a handler that ends up in OnSessionDestroyed still finds
  // the entry.
  sessions_[session] = share;
  SignalFileShareSessionCreate(share);
  return share;
}

FileShareSession* FileShareSessionClient::CreateFileShareSession() {
  Session* session = session_manager_->CreateSession(local_jid_.Str(), NS_FILESHARE);
  return MakeSession(session);
}

void FileShareSessionClient::OnSessionCreated(Session* session, bool received_initiate) {
  // Sessions started on this side are wrapped by CreateFileShareSession; wrapping them here too
  // would make a second share and replace the first in sessions_.
  if (received_initiate) MakeSession(session);
}

void FileShareSessionClient::OnSessionDestroyed(Session* session) {
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return;
  // Announced while the entry still exists. The iterator is used again afterwards, so a handler
  // must not remove this entry itself. Erasing drops only the pointer, not the share.
  SignalFileShareSessionDestroy(it->second);
  sessions_.erase(it);
}

// Bad input gives a description with less in it, not null: a wrong element name, or a missing
// manifest or protocol, leaves the manifest without items.
const SessionDescription* FileShareSessionClient::CreateSessionDescription(
    const jabber::XmlElement* element) {
  FileShareDescription* description = new FileShareDescription;
  if (element->Name() != QN_SHARE_DESCRIPTION) return description;
  const jabber::XmlElement* manifest = element->FirstNamed(QN_SHARE_MANIFEST);
  const jabber::XmlElement* protocol = element->FirstNamed(QN_SHARE_PROTOCOL);
  if (!manifest || !protocol) return description;

  for (const jabber::XmlElement* item = manifest->FirstElement(); item;
       item = item->NextElement()) {
    const bool folder = item->Name() == QN_SHARE_FOLDER;
    if (!folder && item->Name() != QN_SHARE_FILE) continue;
    // A peer's item keeps its place even without a usable name: the session
    // refuses the whole offer rather than show the user part of it.
    std::string name;
    if (const jabber::XmlElement* n = item->FirstNamed(QN_SHARE_NAME)) name = n->BodyText();
    // An absent size and one too large for 64 bits both become SIZE_UNKNOWN, while an attribute
    // without leading digits reads as 0.
    const uint64_t size = item->HasAttr(QN_SIZE)
                              ? ReadNumber(item->Attr(QN_SIZE), FileShareManifest::SIZE_UNKNOWN)
                              : FileShareManifest::SIZE_UNKNOWN;
    if (folder) {
      description->manifest.AddFolder(name, size);
      continue;
    }
    const jabber::XmlElement* image = item->FirstNamed(QN_SHARE_IMAGE);
    if (image && image->HasAttr(QN_WIDTH) && image->HasAttr(QN_HEIGHT)) {
      const uint64_t width = ReadNumber(image->Attr(QN_WIDTH), UINT64_MAX);
      const uint64_t height = ReadNumber(image->Attr(QN_HEIGHT), UINT64_MAX);
      // The upper bounds are tested in 64 bits before the casts; otherwise a width of 4294967396
      // would shrink to 100 and pass.
      if (width <= 32768 && height <= 32768 &&
          AllowedImageDimensions(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        description->manifest.AddImage(name, size, static_cast<uint32_t>(width),
                                       static_cast<uint32_t>(height));
        continue;
      }
    }
    // Also reached by an image whose dimensions are missing or out of range, such as 8 by 8, so
    // that the item is kept as a plain file.
    description->manifest.AddFile(name, size);
    // Reading stops at the bound; the session refuses such an offer.
    if (description->manifest.size() > kMaxFileShareItems) break;
  }

  if (const jabber::XmlElement* http = protocol->FirstNamed(QN_SHARE_HTTP)) {
    // The http element alone marks support, even with no url inside. Among urls of the same kind
    // the last one wins, and unknown kinds are skipped.
    description->supports_http = true;
    for (const jabber::XmlElement* url = http->FirstNamed(QN_SHARE_URL); url;
         url = url->NextNamed(QN_SHARE_URL)) {
      const std::string& kind = url->Attr(jabber::QN_NAME);
      if (kind == "source-path") {
        description->source_path = url->BodyText();
      } else if (kind == "preview-path") {
        description->preview_path = url->BodyText();
      }
    }
  }

  if (ParseJingleEncryption(element, description)) {
    FS_LOG(LS_INFO) << "Parsed encryption block, found " << description->crypto_params.size()
                    << " params";
  } else {
    FS_LOG(LS_INFO) << "Failed to parse encryption block";
  }
  return description;
}

jabber::XmlElement* FileShareSessionClient::TranslateSessionDescription(
    const SessionDescription* base) {
  // The cast is unchecked, so |base| must really be a FileShareDescription.
  const FileShareDescription* description = static_cast<const FileShareDescription*>(base);
  jabber::XmlElement* root = new jabber::XmlElement(QN_SHARE_DESCRIPTION, true);
  jabber::XmlElement* manifest = new jabber::XmlElement(QN_SHARE_MANIFEST);
  root->AddElement(manifest);
  for (const FileShareManifest::Item& item : description->manifest.items()) {
    const jabber::QName* name = nullptr;
    if (item.type == FileShareManifest::IT_FOLDER) {
      name = &QN_SHARE_FOLDER;
    } else if (item.type == FileShareManifest::IT_FILE || item.type == FileShareManifest::IT_IMAGE) {
      // Images travel as file elements too; the image child added below is what tells them apart
      // on reading.
      name = &QN_SHARE_FILE;
    } else {
      FS_ASSERT(false);
      continue;
    }
    jabber::XmlElement* element = new jabber::XmlElement(*name);
    // An unknown size is left out, since the reader takes an absent attribute as SIZE_UNKNOWN.
    if (item.size != FileShareManifest::SIZE_UNKNOWN) {
      element->AddAttr(QN_SIZE, std::to_string(item.size));
    }
    jabber::XmlElement* item_name = new jabber::XmlElement(QN_SHARE_NAME);
    // Only the name is written; the folder part of the path stays on this side.
    item_name->SetBodyText(item.name);
    element->AddElement(item_name);
    if (item.type == FileShareManifest::IT_IMAGE &&
        AllowedImageDimensions(item.width, item.height)) {
      jabber::XmlElement* image = new jabber::XmlElement(QN_SHARE_IMAGE);
      image->AddAttr(QN_WIDTH, std::to_string(item.width));
      image->AddAttr(QN_HEIGHT, std::to_string(item.height));
      element->AddElement(image);
    }
    manifest->AddElement(element);
  }
  jabber::XmlElement* protocol = new jabber::XmlElement(QN_SHARE_PROTOCOL);
  if (description->supports_http) {
    jabber::XmlElement* http = new jabber::XmlElement(QN_SHARE_HTTP);
    const std::pair<const char*, const std::string*> urls[] = {
        {"source-path", &description->source_path}, {"preview-path", &description->preview_path}};
    for (const auto& url : urls) {
      // An empty path is left out, so the reader never sees a url without text from here.
      if (url.second->empty()) continue;
      jabber::XmlElement* element = new jabber::XmlElement(QN_SHARE_URL);
      element->AddAttr(jabber::QN_NAME, url.first);
      element->SetBodyText(*url.second);
      http->AddElement(element);
    }
    protocol->AddElement(http);
  }
  root->AddElement(protocol);
  // The requirement written is the client's current flag, not the description's own
  // encryption_required.
  if (jabber::XmlElement* encryption =
          CreateJingleEncryptionElem(description->crypto_params, encryption_required_)) {
    root->AddElement(encryption);
  }
  return root;
}

// A missing encryption element is an error only while this side requires encryption; otherwise it
// counts as success with no entries. A crypto entry that lacks a needed attribute ends the reading
// with false, and the entries before it stay in the list.
bool FileShareSessionClient::ParseJingleEncryption(const jabber::XmlElement* element,
                                                   FileShareDescription* description) {
  const jabber::XmlElement* encryption = element->FirstNamed(jabber::QName(QN_ENCRYPTION));
  if (!encryption) {
    if (encryption_required_) {
      FS_LOG(LS_ERROR) << "No encryption parameters, but encryption is required!";
      return false;
    }
    FS_LOG(LS_INFO) << "ParseJingleEncryption: failed to find encryption parameters.";
    return true;
  }
  const jabber::QName required(QN_ENCRYPTION_REQUIRED);
  // A number too large to hold reads as 1 and so still counts as required; a 0 or a missing
  // attribute does not.
  description->encryption_required =
      encryption->HasAttr(required) && ReadNumber(encryption->Attr(required), 1) != 0;
  const jabber::QName crypto_name(QN_CRYPTO);
  for (const jabber::XmlElement* crypto = encryption->FirstNamed(crypto_name); crypto;
       crypto = crypto->NextNamed(crypto_name)) {
    CryptoParams params;
    if (!ParseCryptoParams(crypto, &params)) return false;
    description->crypto_params.push_back(params);
    FS_LOG(LS_INFO) << "ParseJingleEncryption: added a crypto param.";
    // The negotiation uses the first matching entry; more are no use.
    if (description->crypto_params.size() >= kMaxFileShareChannelNames) break;
  }
  return true;
}

// Suite, key and tag are mandatory, and |params| is written only once all three are present. The
// session attribute is not checked for, and the writer omits it when empty.
bool FileShareSessionClient::ParseCryptoParams(const jabber::XmlElement* element,
                                               CryptoParams* params) {
  const jabber::QName suite(QN_CRYPTO_SUITE), key(QN_CRYPTO_KEY_PARAMS), tag(QN_CRYPTO_TAG),
      session(QN_CRYPTO_SESSION_PARAMS);
  if (!element->HasAttr(suite)) {
    FS_LOG(LS_INFO) << "crypto: crypto-suite attribute missing";
    return false;
  }
  if (!element->HasAttr(key)) {
    FS_LOG(LS_INFO) << "crypto: key-params attribute missing";
    return false;
  }
  if (!element->HasAttr(tag)) {
    FS_LOG(LS_INFO) << "crypto: tag attribute missing";
    return false;
  }
  *params = CryptoParams(element->Attr(tag), element->Attr(suite), element->Attr(key),
                         element->Attr(session));
  return true;
}

jabber::XmlElement* FileShareSessionClient::CreateJingleEncryptionElem(
    const std::vector<CryptoParams>& params, bool required) {
  if (params.empty()) return nullptr;
  jabber::XmlElement* encryption = new jabber::XmlElement(jabber::QName(QN_ENCRYPTION));
  if (required) encryption->AddAttr(jabber::QName(QN_ENCRYPTION_REQUIRED), "1");
  FS_LOG(LS_INFO) << "   Adding " << params.size() << " crypto caps.";
  for (const CryptoParams& p : params) {
    jabber::XmlElement* crypto = new jabber::XmlElement(jabber::QName(QN_CRYPTO));
    // Tag and cipher only: the key parameters are kept out of this log line.
    FS_LOG(LS_SENSITIVE) << "tag: " << p.tag << ", cipher: " << p.cipher_suite;
    crypto->AddAttr(jabber::QName(QN_CRYPTO_TAG), p.tag);
    crypto->AddAttr(jabber::QName(QN_CRYPTO_SUITE), p.cipher_suite);
    crypto->AddAttr(jabber::QName(QN_CRYPTO_KEY_PARAMS), p.key_params);
    if (!p.session_params.empty()) {
      crypto->AddAttr(jabber::QName(QN_CRYPTO_SESSION_PARAMS), p.session_params);
    }
    encryption->AddElement(crypto);
  }
  return encryption;
}

}  // namespace p2p
