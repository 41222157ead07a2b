#include "net/base/openssltls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <sys/stat.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>

#include "net/base/logging.h"

namespace netbase {

namespace {

std::mutex g_ca_mutex;
std::string* g_ca_file = nullptr;  // Guarded by g_ca_mutex; never freed.

bool IsIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Building a client context reads and parses the whole system trust store,
// which costs more CPU than the rest of a sign-in. Contexts are therefore
// built once per set of trusted CA files and shared by every session that
// trusts the same files (OpenSSL allows sessions of one context on several
// threads). A file's identity (device, inode, size, change and modification
// times) is part of the key, so a CA file that is replaced or rewritten is
// read again and a session never trusts what the file no longer holds.
std::mutex g_ctx_mutex;
std::map<std::string, SSL_CTX*>* g_contexts = nullptr;  // Guarded by g_ctx_mutex; never freed.
constexpr size_t kMaxContexts = 8;

// Appends |file|'s identity to |key|; false when it cannot be read.
bool AppendFileIdentity(const std::string& file, std::string* key) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return false;
  *key += file;
  for (long long v : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      static_cast<long long>(st.st_mtim.tv_nsec),
                      static_cast<long long>(st.st_ctim.tv_sec),
                      static_cast<long long>(st.st_ctim.tv_nsec)}) {
    *key += ':' + std::to_string(v);
  }
  *key += '\n';
  return true;
}

// A new client context that verifies against the system store and |files|;
// null with |*status| set when it cannot be made.
SSL_CTX* BuildContext(const std::vector<std::string>& files, SECURITY_STATUS* status) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    *status = SEC_E_INTERNAL_ERROR;
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The client has no certificate to offer. Many servers ask for one without
  // needing it: the handshake goes on without. The request is noted, so that
  // a server that then insists, and ends the handshake with an alert, is
  // reported as SEC_I_INCOMPLETE_CREDENTIALS.
  SSL_CTX_set_client_cert_cb(ctx, [](SSL* ssl, X509**, EVP_PKEY**) {
    if (void* session = SSL_get_app_data(ssl))
      static_cast<TlsClientSession*>(session)->NoteCertificateRequest();
    return 0;
  });
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    LOG(LS_WARNING) << "TlsClientSession::Init: the system trust store could not be loaded";
  }
  for (const std::string& file : files) {
    if (SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) != 1) {
      LOG(LS_ERROR) << "TlsClientSession::Init: cannot load CA file " << file;
      ERR_clear_error();
      SSL_CTX_free(ctx);
      *status = SEC_E_NO_CREDENTIALS;
      return nullptr;
    }
  }
  return ctx;
}

// A context for |files| with a reference of the caller's, shared with
// earlier sessions that trusted the same unchanged files.
SSL_CTX* AcquireContext(const std::vector<std::string>& files, SECURITY_STATUS* status) {
  std::string key;
  bool cacheable = true;
  for (const std::string& file : files) cacheable = cacheable && AppendFileIdentity(file, &key);
  std::lock_guard<std::mutex> lock(g_ctx_mutex);
  if (cacheable && g_contexts) {
    auto it = g_contexts->find(key);
    if (it != g_contexts->end()) {
      SSL_CTX_up_ref(it->second);
      return it->second;
    }
  }
  SSL_CTX* ctx = BuildContext(files, status);
  if (!ctx || !cacheable) return ctx;
  if (!g_contexts) g_contexts = new std::map<std::string, SSL_CTX*>;
  if (g_contexts->size() >= kMaxContexts) {
    // Sessions hold references of their own; only the cache's go.
    for (auto& entry : *g_contexts) SSL_CTX_free(entry.second);
    g_contexts->clear();
  }
  SSL_CTX_up_ref(ctx);
  (*g_contexts)[key] = ctx;
  return ctx;
}

SECURITY_STATUS MapVerifyResult(long result) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return SEC_E_CERT_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return SEC_E_WRONG_PRINCIPAL;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return SEC_E_UNTRUSTED_ROOT;
    default:
      return SEC_E_CERT_UNKNOWN;
  }
}

SECURITY_STATUS MapSslReason(int reason) {
  switch (reason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      return SEC_E_UNSUPPORTED_FUNCTION;
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_CIPHERS_AVAILABLE:
      return SEC_E_ALGORITHM_MISMATCH;
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
    case SSL_R_DECRYPTION_FAILED:
      return SEC_E_DECRYPT_FAILURE;
    default:
      return SEC_E_ILLEGAL_MESSAGE;
  }
}

// True for the reasons under which OpenSSL reports an alert the peer sent.
bool IsPeerAlert(int reason) {
  return reason == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED ||
         reason == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE ||
         reason == SSL_R_SSLV3_ALERT_BAD_CERTIFICATE || reason == SSL_R_TLSV1_ALERT_ACCESS_DENIED;
}

}  // namespace

void SetTrustedCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  if (!g_ca_file) g_ca_file = new std::string;
  *g_ca_file = path;
}

std::string GetTrustedCaFile() {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  return g_ca_file ? *g_ca_file : std::string();
}

TlsClientSession::TlsClientSession() = default;

TlsClientSession::~TlsClientSession() {
  SSL_free(ssl_);  // Frees both BIOs.
  SSL_CTX_free(ctx_);
}

