/*
 * Drives one HTTP exchange as a chain of callbacks: Restart fills in the request and tries the
 * cache, borrows a stream and attaches it to base_, and onHttpComplete moves on from connect to
 * send to receive. Redirects, proxy challenges and a lost kept connection loop back into Restart;
 * otherwise Complete closes the cache work, gives the stream back and signals last. cache_state_
 * is shared by the cache methods and the callbacks and says what has to be undone at the end.
 * Cache entries hold headers and body separately, keyed by verb and absolute URL.
 */
#include "net/base/httpclient.h"

#include <strings.h>

#include <cctype>
#include <ctime>
#include <vector>

#include "net/base/diskcache.h"
#include "net/base/logging.h"
#include "net/base/socketpool.h"
#include "net/base/stream.h"

namespace netbase {

namespace {

// The two streams of one cache entry: stored header lines under index 0, the body under index 1.
// Readers and writers must agree on these.
const size_t kCacheHeader = 0;
const size_t kCacheBody = 1;
// Counted per start, not per connection: the fourth 407 in one transaction is handed to the
// caller.
const int kMaxProxyAuthAttempts = 3;

// A string shorter than the prefix compares unequal at its terminating NUL, so no length check is
// needed.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// 304 is left out on purpose of the callers: it answers a validation and is handled in
// onHttpHeaderComplete, not followed.
bool IsRedirect(uint32_t scode) {
  return scode == 301 || scode == 302 || scode == 303 || scode == 307 || scode == 308;
}

// A date header as signed seconds since 1970.
bool DateHeader(const HttpData& data, HttpHeader header, int64_t* seconds) {
  std::string text;
  unsigned long value = 0;
  // On a missing or unparsable date the output is left untouched, so callers can chain these tests
  // and fall through to the next header.
  if (!data.hasHeader(header, &text) || !HttpDateToSeconds(text, &value)) return false;
  *seconds = static_cast<int64_t>(value);
  return true;
}

// Leading decimal digits of a directive value; false when there are none.
bool LeadingNumber(const std::string& text, int64_t* value) {
  int64_t v = 0;
  size_t i = 0;
  // Stopping after 12 digits keeps v at or below 999999999999, far from int64_t overflow. "3600x"
  // gives 3600; a 14-digit value gives its first 12 digits.
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])) && i < 12; ++i) {
    v = v * 10 + (text[i] - '0');
  }
  if (i == 0) return false;
  *value = v;
  return true;
}

// The directives of a Cache-Control value. They are a comma-separated list
// of token[=value] items; the challenge parser of authentication lets a
// comma run into a name ("no-store," would hide "no-store"), so the list is
// split here, minding quoted values.
HttpAttributeList CacheControlDirectives(const std::string& text) {
  // For example, no-store, max-age="60" yields the pairs (no-store, empty) and (max-age, 60).
  HttpAttributeList directives;
  size_t pos = 0;
  // pos may equal the size, which covers an empty last item; it ends the loop once end has reached
  // the size and pos becomes one more.
  while (pos <= text.size()) {
    size_t end = pos;
    bool quoted = false;
    while (end < text.size() && (quoted || text[end] != ',')) {
      if (text[end] == '"') quoted = !quoted;
      // Inside quotes a backslash takes the next character with it, so an escaped quote does not
      // end the quoted part and expose a comma behind it.
      if (quoted && text[end] == '\\' && end + 1 < text.size()) ++end;
      ++end;
    }
    std::string item = Trim(text.substr(pos, end - pos));
    if (!item.empty()) {
      size_t eq = item.find('=');
      HttpAttribute directive;
      // Without an equals sign eq is npos and substr takes the whole item as the name.
      directive.first = Trim(item.substr(0, eq));
      if (eq != std::string::npos) {
        std::string value = Trim(item.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        directive.second = value;
      }
      directives.push_back(directive);
    }
    pos = end + 1;
  }
  return directives;
}

}  // namespace

