#pragma once
// A throw-away certificate authority and a server certificate for the loopback addresses,
// made at start-up so that the apps' routes can be served over HTTPS.

#include <expected>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace devservice {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct TlsIdentity {
  std::unique_ptr<X509, X509Free> certificate;  // for 127.0.0.1, ::1 and localhost, signed by the authority
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::string authorityPem;  // what clients trust (SSL_CERT_FILE)
};

std::expected<TlsIdentity, std::string> CreateLoopbackTlsIdentity();

}  // namespace devservice
