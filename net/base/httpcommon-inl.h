// The URL record's template code; included by httpcommon.h only.
#ifndef NET_BASE_HTTPCOMMON_INL_H_
#define NET_BASE_HTTPCOMMON_INL_H_

#include <cctype>
#include <cstdio>

namespace netbase {

namespace url_detail {

template <class CTYPE>
bool PrefixIs(const CTYPE* val, size_t len, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= len) return false;
    int c = static_cast<int>(val[i]);
    if (c < 0 || c > 127 || std::tolower(c) != prefix[i]) return false;
  }
  return true;
}

// A host name we can connect to and name in a Host header: no user
// information ("@"), no escapes ("%"), no IPv6 literal ("[") and no control
// character, each of which other readers of the same URL take differently.
template <class CTYPE>
bool IsAcceptableHost(const CTYPE* host, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    int c = static_cast<int>(host[i]);
    if (c == '@' || c == '%' || c == '[' || c == ']' || (c >= 0 && c < 0x20) || c == 0x7f) {
      return false;
    }
  }
  return true;
}

template <class CTYPE>
bool EndsHost(CTYPE c) {
  return c == static_cast<CTYPE>(':') || c == static_cast<CTYPE>('/') ||
         c == static_cast<CTYPE>('?') || c == static_cast<CTYPE>('#');
}

}  // namespace url_detail

// Reads "http[s]://host[:port][/path][?query][#fragment]". The host ends at
// the first ":", "/", "?" or "#", so a query right behind the host does not
// become part of the host name. A missing path is "/"; the fragment is never
// sent and is dropped. A port that is not a decimal number up to 65535, an
// empty host, or a host holding "@", "%", "[" or a control character leaves
// the URL invalid (no host).
template <class CTYPE>
void Url<CTYPE>::do_set_url(const CTYPE* val, size_t len) {
  m_host.clear();
  m_path.clear();
  m_query.clear();
  m_port = 0;
  m_secure = false;
  size_t pos;
  if (url_detail::PrefixIs(val, len, "http://")) {
    pos = 7;
  } else if (url_detail::PrefixIs(val, len, "https://")) {
    pos = 8;
    m_secure = true;
  } else {
    return;
  }
  m_port = HttpUrlDefaultPort(m_secure);

  size_t host_end = pos;
  while (host_end < len && !url_detail::EndsHost(val[host_end])) ++host_end;
  string host(val + pos, host_end - pos);
  if (!url_detail::IsAcceptableHost(host.data(), host.size())) return;  // Invalid: no host.
  pos = host_end;

  if (pos < len && val[pos] == static_cast<CTYPE>(':')) {
    ++pos;
    unsigned long port = 0;
    size_t digits = 0;
    while (pos < len && val[pos] >= static_cast<CTYPE>('0') && val[pos] <= static_cast<CTYPE>('9')) {
      port = port * 10 + static_cast<unsigned long>(val[pos] - static_cast<CTYPE>('0'));
      ++pos;
      if (++digits > 5) break;
    }
    if (digits == 0 || digits > 5 || port > 65535 ||
        (pos < len && !url_detail::EndsHost(val[pos])) ||
        (pos < len && val[pos] == static_cast<CTYPE>(':'))) {
      return;  // Invalid: no host.
    }
    m_port = static_cast<uint16_t>(port);
  }

  size_t path_end = pos;
  while (path_end < len && val[path_end] != static_cast<CTYPE>('?') &&
         val[path_end] != static_cast<CTYPE>('#')) {
    ++path_end;
  }
  m_path.assign(val + pos, path_end - pos);
  pos = path_end;
  if (pos < len && val[pos] == static_cast<CTYPE>('?')) {
    size_t query_end = pos;
    while (query_end < len && val[query_end] != static_cast<CTYPE>('#')) ++query_end;
    m_query.assign(val + pos, query_end - pos);
  }
  if (m_path.empty()) m_path.assign(1, static_cast<CTYPE>('/'));
  m_host = host;
}

template <class CTYPE>
void Url<CTYPE>::set_full_path(const string& full_path) {
  size_t query = full_path.find(static_cast<CTYPE>('?'));
  if (query == string::npos) {
    m_path = full_path;
    m_query.clear();
  } else {
    m_path = full_path.substr(0, query);
    m_query = full_path.substr(query);
  }
  if (m_path.empty() || m_path[0] != static_cast<CTYPE>('/')) {
    m_path.insert(m_path.begin(), static_cast<CTYPE>('/'));
  }
}

template <class CTYPE>
typename Url<CTYPE>::string Url<CTYPE>::url() const {
  const char* scheme = m_secure ? "https://" : "http://";
  string out(scheme, scheme + (m_secure ? 8 : 7));
  out += m_host;
  if (m_port != HttpUrlDefaultPort(m_secure)) {
    char port[8];
    int n = std::snprintf(port, sizeof(port), ":%u", static_cast<unsigned>(m_port));
    out.append(port, port + n);
  }
  out += m_path;
  out += m_query;
  return out;
}

}  // namespace netbase

#endif  // NET_BASE_HTTPCOMMON_INL_H_