HttpClient::HttpClient(const std::string& agent, StreamPool* pool)
    : agent_(agent),
      pool_(pool),
      secure_(false),
      fail_redirect_(false),
      absolute_uri_(false),
      cache_(nullptr),
      cache_state_(CS_READY),
      redirects_(0),
      auth_attempts_(0),
      stream_held_(false),
      reused_stream_(false),
      header_received_(false),
      retried_(false),
      tap_made_null_(false) {
  base_.notify(this);
  base_.set_max_body_size(kDefaultMaxResponseSize);
}

void HttpClient::set_max_response_size(size_t bytes) { base_.set_max_body_size(bytes); }

HttpClient::~HttpClient() {
  // Detached from the engine first, so the abort below cannot call back into a client that is
  // being destroyed.
  base_.notify(nullptr);
  base_.abort(HE_SHUTDOWN);
  // The response's document is still the cache tap here; it is taken apart before the members go
  // away.
  if (cache_state_ == CS_WRITING) CompleteCacheFile();
  release(HE_SHUTDOWN);
}

void HttpClient::set_server(const SocketAddress& address) {
  server_ = address;
  // The Host value depends on secure_ through the default port, so secure_ has to be set before
  // this is called, as prepare_get and FollowRedirect do.
  request_.setHeader(HH_HOST, HostHeaderValue());
}

std::string HttpClient::HostHeaderValue() const {
  // The port is written when it differs from the scheme's default: port 8080 gives "host:8080",
  // while port 443 with secure_ set gives just "host".
  bool default_port = server_.port() == HttpUrlDefaultPort(secure_);
  std::string host = server_.IPAsString();
  if (default_port) return host;
  return host + ":" + server_.PortAsString();
}

void HttpClient::reset() {
  server_.Clear();
  request_.clear(true);
  response_.clear(true);
  context_.reset();
  base_.abort(HE_OPERATION_CANCELLED);
}

void HttpClient::prepare_get(const std::string& url) {
  reset();
  Url<char> purl(url);
  secure_ = purl.secure();
  set_server(SocketAddress(purl.host(), purl.port(), false));
  request_.verb = HV_GET;
  request_.path = purl.full_path();
}

void HttpClient::prepare_post(const std::string& url, const std::string& content_type,
                              StreamInterface* request_doc) {
  // Runs before anything is filled in, because it clears the server and request that the following
  // lines set.
  reset();
  Url<char> purl(url);
  secure_ = purl.secure();
  set_server(SocketAddress(purl.host(), purl.port(), false));
  request_.verb = HV_POST;
  request_.path = purl.full_path();
  request_.setContent(content_type, request_doc);
}

void HttpClient::start() {
  // A busy engine still works on request_ and response_, so a second start is turned away without
  // a signal.
  if (base_.mode() != HM_NONE) {
    ASSERT(false);
    return;
  }
  // The three limits are reset here and not in Restart, so they hold across the whole chain of
  // redirects, challenges and retries that one start sets off.
  redirects_ = 0;
  auth_attempts_ = 0;
  retried_ = false;
  Restart();
}

// Entered from start and again for each redirect, proxy answer or retry, so its edits to the
// request must bear being repeated. Callers must not touch members after it returns: it can
// complete the transaction at once, and a slot may then have deleted the client.
void HttpClient::Restart() {
  ASSERT(!IsCacheActive());
  if (request_.hasHeader(HH_TRANSFER_ENCODING, nullptr)) {
    // A request body must have a known size.
    ASSERT(false);
    return;
  }
  // FollowRedirect clears Content-Length along with the body and relies on this line to give the
  // bodiless request one again.
  request_.setHeader(HH_CONTENT_LENGTH, "0", false);
  request_.setHeader(HH_USER_AGENT, agent_, false);
  request_.setHeader(HH_CONNECTION, "Keep-Alive", false);
  if (StartsWithNoCase(request_.path, "http")) {
    request_.setHeader(HH_PROXY_CONNECTION, "Keep-Alive", false);
  }
  bool absolute = absolute_uri_ || IsHttpProxy(proxy_.type);
  if (IsHttpProxy(proxy_.type)) request_.version = HVER_1_0;
  if (absolute && !StartsWithNoCase(request_.path, "http://") &&
      !StartsWithNoCase(request_.path, "https://")) {
    request_.path = std::string(secure_ ? "https://" : "http://") + HostHeaderValue() + request_.path;
  }

  // Comes after the path is final, since the cache key is built from it. True means the completion
  // signal has already gone out; false may leave validators added to the request.
  if (cache_ && CheckCache()) return;

  int err = 0;
  // Without a pool the stream is null and err stays 0, so the failure is reported to the caller
  // but not logged.
  StreamInterface* stream = pool_ ? pool_->RequestConnectedStream(server_, secure_, &err) : nullptr;
  if (!stream) {
    if (err) {
      LOG(LS_ERROR) << "RequestConnectedStream returned: " << err;
    }
    // No connection: the transaction ends here, with exactly one completion.
    onHttpComplete(HM_CONNECT, HE_SOCKET_ERROR);
    return;
  }
  stream_held_ = true;
  // An open stream is one the pool kept from an earlier exchange.
  reused_stream_ = stream->GetState() == SS_OPEN;
  header_received_ = false;
  base_.attach(stream);
  // An open stream has no connect step to wait for. On one still connecting, onHttpComplete sends
  // the request when it is called with HM_CONNECT.
  if (reused_stream_) base_.send(&request_);
}

