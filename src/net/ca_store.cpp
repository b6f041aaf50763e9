/*
 * Loads X509 certificates from a PEM file into a bundle that owns them and adds them to OpenSSL
 * stores on request.
 */
#include "net/ca_store.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <cerrno>

namespace vyr::net {

std::shared_ptr<const CaBundle> CaBundle::load(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot read the CA file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // make_shared cannot reach the private constructor, hence the plain new.
  std::shared_ptr<CaBundle> bundle(new CaBundle());
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) bundle->certs_.push_back(cert);
  std::fclose(f);
  ERR_clear_error();  // the loop ends on a "no start line" error
  if (bundle->certs_.empty()) {
    error = "the CA file " + path + " holds no PEM certificate";
    return nullptr;
  }
  return bundle;
}

CaBundle::~CaBundle() {
  for (X509* c : certs_) X509_free(c);
}

void CaBundle::add_to(X509_STORE* store) const {
  // The store takes its own reference, so the bundle still frees its own and can fill several
  // stores.
  for (X509* c : certs_) X509_STORE_add_cert(store, c);
  ERR_clear_error();
}

}  // namespace vyr::net
