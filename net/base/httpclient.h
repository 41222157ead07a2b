// Runs one HTTP/1.x transaction at a time over a stream borrowed from a
// stream pool, driving an HttpBase. Adds what a client needs: default
// headers, absolute request URIs for proxies, redirects (at most five, never
// from TLS to plain text, credentials and body dropped when the host
// changes), answers to an HTTPS proxy's authentication challenges, and an
// optional response cache on a DiskCache with revalidation.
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
  HttpClient(const std::string& agent, StreamPool* pool);
  ~HttpClient() override;

  void set_pool(StreamPool* pool) { pool_ = pool; }
  const std::string& agent() const { return agent_; }
  void set_proxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  void set_fail_redirect(bool fail_redirect) { fail_redirect_ = fail_redirect; }
  void set_absolute_uri(bool absolute_uri) { absolute_uri_ = absolute_uri; }
  void set_cache(DiskCache* cache) { cache_ = cache; }
  bool BeginCacheFile();

  // The server and whether the connection to it runs TLS.
  void set_server(const SocketAddress& address);
  const SocketAddress& server() const { return server_; }
  void set_secure(bool secure) { secure_ = secure; }
  bool secure() const { return secure_; }

  HttpRequestData& request() { return request_; }
  const HttpRequestData& request() const { return request_; }
  HttpResponseData& response() { return response_; }
  const HttpResponseData& response() const { return response_; }

  void reset();
  void prepare_get(const std::string& url);
  void prepare_post(const std::string& url, const std::string& content_type,
                    StreamInterface* request_doc);
  void start();

  // How many redirects one transaction follows before it fails.
  static const int kMaxRedirects = 5;

  sigs::signal3<const HttpClient*, bool, size_t> SignalHeaderAvailable;
  sigs::signal2<HttpClient*, int> SignalHttpClientComplete;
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
  bool tap_made_null_;  // The cache tap's main stream is our own sink.
};

}  // namespace netbase

#endif  // NET_BASE_HTTPCLIENT_H_