bool HttpClient::RetryOnNewConnection(HttpMode mode, HttpError err) {
  // A server may close a kept connection just as a request goes out on it;
  // that request never reached it, so an idempotent one is sent once more,
  // on a connection of its own.
  if (retried_ || !reused_stream_ || header_received_ || cache_state_ != CS_READY) return false;
  // A failed connect is not repeated; the case meant here is a connection that broke during
  // sending or while waiting for the answer.
  if (mode != HM_SEND && mode != HM_RECV) return false;
  if (err != HE_DISCONNECTED && err != HE_SOCKET_ERROR) return false;
  if (request_.verb == HV_POST || request_.verb == HV_CONNECT) return false;
  // Part of the body may already have been read for the first try, so it must go back to its start
  // or the retry is given up.
  if (request_.document && !request_.document->Rewind()) return false;
  LOG(LS_INFO) << "netbase::HttpClient: a kept connection closed before the answer; retrying";
  retried_ = true;
  response_.clear(false);
  // err is not HE_NONE here, so release closes the stream before the pool gets it back.
  release(err);
  Restart();
  return true;
}

void HttpClient::release(HttpError err) {
  // Detaching empties the engine, and a null result is normal: it is what a transaction that never
  // got a connection comes to here with.
  StreamInterface* stream = base_.detach();
  if (!stream) {
    stream_held_ = false;
    return;
  }
  // A connection whose exchange failed is out of step: never reuse it.
  if (err != HE_NONE || !HttpShouldKeepAlive(response_)) stream->Close();
  stream_held_ = false;
  if (pool_) pool_->ReturnConnectedStream(stream);
}

// Runs between the header and the body. data_size is in and out: setting it to 0 tells the engine
// that no body follows, and a returned error ends the exchange.
HttpError HttpClient::onHttpHeaderComplete(bool chunked, size_t& data_size) {
  header_received_ = true;
  if (cache_state_ == CS_VALIDATING) {
    // The stored entry is still good. Its headers and body are delivered through response_ as if
    // they had just been received.
    if (response_.scode == HC_NOT_MODIFIED) {
      data_size = 0;
      return CompleteValidate();
    }
    // Any other status replaces the stored entry: it is deleted, and this answer goes on as an
    // ordinary one that may be cached afresh.
    cache_state_ = CS_READY;
    cache_->DeleteResource(GetCacheID());
  }
  ASSERT(!IsCacheActive());
  if (request_.verb == HV_HEAD || !HttpCodeHasBody(response_.scode)) data_size = 0;

  // These conditions mirror OnResponseComplete: the body of an answer that will be acted on must
  // not reach the caller's document. Change both together.
  bool ignore = (IsRedirect(response_.scode) && !fail_redirect_) ||
                (response_.scode == HC_PROXY_AUTHENTICATION_REQUIRED && IsHttpProxy(proxy_.type));
  base_.set_ignore_data(ignore);
  size_t limit = base_.max_body_size();
  if (!ignore && response_.document && limit && data_size != SIZE_UNKNOWN && data_size > limit) {
    // Refused before anything is reserved or read for it.
    LOG(LS_WARNING) << "netbase::HttpClient: a response body of " << data_size
                    << " bytes exceeds the limit of " << limit;
    return HE_OVERFLOW;
  }
  // The signal goes out before the cache tap is put in, so a document that a slot sets now is the
  // one the tap wraps.
  HttpError err = NotifyHeaderAvailable(ignore, chunked, data_size);
  if (err != HE_NONE) return err;
  if (cache_ && !ignore && IsCacheableTransaction() && BeginCacheFile()) cache_state_ = CS_WRITING;
  return HE_NONE;
}

