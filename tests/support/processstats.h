// Test support: what a test reads of its own process to show that a long
// run leaks nothing: its open descriptors and the heap bytes in use (the
// sanitizer's own count in a sanitized build, where freed blocks sit in its
// quarantine and the C library's figures mean nothing).
#ifndef TESTS_SUPPORT_PROCESSSTATS_H_
#define TESTS_SUPPORT_PROCESSSTATS_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOVO_TEST_ASAN 1
#endif
#ifdef TOVO_TEST_ASAN
// The sanitizer runtime's count of live heap bytes (not every compiler
// ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tovo_test {

// The process's open descriptors.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n - 3;  // ".", ".." and the listing's own.
}

// Each open descriptor in a word: a socket as "<udp|tcp>:<local>><peer>"
// (the peer left out when unconnected), anything else as its link target.
// What a leak report names, so that a growing count says what grows.
inline std::string DescribeDescriptors() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  const int own = dirfd(dir);
  auto name = [](const sockaddr_storage& ss) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (ss.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
      port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(&ss);
      inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof(host));
      port = ntohs(in->sin6_port);
    } else {
      return std::string("local");
    }
    return std::string(host) + ":" + std::to_string(port);
  };
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = atoi(e->d_name);
    if (fd == own) continue;
    std::string word;
    int type = 0;
    socklen_t len = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0) {
      sockaddr_storage local = {}, peer = {};
      socklen_t l1 = sizeof(local), l2 = sizeof(peer);
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1);
      word = std::string(type == SOCK_DGRAM ? "udp:" : "tcp:") + name(local);
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) == 0) word += ">" + name(peer);
    } else {
      char target[256];
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
      word = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    if (!out.empty()) out += ' ';
    out += std::to_string(fd) + "=" + word;
  }
  closedir(dir);
  return out;
}

// Bytes of heap the process holds now.
inline size_t HeapInUse() {
#ifdef TOVO_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PROCESSSTATS_H_
