// Runs one HTTP/1.x transaction at a time over a stream borrowed from a
// stream pool, driving an HttpBase. Adds what a client needs: default
// headers, absolute request URIs for proxies, redirects (at most five, never
// from TLS to plain text, credentials and body dropped when the host
// changes), answers to an HTTPS proxy's authentication challenges, one new
// try of an idempotent request whose kept connection closed before the
// answer, and an optional response cache on a DiskCache with revalidation.
//
// A client, its engine, its pool and its streams belong to one thread, the
// one whose socket server drives the streams; the client takes no lock.
#ifndef NET_BASE_HTTPCLIENT_H_
#define NET_BASE_HTTPCLIENT_H_

#include <memory>
#include <string>

#include "net/base/httpbase.h"
#include "net/base/httpcommon.h"
#include "net/base/proxyinfo.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"

namespace netbase {

class DiskCache;
class StreamPool;

class HttpClient : private IHttpNotify {
 public:
  // |agent| goes out as the User-Agent; |pool| (not owned; may be set
  // later) lends the connections. Every method runs on the client's thread.
  HttpClient(const std::string& agent, StreamPool* pool);
  // Ends a running transaction without its completion signal and returns
  // the connection to the pool.
  ~HttpClient() override;

  // The pool (not owned; it must outlive the client) that lends the next
  // transaction's connection; not while one runs.
  void set_pool(StreamPool* pool) { pool_ = pool; }
  // The User-Agent given at construction.
  const std::string& agent() const { return agent_; }
  // A copy of |proxy|. An HTTP proxy (PROXY_HTTPS or PROXY_UNKNOWN) makes
  // the next start send absolute request URIs with HTTP/1.0 and answer the
  // proxy's 407 challenges; the connection itself is the pool's affair.
  void set_proxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  // True: a 3xx answer ends the transaction (its Location in the response)
  // instead of being followed.
  void set_fail_redirect(bool fail_redirect) { fail_redirect_ = fail_redirect; }
  // True: request URIs are written absolute ("http://host:port/path")
  // even without a proxy.
  void set_absolute_uri(bool absolute_uri) { absolute_uri_ = absolute_uri; }
  // Not owned; null (the default) turns caching off.
  void set_cache(DiskCache* cache) { cache_ = cache; }
  // The largest response body written into the response document (0: no
  // limit). A declared length above it is refused when the headers arrive
  // and a longer body ends with HE_OVERFLOW before the excess is written.
  // The default suits documents in memory; a caller that writes to a file
  // sets its own.
  void set_max_response_size(size_t bytes);
  // The bound set_max_response_size gave (kDefaultMaxResponseSize at first).
  size_t max_response_size() const { return base_.max_body_size(); }
  static const size_t kDefaultMaxResponseSize = 16 * 1024 * 1024;
  // Starts writing the response being received into the cache beside its
  // document; false (logged) when the entry cannot be locked or written.
  // Called by the client itself for a cacheable answer.
  bool BeginCacheFile();

  // The server and whether the connection to it runs TLS.
  void set_server(const SocketAddress& address);
  const SocketAddress& server() const { return server_; }
  void set_secure(bool secure) { secure_ = secure; }
  bool secure() const { return secure_; }

  // The transaction's request and response; the caller may set headers and
  // the response's document (owned by the response) before start.
  HttpRequestData& request() { return request_; }
  const HttpRequestData& request() const { return request_; }
  HttpResponseData& response() { return response_; }
  const HttpResponseData& response() const { return response_; }

  // Aborts a running transaction (no completion signal) and clears the
  // server, the request and the response, deleting their documents.
  void reset();
  // reset, then a GET of |url|: its server, its scheme's TLS, its path.
  void prepare_get(const std::string& url);
  // reset, then a POST of |request_doc| (owned from here on) to |url|.
  void prepare_post(const std::string& url, const std::string& content_type,
                    StreamInterface* request_doc);
  // Runs the prepared transaction: from the cache when a fresh entry serves
  // it, else over a pooled connection. It ends with exactly one
  // SignalHttpClientComplete. Refused (ASSERT) while one is running, or for
  // a request body of unknown size.
  void start();

  // How many redirects one transaction follows before it fails.
  static const int kMaxRedirects = 5;

  // The response's headers are in (chunked, declared size); the document
  // has not been written to yet, so a slot may still replace it.
  sigs::signal3<const HttpClient*, bool, size_t> SignalHeaderAvailable;
  // The transaction ended with an HttpError (HE_NONE on success; the
  // response holds the status): HE_SOCKET_ERROR without a connection,
  // HE_DISCONNECTED for a cut answer, HE_OVERFLOW past the body limit,
  // HE_PROTOCOL for a redirect it will not follow (no or unusable Location,
  // TLS to plain text, more than kMaxRedirects), HE_CACHE for a cache it
  // cannot use. A slot may start the next transaction or delete the client.
  sigs::signal2<HttpClient*, int> SignalHttpClientComplete;
  // The connection closed after the transaction ended (the error that
  // closed it).
  sigs::signal2<HttpClient*, int> SignalHttpClientClosed;

 private:
  enum CacheState { CS_READY, CS_WRITING, CS_READING, CS_VALIDATING };
  enum HttpCacheState { HCS_FRESH, HCS_STALE, HCS_NONE };
  enum HttpValidatorStrength { HVS_NONE, HVS_WEAK, HVS_STRONG };

  HttpError onHttpHeaderComplete(bool chunked, size_t& data_size) override;
  void onHttpComplete(HttpMode mode, HttpError err) override;
  void onHttpClosed(HttpError err) override;

  void Restart();
  void release(HttpError err);
  HttpError OnResponseComplete(bool* restarted);
  HttpError FollowRedirect(bool* restarted);
  HttpError AnswerProxyChallenge(bool* restarted);
  bool RetryOnNewConnection(HttpMode mode, HttpError err);
  void Complete(HttpError err);

  std::string HostHeaderValue() const;
  bool IsCacheActive() const { return cache_state_ > CS_READY; }
  std::string GetCacheID() const;
  bool IsCacheableTransaction() const;
  HttpCacheState GetCacheFreshness() const;
  HttpValidatorStrength RequiredValidatorStrength() const;
  HttpValidatorStrength AvailableValidatorStrength() const;
  bool CheckCache();
  HttpError ReadCacheHeaders(const std::string& id, bool override_headers);
  HttpError ReadCacheBody(const std::string& id);
  bool PrepareValidate();
  HttpError CompleteValidate();
  HttpError WriteCacheHeaders(const std::string& id);
  void CompleteCacheFile();
  HttpError NotifyHeaderAvailable(bool ignore_data, bool chunked, size_t data_size);

  std::string agent_;
  StreamPool* pool_;  // Not owned.
  HttpBase base_;
  SocketAddress server_;
  bool secure_;
  ProxyInfo proxy_;
  HttpRequestData request_;
  HttpResponseData response_;
  bool fail_redirect_;
  bool absolute_uri_;
  std::unique_ptr<HttpAuthContext> context_;
  DiskCache* cache_;  // Not owned.
  CacheState cache_state_;
  int redirects_;
  int auth_attempts_;
  bool stream_held_;
  bool reused_stream_;    // The exchange runs on a connection kept from an earlier one.
  bool header_received_;  // The answer's header has come.
  bool retried_;          // This transaction was sent again once already.
  bool tap_made_null_;  // The cache tap's main stream is our own sink.
};

}  // namespace netbase

#endif  // NET_BASE_HTTPCLIENT_H_