void HttpClient::onHttpComplete(HttpMode mode, HttpError err) {
  // One step of the exchange per call: connected leads to send, sent leads to receive, and a
  // received final answer leads to completion or another round.
  if (err == HE_NONE) {
    if (mode == HM_CONNECT) {
      base_.send(&request_);
      return;
    }
    if (mode == HM_SEND) {
      base_.recv(&response_);
      return;
    }
    if (mode == HM_RECV && HttpCodeIsInformational(response_.scode)) {
      response_.clear(false);  // Interim answer: read the real one.
      base_.recv(&response_);
      return;
    }
    // Decided while the answer's headers are still there: FollowRedirect and AnswerProxyChallenge
    // clear the response before they call release, which could then no longer see that the server
    // wanted the connection closed.
    if (!HttpShouldKeepAlive(response_) && base_.stream()) base_.stream()->Close();
    // A local variable, so it can still be read if a slot deleted the client during the restart.
    // HE_NONE alone does not tell a finished transaction from a restarted one.
    bool restarted = false;
    err = OnResponseComplete(&restarted);
    if (restarted) return;
  } else if (RetryOnNewConnection(mode, err)) {
    return;
  }
  Complete(err);
}

void HttpClient::Complete(HttpError err) {
  if (cache_state_ == CS_WRITING) {
    CompleteCacheFile();
    // A body cut short must not be served later as the whole document.
    if (err != HE_NONE && cache_) cache_->DeleteResource(GetCacheID());
    cache_state_ = CS_READY;
  } else if (cache_state_ == CS_READING) {
    cache_state_ = CS_READY;
  }
  // The stream goes back and the state is settled before the signal, because a slot may start the
  // next transaction or delete the client. Nothing may follow the signal.
  release(err);
  SignalHttpClientComplete(this, err);
}

void HttpClient::onHttpClosed(HttpError err) { SignalHttpClientClosed(this, err); }

HttpError HttpClient::OnResponseComplete(bool* restarted) {
  if (IsRedirect(response_.scode) && !fail_redirect_) return FollowRedirect(restarted);
  if (response_.scode == HC_PROXY_AUTHENTICATION_REQUIRED && IsHttpProxy(proxy_.type)) {
    return AnswerProxyChallenge(restarted);
  }
  return HE_NONE;
}

