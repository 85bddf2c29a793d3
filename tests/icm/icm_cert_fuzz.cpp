// Certificate properties and trusted-proxy lists from outside text: every
// record of an accepted list is terminated within its field, the list ends
// with an empty record, and no list is longer than the allowed entries.
#include <cstdlib>
#include <cstring>
#include <string>

#include "icm/icmpara.h"
#include "icm/icmtab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; i++)
    if (data[i] != 0) text += static_cast<char>(data[i]);
  char subject[ICM_CERT_NAME_SIZE], issuer[ICM_CERT_NAME_SIZE];
  if (IcmParseCertificateProperties("l", text.c_str(), subject, issuer) == ICM_OK &&
      (strnlen(subject, ICM_CERT_NAME_SIZE) == ICM_CERT_NAME_SIZE ||
       strnlen(issuer, ICM_CERT_NAME_SIZE) == ICM_CERT_NAME_SIZE))
    std::abort();
  ICM_TRUSTED_PROXY *list = nullptr;
  int rc = IcmParseTrustedReverseProxies2("l", text.c_str(), &list);
  if (list != nullptr) {
    int n = 0;
    for (; list[n].subject[0] != 0 || list[n].issuer[0] != 0; n++) {
      if (n >= ICM_MAX_TRUSTED_PROXIES) std::abort();
      if (strnlen(list[n].subject, ICM_CERT_NAME_SIZE) == ICM_CERT_NAME_SIZE) std::abort();
      if (strnlen(list[n].issuer, ICM_CERT_NAME_SIZE) == ICM_CERT_NAME_SIZE) std::abort();
    }
    std::free(list);
  } else if (rc != ICM_EINVAL && rc != ICM_ENOMEM) {
    std::abort();
  }
  return 0;
}
