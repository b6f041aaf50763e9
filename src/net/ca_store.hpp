// Extra trusted certificate authorities (a PEM file, from VYR_CA_FILE),
// added on top of the system store by both clients.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;

namespace vyr::net {

class CaBundle {
 public:
  // Reads every certificate of a PEM file. Fails with a readable reason when
  // the file cannot be read or holds no certificate.
  static std::shared_ptr<const CaBundle> load(const std::string& path, std::string& error);

  ~CaBundle();
  CaBundle(const CaBundle&) = delete;
  CaBundle& operator=(const CaBundle&) = delete;

  // Adds the certificates to a verification store (duplicates are fine).
  void add_to(X509_STORE* store) const;
  std::size_t size() const { return certs_.size(); }

 private:
  CaBundle() = default;
  std::vector<X509*> certs_;
};

}  // namespace vyr::net