HttpError HttpClient::FollowRedirect(bool* restarted) {
  std::string location;
  if (!response_.hasHeader(HH_LOCATION, &location)) return HE_PROTOCOL;
  // Five redirects are followed; the sixth takes the counter to 6 and fails.
  if (++redirects_ > kMaxRedirects) {
    LOG(LS_WARNING) << "Too many redirects; stopping at " << location;
    return HE_PROTOCOL;
  }
  SocketAddress next = server_;
  bool next_secure = secure_;
  std::string path;
  // "/a" stays on this server, but "//other/a" names a host and is therefore left to the URL
  // parser.
  if (location.size() > 1 && location[0] == '/' && location[1] != '/') {
    path = location;  // The same server.
  } else {
    Url<char> url(location);
    if (!url.valid()) {
      LOG(LS_WARNING) << "Unusable redirect location: " << location;
      return HE_PROTOCOL;
    }
    next = SocketAddress(url.host(), url.port(), false);
    next_secure = url.secure();
    path = url.full_path();
  }
  if (secure_ && !next_secure) {
    LOG(LS_WARNING) << "Refusing a redirect from TLS to plain text: " << location;
    return HE_PROTOCOL;
  }
  // Scheme, port and host must all match; host names are compared without regard to case. A move
  // from port 80 to 8080 on one host already counts as another origin.
  bool same_origin = next_secure == secure_ && next.port() == server_.port() &&
                     strcasecmp(next.IPAsString().c_str(), server_.IPAsString().c_str()) == 0;
  // So a 303 turns a POST into a GET, as does any redirect to another origin, while a 301, 302,
  // 307 or 308 within the origin repeats the verb and the body.
  bool drop_body = response_.scode == HC_SEE_OTHER || !same_origin;
  if (!same_origin) {
    // Credentials and cookies were meant for the first server only.
    request_.clearHeader("Authorization");
    request_.clearHeader(HH_COOKIE);
  }
  if (drop_body) {
    if (request_.verb != HV_HEAD) request_.verb = HV_GET;
    request_.clearHeader(HH_CONTENT_TYPE);
    request_.clearHeader(HH_CONTENT_LENGTH);
    request_.setDocument(nullptr);
  } else if (request_.document && !request_.document->Rewind()) {
    return HE_STREAM;
  }
  context_.reset();
  response_.clear(false);
  release(HE_NONE);
  // Order matters: set_server derives the Host header from secure_. The path replaces one that may
  // have been made absolute for the old server, and Restart makes it absolute again if needed.
  secure_ = next_secure;
  set_server(next);
  request_.path = path;
  *restarted = true;
  Restart();
  return HE_NONE;
}

HttpError HttpClient::AnswerProxyChallenge(bool* restarted) {
  // Once the attempts are used up the transaction ends without an error, and the caller finds the
  // 407 in the response.
  if (++auth_attempts_ > kMaxProxyAuthAttempts) return HE_NONE;
  std::vector<std::string> challenges;
  for (auto it = response_.begin(HH_PROXY_AUTHENTICATE); it != response_.end(HH_PROXY_AUTHENTICATE);
       ++it) {
    challenges.push_back(it->second);
  }
  HttpError err = HE_NONE;
  for (const std::string& challenge : challenges) {
    std::string answer, method;
    // Ownership leaves context_ for the call, and whatever the local pointer holds afterwards is
    // owned again. Nothing may return in between, or the context leaks. Keeping it lets a later
    // challenge of the same transaction continue from it.
    HttpAuthContext* context = context_.release();
    HttpAuthResult result =
        HttpAuthenticate(challenge.data(), challenge.size(), proxy_.address, ToString(request_.verb),
                         request_.path, proxy_.username, proxy_.password, context, answer, method);
    context_.reset(context);
    if (result == HAR_RESPONSE) {
      request_.setHeader(HH_PROXY_AUTHORIZATION, answer);
      if (!request_.document || request_.document->Rewind()) {
        response_.clear(false);
        release(HE_NONE);
        *restarted = true;
        Restart();
        return HE_NONE;
      }
      // The answer is known but the body cannot be sent again; the remaining challenges are still
      // tried, and this error stands if none leads to a restart.
      err = HE_STREAM;
    } else if (result == HAR_IGNORE) {
      LOG(LS_INFO) << "Ignoring Proxy-Authenticate: " << method;
    } else {
      // Neither an answer nor a scheme to skip: the search ends, normally with HE_NONE, so that
      // the 407 is passed on.
      break;
    }
  }
  return err;
}

HttpError HttpClient::NotifyHeaderAvailable(bool ignore_data, bool chunked, size_t data_size) {
  // Space is reserved before the signal, so a document that cannot hold the declared size fails
  // without the caller hearing of a header. The signal itself is sent for ignored bodies too.
  if (!ignore_data && !chunked && response_.document && data_size != SIZE_UNKNOWN &&
      !response_.document->ReserveSize(data_size)) {
    return HE_OVERFLOW;
  }
  SignalHeaderAvailable(this, chunked, data_size);
  return HE_NONE;
}

//
// The response cache
//

std::string HttpClient::GetCacheID() const {
  std::string id = ToString(request_.verb);
  id.append("_");
  if (!StartsWithNoCase(request_.path, "http://") && !StartsWithNoCase(request_.path, "https://")) {
    id.append(secure_ ? "https://" : "http://");
    id.append(HostHeaderValue());
  }
  id.append(request_.path);
  return id;
}

