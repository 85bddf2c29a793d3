// Admin queries to the message server.
#include <cstring>

#include "krn/ms/msad.h"
#include "krn/ms/msint.h"

namespace {

int Start(AD_REC &rec, AD_BLK_HEAD **block, int *blocklen) {
  AD_BLK_HEAD *b = nullptr;
  int len = 0;
  int rc = AdWriteRec(&rec, 1, &b, &len);
  if (rc != AD_O_K) return rc;
  *block = b;
  *blocklen = len;
  return AD_O_K;
}

// Sends a started block and reads the first answer record, waiting at most
// the connection's long time-out: a silent server must not block for ever.
int Ask(AD_BLK_HEAD *block, int blocklen, AD_REC **record) {
  ZOR_RAW key[8] = {0};
  int rc = MsSndAdmin(block, blocklen, key);
  if (rc != 0 && rc != MSENIQUEUE) return rc;
  ZOR_RAW *data = nullptr;
  int len = 0;
  int flag = 0;
  MS_CONN *conn = MsGetMyConn();
  // The reply of an opcode request sent earlier without waiting may come
  // first: it is not this block's answer.
  for (;;) {
    ZOR_UC sender[MS_NAME_LEN + 1] = {0};
    rc = MsIAfterExchange(conn, cU("MsAdAsk"),
                          MsIReceive(conn, &data, &len, key, &flag, sender, conn->ms_timeL));
    if (rc != 0) return rc;
    if (!MsIOpOwedReply(conn, cU("MsAdAsk"), data, len, flag, sender, true)) break;
  }
  char state = 1;
  AD_REC *rec = nullptr;
  rc = AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(data), len, &state, &rec);
  if (rc != AD_O_K) return rc;
  if (rec == nullptr) return ADEHEAD_DESTROYED;  // a reply without an answer record
  *record = rec;
  return AD_O_K;
}

}  // namespace

int MsAdProfile(AD_BLK_HEAD **block, int *blocklen, const ZOR_UC *name) {
  AD_REC rec;
  AdInitRec(&rec);
  rec.opcode = AD_PROFILE;
  if (name != nullptr) memcpyUc(rec.data, name, strnlenUc(name, AD_DATA_LEN));
  return Start(rec, block, blocklen);
}

int MsAdTimeInfo(AD_BLK_HEAD **block, int *blocklen) {
  AD_REC rec;
  AdInitRec(&rec);
  rec.opcode = AD_TIMEINFO;
  return Start(rec, block, blocklen);
}

int MsAdClientList(AD_BLK_HEAD **block, int *blocklen) {
  AD_REC rec;
  AdInitRec(&rec);
  rec.opcode = AD_MSGSERVER;
  // The opcode header of the client-list request: version 4, charset 1.
  // The opcode's data are bytes (blank ones after the header), whatever the
  // width of a system character.
  auto *bytes = reinterpret_cast<unsigned char *>(rec.data);
  std::memset(bytes, ' ', AD_DATA_LEN);
  bytes[0] = 5;
  bytes[1] = 0;
  bytes[2] = 4;
  bytes[3] = 1;
  return Start(rec, block, blocklen);
}

int MsAdRetClientEntry(AD_REC *record, ZOR_UC **data, unsigned char *executed) {
  *data = record->data;
  *executed = record->executed;
  return 0;
}

int MsAdGetProfileValue(const ZOR_UC *name, ZOR_UC *value, int size) {
  AD_BLK_HEAD *block = nullptr;
  int blocklen = 0;
  int rc = MsAdProfile(&block, &blocklen, name);
  if (rc != AD_O_K) return rc;
  AD_REC *rec = nullptr;
  rc = Ask(block, blocklen, &rec);
  if (rc != AD_O_K) return rc;
  return MsAdProfileAnswer(rec, value, size);
}

int MsAdGetTimeInfo(ZOR_UC *text_a, int64_t *number_a, ZOR_UC *text_b, int *number_b) {
  AD_BLK_HEAD *block = nullptr;
  int blocklen = 0;
  int rc = MsAdTimeInfo(&block, &blocklen);
  if (rc != AD_O_K) return rc;
  AD_REC *rec = nullptr;
  rc = Ask(block, blocklen, &rec);
  if (rc != AD_O_K) return rc;
  return MsAdTimeAnswer(rec, text_a, number_a, text_b, number_b);
}

int MsAdProfileAnswer(const AD_REC *rec, ZOR_UC *value, int size) {
  int e = rec->errnum;
  if (e != 0 && e != 3 && e != 6) return e;
  int text_len = static_cast<int>(strnlenUc(rec->data, AD_DATA_LEN));
  const ZOR_UC *eq = memchrUc(rec->data, '=', static_cast<size_t>(text_len));
  if (eq == nullptr || value == nullptr || size <= 0) return e;
  int from = static_cast<int>(eq - rec->data) + 1;
  // errnum 3: to the end of the data, trailing blanks kept; else to the end
  // of the text. Either way the empty text when it does not fit.
  int end = e == 3 ? AD_DATA_LEN : text_len;
  int n = end - from;
  if (n > size - 1) {
    value[0] = 0;
    return e;
  }
  memcpyUc(value, rec->data + from, static_cast<size_t>(n));
  value[n] = 0;
  return e;
}

int MsAdTimeAnswer(const AD_REC *rec, ZOR_UC *text_a, int64_t *number_a, ZOR_UC *text_b,
                   int *number_b) {
  int e = rec->errnum;
  if (e != 0 && e != 3 && e != 6) return e;
  if (number_a != nullptr) *number_a = AdStrToNum(rec->data, 11);
  if (number_b != nullptr) *number_b = AdStrToNum(rec->data + 31, 11);
  if (text_b != nullptr) memcpyUc(text_b, rec->data + 25, 6);
  if (text_a != nullptr) memcpyUc(text_a, rec->data + 11, 14);
  return e;
}