SECURITY_STATUS TlsClientSession::Init(const std::string& host,
                                       const std::string& extra_ca_file) {
  if (ssl_ || ctx_) return SEC_E_INTERNAL_ERROR;
  if (host.empty()) {
    LOG(LS_WARNING) << "TlsClientSession::Init: no host name to verify the server against";
    return SEC_E_TARGET_UNKNOWN;
  }
  ERR_clear_error();
  std::vector<std::string> files;
  for (const std::string& file : {GetTrustedCaFile(), extra_ca_file}) {
    if (!file.empty()) files.push_back(file);
  }
  SECURITY_STATUS status = SEC_E_OK;
  ctx_ = AcquireContext(files, &status);
  if (!ctx_) return status;
  ssl_ = SSL_new(ctx_);
  rbio_ = BIO_new(BIO_s_mem());
  wbio_ = BIO_new(BIO_s_mem());
  if (!ssl_ || !rbio_ || !wbio_) {
    BIO_free(rbio_);
    BIO_free(wbio_);
    rbio_ = wbio_ = nullptr;
    return SEC_E_INSUFFICIENT_MEMORY;
  }
  // A memory BIO that runs dry asks for more instead of reporting the end.
  BIO_set_mem_eof_return(rbio_, -1);
  SSL_set_bio(ssl_, rbio_, wbio_);
  SSL_set_app_data(ssl_, this);
  SSL_set_connect_state(ssl_);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  if (IsIpLiteral(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return SEC_E_TARGET_UNKNOWN;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl_, host.c_str()) != 1) return SEC_E_TARGET_UNKNOWN;
    SSL_set_tlsext_host_name(ssl_, host.c_str());
  }
  return SEC_E_OK;
}

void TlsClientSession::Feed(std::vector<char>* in) {
  if (!in || in->empty()) return;
  BIO_write(rbio_, in->data(), static_cast<int>(in->size()));
  in->clear();
}

void TlsClientSession::Drain(std::vector<char>* out) {
  char buf[4096];
  int n;
  while ((n = BIO_read(wbio_, buf, sizeof(buf))) > 0) out->insert(out->end(), buf, buf + n);
}

SECURITY_STATUS TlsClientSession::MapFailure(int ssl_result, const char* step) {
  int err = SSL_get_error(ssl_, ssl_result);
  SECURITY_STATUS status = SEC_E_INTERNAL_ERROR;
  unsigned long code = ERR_peek_error();
  long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK && !established_) {
    status = MapVerifyResult(verify);
    LOG(LS_WARNING) << "TlsClientSession::" << step << ": certificate refused: "
                    << X509_verify_cert_error_string(verify);
  } else if (err == SSL_ERROR_SSL && code != 0) {
    status = MapSslReason(ERR_GET_REASON(code));
    // An alert from a server that asked for a certificate and got none
    // (TLS 1.3 sends it after the client's Finished, so it may come in the
    // first read).
    if (certificate_requested_ && IsPeerAlert(ERR_GET_REASON(code)))
      status = SEC_I_INCOMPLETE_CREDENTIALS;
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    LOG(LS_WARNING) << "TlsClientSession::" << step << ": " << text;
  } else {
    LOG(LS_WARNING) << "TlsClientSession::" << step << ": OpenSSL error " << err;
  }
  ERR_clear_error();
  return status;
}

void TlsClientSession::NoteCertificateRequest() {
  if (!certificate_requested_)
    LOG(LS_INFO) << "TlsClientSession: the server asked for a client certificate; none is offered";
  certificate_requested_ = true;
}

SECURITY_STATUS TlsClientSession::Handshake(std::vector<char>* in, std::vector<char>* out) {
  if (!ssl_) return SEC_E_INVALID_HANDLE;
  Feed(in);
  ERR_clear_error();
  int r = SSL_do_handshake(ssl_);
  Drain(out);
  if (r == 1) {
    established_ = true;
    return SEC_E_OK;
  }
  int err = SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return SEC_I_CONTINUE_NEEDED;
  return MapFailure(r, "Handshake");
}

SECURITY_STATUS TlsClientSession::Decrypt(std::vector<char>* in, std::vector<char>* readable,
                                          std::vector<char>* out) {
  if (!ssl_ || !established_) return SEC_E_INVALID_HANDLE;
  Feed(in);
  if (peer_closed_) return SEC_E_OK;
  char buf[4096];
  for (;;) {
    ERR_clear_error();
    int n = SSL_read(ssl_, buf, sizeof(buf));
    if (n > 0) {
      readable->insert(readable->end(), buf, buf + n);
      continue;
    }
    int err = SSL_get_error(ssl_, n);
    Drain(out);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return SEC_E_OK;
    if (err == SSL_ERROR_ZERO_RETURN) {
      peer_closed_ = true;
      return SEC_E_OK;
    }
    return MapFailure(n, "Decrypt");
  }
}

SECURITY_STATUS TlsClientSession::Encrypt(const void* data, size_t len, std::vector<char>* out) {
  if (!ssl_ || !established_) return SEC_E_INVALID_HANDLE;
  if (len == 0) return SEC_E_OK;
  if (len > kMaxRecordPlaintext) return SEC_E_INTERNAL_ERROR;
  ERR_clear_error();
  // Memory BIOs never push back, so the whole chunk is written at once.
  int n = SSL_write(ssl_, data, static_cast<int>(len));
  Drain(out);
  if (n == static_cast<int>(len)) return SEC_E_OK;
  SECURITY_STATUS status = MapFailure(n, "Encrypt");
  return status == SEC_E_ILLEGAL_MESSAGE ? SEC_E_ENCRYPT_FAILURE : status;
}

SECURITY_STATUS TlsClientSession::Shutdown(std::vector<char>* out) {
  if (!ssl_ || !established_) return SEC_E_INVALID_HANDLE;
  if (SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) return SEC_E_OK;
  ERR_clear_error();
  // The first call only writes our close_notify; the peer's is not awaited.
  SSL_shutdown(ssl_);
  ERR_clear_error();
  Drain(out);
  return SEC_E_OK;
}

std::string TlsClientSession::protocol() const {
  return established_ ? SSL_get_version(ssl_) : "";
}

}  // namespace netbase