bool HttpClient::IsCacheableTransaction() const {
  // An explicit Expires lifts the rule against query strings: "/a?x=1" is otherwise not stored
  // unless the answer says "public".
  bool has_expires = response_.hasHeader(HH_EXPIRES, nullptr);
  bool cacheable = (request_.verb == HV_GET || request_.verb == HV_HEAD) &&
                   (has_expires || request_.path.find('?') == std::string::npos) &&
                   (has_expires || HttpCodeIsCacheable(response_.scode)) &&
                   !response_.hasHeader(HH_CONTENT_RANGE, nullptr);
  // A stored answer is served back with status 200, so only a whole
  // document is stored: not a part of one (206), and not a redirect or an
  // error page that an Expires or "public" would otherwise let in.
  if (response_.scode != HC_OK && response_.scode != HC_NON_AUTHORITATIVE) return false;
  std::string control;
  if (response_.hasHeader(HH_CACHE_CONTROL, &control)) {
    HttpAttributeList directives = CacheControlDirectives(control);
    // Tested before "public", so an answer that carries both is not stored.
    if (HttpHasAttribute(directives, "no-store", nullptr)) return false;
    if (HttpHasAttribute(directives, "public", nullptr)) return true;
  }
  return cacheable;
}

HttpClient::HttpCacheState HttpClient::GetCacheFreshness() const {
  // Signed arithmetic throughout: an Expires before Date makes the entry
  // stale, never fresh for a century; a Date ahead of our clock counts as
  // an apparent age of 0 instead of one of a century.
  int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t date = 0;
  // Without a usable Date no age can be worked out. HCS_NONE makes CheckCache fetch the document
  // anew without trying to validate.
  if (!DateHeader(response_, HH_DATE, &date)) return HCS_NONE;
  int64_t age = 0;
  std::string text;
  uint64_t parsed = 0;
  if (response_.hasHeader(HH_AGE, &text) && HttpStringToUInt64(text, &parsed) &&
      parsed < (1ull << 40)) {
    age = static_cast<int64_t>(parsed);
  }
  // An entry dated 1000 seconds ago that arrived with Age 200 is 1200 seconds old; with
  // max-age=3600 it is still fresh.
  int64_t current_age = age + (now > date ? now - date : 0);

  int64_t lifetime = 0;
  std::string control;
  HttpAttributeList directives;
  if (response_.hasHeader(HH_CACHE_CONTROL, &control)) directives = CacheControlDirectives(control);
  std::string max_age;
  int64_t expires = 0, modified = 0;
  // The condition itself fills in lifetime, hence the empty branch. A readable max-age wins over
  // Expires, and Expires over the estimate from Last-Modified.
  if (HttpHasAttribute(directives, "max-age", &max_age) && LeadingNumber(max_age, &lifetime)) {
  } else if (DateHeader(response_, HH_EXPIRES, &expires)) {
    lifetime = expires - date;
  } else if (DateHeader(response_, HH_LAST_MODIFIED, &modified)) {
    // A tenth of the time since the last change: a document changed 10 days ago gets a lifetime of
    // one day.
    lifetime = now > modified ? (now - modified) / 10 : 0;
  } else {
    return HCS_STALE;
  }
  // Strictly less, so max-age=0 is stale even at age 0 and leads to validation.
  return current_age < lifetime ? HCS_FRESH : HCS_STALE;
}

HttpClient::HttpValidatorStrength HttpClient::RequiredValidatorStrength() const {
  // The result is compared with AvailableValidatorStrength by enum order, so HVS_NONE, HVS_WEAK
  // and HVS_STRONG must stay in rising order.
  if (request_.verb != HV_GET) return HVS_STRONG;
  return request_.hasHeader(HH_RANGE, nullptr) ? HVS_STRONG : HVS_WEAK;
}

