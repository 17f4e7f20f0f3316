#include "devservice/http/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace devservice {
namespace {

using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

// Takes only the earliest queued OpenSSL error; if the queue is empty the text stays "unknown
// error".
std::string lastError(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer and subject set here let extensions such as subject key identifier "hash" and
  // authority key identifier "keyid:always" find the keys they refer to; the authority passes
  // itself as both.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate valid from an hour ago for 30 days, with a random serial number.
Certificate newCertificate(EVP_PKEY* key, const char* commonName) {
  Certificate certificate(X509_new());
  if (!certificate) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // Clearing the top bit keeps the 128-bit big-endian serial non-negative when it is encoded as an
  // ASN.1 INTEGER.
  serial[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
  BN_free(number);
  // Version value 2 means X.509 v3, which the extensions added later require; notBefore sits an
  // hour back, so a client clock up to an hour behind still sees the certificate as valid.
  if (!ok || X509_set_version(certificate.get(), 2) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600) == nullptr ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                 0) != 1) {
    return nullptr;
  }
  return certificate;
}

}  // namespace

std::expected<TlsIdentity, std::string> CreateLoopbackTlsIdentity() {
  Key authorityKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!authorityKey || !serverKey) return std::unexpected(lastError("cannot make a key"));

  Certificate authority = newCertificate(authorityKey.get(), "sdkgen-devservice local authority");
  // The authority is self-issued: its issuer name copies its own subject, it is marked as a
  // critical CA that may sign certificates and CRLs, and it is signed with its own key.
  if (!authority || X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get())) != 1 ||
      !addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) == 0) {
    return std::unexpected(lastError("cannot make the certificate authority"));
  }

  Certificate server = newCertificate(serverKey.get(), "127.0.0.1");
  // The server takes the authority's subject as issuer and is signed with the authority's key, so
  // "keyid:always" copies the subject key identifier added to the authority above; the alternative
  // names cover both loopback addresses and localhost.
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get())) != 1 ||
      !addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature") ||
      !addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(server.get(), authority.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost") ||
      !addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server.get(), authorityKey.get(), EVP_sha256()) == 0) {
    return std::unexpected(lastError("cannot make the server certificate"));
  }

  std::unique_ptr<BIO, BioFree> pem(BIO_new(BIO_s_mem()));
  if (!pem || PEM_write_bio_X509(pem.get(), authority.get()) != 1) {
    return std::unexpected(lastError("cannot write the certificate authority"));
  }
  char* data = nullptr;
  // BIO_CTRL_INFO returns the byte count of the memory buffer and points data at it without
  // copying, so the string must be built while pem is still alive.
  const long size = BIO_ctrl(pem.get(), BIO_CTRL_INFO, 0, static_cast<void*>(&data));  // BIO_get_mem_data
  return TlsIdentity{std::move(server), std::move(serverKey), std::string(data, static_cast<std::size_t>(size))};
}

}  // namespace devservice
