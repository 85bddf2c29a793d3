// The release information that an attach with a release text registers:
// the request and its answer code. Stands in for the opcode requests of
// client attributes, which bring the request-bytes and handle forms.
#include <cstring>

#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

// Builds a 70-byte request that carries a client name, a release text and three release numbers,
// the numbers in big-endian order. A caller that passes both dst and pDstLen gets the bytes copied
// out and nothing is sent. Otherwise the request goes to MSG_SERVER, and with wait set the code in
// the answer becomes the result.
void PutBe32(ZOR_RAW* p, int v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<ZOR_RAW>(u >> 24);
  p[1] = static_cast<ZOR_RAW>(u >> 16);
  p[2] = static_cast<ZOR_RAW>(u >> 8);
  p[3] = static_cast<ZOR_RAW>(u);
}

constexpr int kRequestLen = 70;
constexpr ZOR_RAW kOpcode = 67;      // MS_SET_PROPERTY
constexpr int kReleaseProperty = 7;  // the release of a client
constexpr int kReleaseLen = 10;

}  // namespace

int MsISetRelInfoForClient(MS_CONN* conn, const ZOR_UC* clientName, const ZOR_UC* release,
                           int rel1, int rel2, int rel3, int wait, int waitMs, ZOR_RAW* dst,
                           int* pDstLen) {
  const ZOR_UC* fn = cU("MsSetRelInfoForClient");
  ZOR_RAW req[kRequestLen] = {0};
  req[0] = kOpcode;
  req[2] = 1;
  // A null name leaves its field zero; the request keeps its length and offsets either way.
  if (clientName != nullptr)
    MsCpToNet(req + 4, MS_NAME_LEN, nullptr, clientName,
              static_cast<int>(strnlenUc(clientName, MS_NAME_LEN)));
  PutBe32(req + 44, kReleaseProperty);
  if (release != nullptr)
    MsCpToNet(req + 48, kReleaseLen, nullptr, release,
              static_cast<int>(strnlenUc(release, kReleaseLen)));
  PutBe32(req + 58, rel1);
  PutBe32(req + 62, rel2);
  PutBe32(req + 66, rel3);
  if (dst != nullptr && pDstLen != nullptr) {
    // A buffer that is too small is left untouched, and so is *pDstLen.
    if (*pDstLen < kRequestLen) return MSEINVAL;
    memcpy(dst, req, kRequestLen);
    *pDstLen = kRequestLen;
    return 0;
  }
  static const ZOR_RAW kKey[8] = {0};
  int rc = MsISnd2(conn, req, kRequestLen, nullptr, 0, cU("MSG_SERVER"), 0, kKey, MS_REQUEST,
                   MS_SEND_NAME, 0);
  if ((rc == 0 || rc == MSENIQUEUE) && wait) {
    ZOR_RAW* data = nullptr;
    int len = 0;
    rc = MsIReceive(conn, &data, &len, nullptr, nullptr, nullptr, waitMs);
    // Byte 1 of the answer is a signed code, so 0xFF comes back as -1.
    if (rc == 0) rc = len >= 2 ? static_cast<signed char>(data[1]) : MSEINTERN;
  } else if (rc == MSENIQUEUE) {
    // Without a wait, MSENIQUEUE counts as success.
    rc = 0;
  }
  ZOR_UC name[32];
  if (rc == 0)
    MS_TRC(2, cU("%s : release information set succesfully\n"), fn);
  else
    MS_TRC(2, cU("%s : failed %s (%d)\n"), fn, MsErrorText(rc, name), rc);
  return rc;
}
