// The self-signed "localhost" identity of the TLS tests and benchmark: an EC
// key and a certificate made in memory, the certificate also written to a CA
// file that the clients trust. Needs OpenSSL only, no test framework.
#ifndef NET_BASE_TESTS_TLSTESTIDENTITY_H_
#define NET_BASE_TESTS_TLSTESTIDENTITY_H_

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace netbase {
namespace testing {

// A self-signed certificate for "localhost" (subject and DNS name), valid
// from a minute ago for an hour; the CA file goes when the object does.
struct TestIdentity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string ca_file;
  TestIdentity() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, key, EVP_sha256());
    char path[] = "/tmp/tovo-tls-ca-XXXXXX";
    FILE* f = fdopen(mkstemp(path), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    ca_file = path;
  }
  ~TestIdentity() {
    unlink(ca_file.c_str());
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  TestIdentity(const TestIdentity&) = delete;
  TestIdentity& operator=(const TestIdentity&) = delete;
};

}  // namespace testing
}  // namespace netbase

#endif  // NET_BASE_TESTS_TLSTESTIDENTITY_H_