HttpClient::HttpValidatorStrength HttpClient::AvailableValidatorStrength() const {
  std::string etag;
  if (response_.hasHeader(HH_ETAG, &etag)) {
    return StartsWithNoCase(etag, "W/") ? HVS_WEAK : HVS_STRONG;
  }
  int64_t modified = 0, date = 0;
  if (response_.hasHeader(HH_LAST_MODIFIED, nullptr)) {
    // A modification time counts as strong when it lies more than 60 seconds before Date: 61
    // seconds apart is strong, 60 is weak. One-second stamps cannot tell apart two changes close
    // together.
    if (DateHeader(response_, HH_LAST_MODIFIED, &modified) && DateHeader(response_, HH_DATE, &date) &&
        modified + 60 < date) {
      return HVS_STRONG;
    }
    return HVS_WEAK;
  }
  return HVS_NONE;
}

// True means the transaction has ended from the cache; false means a network request follows,
// conditional if PrepareValidate succeeded and plain otherwise. The stored headers are loaded into
// response_ to judge freshness, so the paths to the network clear them again.
bool HttpClient::CheckCache() {
  ASSERT(NULL != cache_);
  ASSERT(CS_READY == cache_state_);
  std::string id = GetCacheID();
  if (!cache_->HasResource(id)) return false;
  HttpError err = ReadCacheHeaders(id, true);
  if (err == HE_NONE) {
    HttpCacheState state = GetCacheFreshness();
    if (state == HCS_STALE) {
      if (PrepareValidate()) return false;
      response_.clear(false);
      return false;
    }
    if (state == HCS_NONE) {
      response_.clear(false);
      return false;
    }
    err = ReadCacheBody(id);
    // Set back before the signal below, since a slot may start a new transaction, which expects
    // CS_READY.
    cache_state_ = CS_READY;
  }
  if (err != HE_CACHE) {
    SignalHttpClientComplete(this, err);
    return true;
  }
  LOG(LS_WARNING) << "netbase::HttpClient::CheckCache: Cache failure, continuing with normal request";
  response_.clear(false);
  return false;
}

HttpError HttpClient::ReadCacheHeaders(const std::string& id, bool override_headers) {
  std::unique_ptr<StreamInterface> stream(cache_->ReadResource(id, kCacheHeader));
  if (!stream) return HE_CACHE;
  while (true) {
    std::string line;
    StreamResult result = ReadLine(stream.get(), &line);
    if (result == SR_EOS) break;
    if (result != SR_SUCCESS) {
      LOG(LS_ERROR) << "netbase::HttpClient::ReadCacheHeaders: ReadLine error in cache headers";
      return HE_CACHE;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      LOG(LS_WARNING) << "netbase::HttpClient::ReadCacheHeaders: Malformed cache header";
      continue;
    }
    // Merging into a 304 answer keeps the newer values and fills in the rest.
    response_.changeHeader(line.substr(0, colon), Trim(line.substr(colon + 1)),
                           override_headers ? HC_REPLACE : HC_NEW);
  }
  // The status line is not stored. This also turns a 304 into the 200 that the caller expects with
  // a full body.
  response_.scode = HC_OK;
  return HE_NONE;
}

HttpError HttpClient::ReadCacheBody(const std::string& id) {
  cache_state_ = CS_READING;
  std::unique_ptr<StreamInterface> stream(cache_->ReadResource(id, kCacheBody));
  size_t size = 0;
  if (!stream || !stream->GetSize(&size)) {
    LOG(LS_ERROR) << "netbase::HttpClient::ReadCacheBody: Unavailable cache body";
    return HE_CACHE;
  }
  HttpError err = NotifyHeaderAvailable(false, false, size);
  // The document is looked at after the signal, because a slot may have just set or replaced it.
  if (err == HE_NONE && request_.verb != HV_HEAD && response_.document) {
    std::vector<char> buffer(65536);
    if (Flow(stream.get(), buffer.data(), buffer.size(), response_.document) != SR_SUCCESS) {
      err = HE_STREAM;
    }
  }
  return err;
}

bool HttpClient::PrepareValidate() {
  ASSERT(CS_READY == cache_state_);
  if (AvailableValidatorStrength() < RequiredValidatorStrength()) return false;
  std::string value;
  // Both validators are sent when both are stored. They must be copied before the response is
  // cleared below.
  if (response_.hasHeader(HH_ETAG, &value)) request_.addHeader(HH_IF_NONE_MATCH, value);
  if (response_.hasHeader(HH_LAST_MODIFIED, &value)) {
    request_.addHeader(HH_IF_MODIFIED_SINCE, value);
  }
  response_.clear(false);
  cache_state_ = CS_VALIDATING;
  return true;
}

HttpError HttpClient::CompleteValidate() {
  ASSERT(CS_VALIDATING == cache_state_);
  std::string id = GetCacheID();
  HttpError err = ReadCacheHeaders(id, false);
  // Failing to get the lock just skips refreshing the stored headers; the body is still served. A
  // failed write, however, ends in an error.
  if (err == HE_NONE && cache_->LockResource(id)) {
    err = WriteCacheHeaders(id);
    cache_->UnlockResource(id);
  }
  if (err == HE_NONE) err = ReadCacheBody(id);
  return err;
}

bool HttpClient::BeginCacheFile() {
  ASSERT(NULL != cache_);
  ASSERT(CS_READY == cache_state_);
  std::string id = GetCacheID();
  if (!cache_->LockResource(id)) {
    LOG(LS_WARNING) << "netbase::HttpClient::BeginCacheFile: Couldn't lock cache";
    return false;
  }
  // A half-written entry must not be found later, so each failure from here on unlocks and deletes
  // it.
  if (WriteCacheHeaders(id) != HE_NONE) {
    cache_->UnlockResource(id);
    cache_->DeleteResource(id);
    return false;
  }
  StreamInterface* body = cache_->WriteResource(id, kCacheBody);
  if (!body) {
    LOG(LS_ERROR) << "netbase::HttpClient::BeginCacheFile: Couldn't open body cache";
    cache_->UnlockResource(id);
    cache_->DeleteResource(id);
    return false;
  }
  cache_->UnlockResource(id);  // Readable once the body writer closes.
  StreamInterface* main = response_.releaseDocument();
  tap_made_null_ = main == nullptr;
  // From now on the response's document is the tap, which passes the body to both streams. If the
  // caller set no document, a NullStream stands in so that the body can still be cached.
  response_.setDocument(new StreamTap(main ? main : new NullStream, body));
  return true;
}

HttpError HttpClient::WriteCacheHeaders(const std::string& id) {
  std::unique_ptr<StreamInterface> stream(cache_->WriteResource(id, kCacheHeader));
  if (!stream) {
    LOG(LS_ERROR) << "netbase::HttpClient::WriteCacheHeaders: Couldn't open header cache";
    return HE_CACHE;
  }
  for (auto it = response_.begin(); it != response_.end(); ++it) {
    HttpHeader header;
    // Headers that concern just this connection are not stored. A name FromString does not know is
    // kept.
    if (FromString(header, it->first) && !HttpHeaderIsEndToEnd(header)) continue;
    std::string line = it->first + ": " + it->second + "\r\n";
    if (WriteAll(stream.get(), line.data(), line.size(), nullptr, nullptr) != SR_SUCCESS) {
      LOG(LS_ERROR) << "netbase::HttpClient::WriteCacheHeaders: Couldn't write header cache";
      return HE_CACHE;
    }
  }
  return HE_NONE;
}

void HttpClient::CompleteCacheFile() {
  // The cast relies on the tap that BeginCacheFile installed, so this may be called only in state
  // CS_WRITING.
  StreamTap* tap = static_cast<StreamTap*>(response_.releaseDocument());
  if (!tap) return;
  // The caller's document is taken out, and the tap's result read, before the tap is deleted; the
  // document then goes back into the response as if no tap had been there.
  StreamInterface* main = tap->Detach();
  int error = 0;
  StreamResult result = tap->GetTapResult(&error);
  delete tap;
  if (tap_made_null_) {
    delete main;
    main = nullptr;
    tap_made_null_ = false;
  }
  response_.setDocument(main);
  // A failed cache write costs only the entry; the transaction's own result is not changed.
  if (result != SR_SUCCESS) {
    LOG(LS_ERROR) << "Cache file error: " << error;
    cache_->DeleteResource(GetCacheID());
  }
}

}  // namespace netbase
