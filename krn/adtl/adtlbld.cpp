// Storage requests: the builders, the requests added to a block, the answer
// readers and the names of the result codes.
#include <cstdint>
#include <cstring>

#include "krn/ad/adint.h"
#include "krn/adtl/adtl.h"
#include "krn/adtl/adtlint.h"
#include "zorresult.h"

namespace {

// The name and value an answer reader hands out: the calling thread's,
// valid until its next read, and after the thread ended until a later
// thread takes its slot (one buffer of the process let a reader on another
// thread overwrite them).
struct AnswerText {
  ZOR_UC name[32];
  ZOR_UC result[60];
};
ZorLasting<ZorResultStore<AnswerText>> gAnswerText;

bool BadName(const ZOR_UC *name) { return name == nullptr || name[0] == 0; }

void Head(ADTL_STRG_RQ *rq, unsigned char code, unsigned char name_len, unsigned char value_len) {
  memset(rq, 0, sizeof *rq);
  rq->code = code;
  rq->name_len = name_len;
  rq->value_len = value_len;
}

int Plain(ADTL_STRG_RQ *rq, unsigned char code, unsigned char name_len, unsigned char value_len) {
  if (rq == nullptr) return AD_STRG_INVALID_ARG;
  Head(rq, code, name_len, value_len);
  return AD_STRG_OK;
}

int Framed(ADTL_STRG_RQ *rq, unsigned char code, unsigned char value_len, int position, int count) {
  if (rq == nullptr) return AD_STRG_INVALID_ARG;
  Head(rq, code, ADTL_NAME_LEN, value_len);
  AdtlPutBE(rq->value, ADTL_READALL_MARKER);
  AdtlPutBE(rq->value + 4, position);
  AdtlPutBE(rq->value + 8, count);
  AdtlPutBE(rq->value + 12, ADTL_READALL_MARKER);
  return AD_STRG_OK;
}

// A caller's field of max characters into dst: up to and including its
// first NUL, at most max. A name or text shorter than its field is a
// terminated text, whose storage may end at that NUL; what follows it in
// dst keeps the record's fill.
void CopyField(ZOR_UC *dst, const ZOR_UC *src, int max) {
  for (int i = 0; i < max; ++i)
    if ((dst[i] = src[i]) == 0) return;
}

// A value that begins with the group record's eyecatcher is a whole record
// of 40 characters, with NULs among its numbers; any other value is text.
// The compare stops at a short text's NUL, which differs from the letters.
bool IsGroupValue(const ZOR_UC *value) {
  for (int i = 0; i < 9; ++i)
    if (value[i] != static_cast<ZOR_UC>(kAdtlLgEye[i])) return false;
  return true;
}

int Named(ADTL_STRG_RQ *rq, unsigned char code, unsigned char value_len, const ZOR_UC *name) {
  if (rq == nullptr || BadName(name)) return AD_STRG_INVALID_ARG;
  Head(rq, code, ADTL_NAME_LEN, value_len);
  CopyField(rq->name, name, ADTL_NAME_LEN);
  return AD_STRG_OK;
}

int WithInts(ADTL_STRG_RQ *rq, unsigned char code, const ZOR_UC *name, const int values[10]) {
  int rc = Named(rq, code, 10, name);
  if (rc != AD_STRG_OK) return rc;
  for (int i = 0; i < 10; ++i) AdtlPutBE(rq->value + 4 * i, values[i]);
  return AD_STRG_OK;
}

int WithText(ADTL_STRG_RQ *rq, unsigned char code, const ZOR_UC *name, const ZOR_UC *value) {
  int rc = Named(rq, code, ADTL_TEXT_LEN, name);
  if (rc != AD_STRG_OK) return rc;
  if (IsGroupValue(value))
    memcpyUc(AdtlTextValue(rq), value, ADTL_TEXT_LEN);
  else
    CopyField(AdtlTextValue(rq), value, ADTL_TEXT_LEN);
  return AD_STRG_OK;
}

// Characters up to the first NUL (at most max), less trailing blanks.
int Trimmed(const ZOR_UC *s, int max) {
  int n = 0;
  while (n < max && s[n] != 0) ++n;
  while (n > 0 && s[n - 1] == cU(' ')) --n;
  return n;
}

// An AD_REC of opcode 21 started with AdInitRec: bytes no builder names stay
// blank there.
int AddToBlock(const ZOR_UC name[20], unsigned char code, const int *values, AD_BLK_HEAD **block,
               int *length) {
  if (BadName(name)) return AD_STRG_INVALID_ARG;
  AD_REC rec;
  AdInitRec(&rec);
  rec.opcode = AD_RZL_STRG;
  auto *rq = reinterpret_cast<ADTL_STRG_RQ *>(rec.data);
  // The value is binary here: blank bytes, as on the wire.
  memset(rq->value, ' ', sizeof rq->value);
  rq->code = code;
  rq->name_len = ADTL_NAME_LEN;
  rq->value_offset = 0;
  rq->value_len = values != nullptr ? 10 : (code == STRG_TYPE_DEL_I ? 0 : 10);
  CopyField(rq->name, name, ADTL_NAME_LEN);
  if (values != nullptr)
    for (int i = 0; i < 10; ++i) AdtlPutBE(rq->value + 4 * i, values[i]);
  int rc = AdWriteRec(&rec, 2, block, length);
  if (rc != AD_O_K) {
    AdTrcError(cU("adtlxx_mt"), "WriteRec: AdWriteRec (rc=%d)", rc);
    return AD_STRG_ERROR;
  }
  return AD_STRG_OK;
}

}  // namespace

int AdtlStrgBldRqInv(ADTL_STRG_RQ *rq) { return Plain(rq, STRG_TYPE_INVALID, 0, 0); }
int AdtlStrgBldRqDump(ADTL_STRG_RQ *rq) { return Plain(rq, STRG_TYPE_DUMP, 0, 0); }
int AdtlStrgBldRqReadall(ADTL_STRG_RQ *rq) { return Plain(rq, STRG_TYPE_READALL, 20, 10); }
int AdtlStrgBldRqReadallIntg(ADTL_STRG_RQ *rq) { return Plain(rq, STRG_TYPE_READALL_I, 20, 10); }
int AdtlStrgBldRqReadallText(ADTL_STRG_RQ *rq) { return Plain(rq, STRG_TYPE_READALL_C, 20, 40); }
int AdtlStrgBldRqReadall2(ADTL_STRG_RQ *rq, int position, int count) {
  return Framed(rq, STRG_TYPE_READALL_OFFSET, 10, position, count);
}
int AdtlStrgBldRqReadallIntg2(ADTL_STRG_RQ *rq, int position, int count) {
  return Framed(rq, STRG_TYPE_READALL_OFFSET_I, 10, position, count);
}
int AdtlStrgBldRqReadallText2(ADTL_STRG_RQ *rq, int position, int count) {
  return Framed(rq, STRG_TYPE_READALL_OFFSET_C, 40, position, count);
}
int AdtlStrgBldRqReadIntg(ADTL_STRG_RQ *rq, const ZOR_UC *name) {
  return Named(rq, STRG_TYPE_READ_I, 10, name);
}
int AdtlStrgBldRqReadText(ADTL_STRG_RQ *rq, const ZOR_UC *name) {
  return Named(rq, STRG_TYPE_READ_C, 40, name);
}
int AdtlStrgBldRqWriteIntg(ADTL_STRG_RQ *rq, const ZOR_UC *name, const int values[10]) {
  return WithInts(rq, STRG_TYPE_WRITE_I, name, values);
}
int AdtlStrgBldRqWriteText(ADTL_STRG_RQ *rq, const ZOR_UC *name, const ZOR_UC *value) {
  return WithText(rq, STRG_TYPE_WRITE_C, name, value);
}
int AdtlStrgBldRqDelIntg(ADTL_STRG_RQ *rq, const ZOR_UC *name) {
  if (rq == nullptr || BadName(name)) return AD_STRG_INVALID_ARG;
  Head(rq, STRG_TYPE_DEL_I, ADTL_NAME_LEN, 0);
  memsetUc(rq->name, ' ', ADTL_NAME_LEN);
  memcpyUc(rq->name, name, strnlenUc(name, ADTL_NAME_LEN));
  return AD_STRG_OK;
}
int AdtlStrgBldRqDelText(ADTL_STRG_RQ *rq, const ZOR_UC *name) {
  return Named(rq, STRG_TYPE_DEL_C, 0, name);
}
int AdtlStrgBldRqCreateIntg(ADTL_STRG_RQ *rq, const ZOR_UC *name, const int values[10]) {
  return WithInts(rq, STRG_TYPE_CREATE_I, name, values);
}
int AdtlStrgBldRqCreateText(ADTL_STRG_RQ *rq, const ZOR_UC *name, const ZOR_UC *value) {
  return WithText(rq, STRG_TYPE_CREATE_C, name, value);
}

int AdtlStartRq(void) { return AdWriteRec(nullptr, 1, nullptr, nullptr); }

int AdtlWriteRqCreateIntg(const ZOR_UC name[20], const int values[10], AD_BLK_HEAD **block,
                          int *length) {
  return AddToBlock(name, STRG_TYPE_CREATE_I, values, block, length);
}
int AdtlWriteRqReadIntg(const ZOR_UC name[20], AD_BLK_HEAD **block, int *length) {
  return AddToBlock(name, STRG_TYPE_READ_I, nullptr, block, length);
}
int AdtlWriteRqDelIntg(const ZOR_UC name[20], AD_BLK_HEAD **block, int *length) {
  return AddToBlock(name, STRG_TYPE_DEL_I, nullptr, block, length);
}

int AdtlStrgRspGetIntg(const ADTL_STRG_RQ *answer, ZOR_UC **name, int *name_len, int *name_trimmed,
                       int values[10]) {
  if (answer == nullptr ||
      (answer->code != STRG_TYPE_READALL_I && answer->code != STRG_TYPE_READ_I))
    return AD_STRG_INVALID_ARG;
  AnswerText *mine = gAnswerText.value.MineOrNull();
  if (mine == nullptr) return AD_STRG_ERROR;  // no room for the copy: nothing given
  ZOR_UC *own = mine->name;
  memcpyUc(own, answer->name, ADTL_NAME_LEN);
  *name = own;
  *name_trimmed = Trimmed(own, ADTL_NAME_LEN);
  *name_len = ADTL_NAME_LEN;
  for (int i = 0; i < 10; ++i) values[i] = AdtlGetBE(answer->value + 4 * i);
  return AD_STRG_OK;
}

int AdtlStrgRspGetText(const ADTL_STRG_RQ *answer, ZOR_UC **name, int *name_len, int *name_trimmed,
                       ZOR_UC **value, int *value_len, int *value_trimmed) {
  if (answer == nullptr ||
      (answer->code != STRG_TYPE_READALL_C && answer->code != STRG_TYPE_READ_C))
    return AD_STRG_INVALID_ARG;
  AnswerText *mine = gAnswerText.value.MineOrNull();
  if (mine == nullptr) return AD_STRG_ERROR;  // no room for the copy: nothing given
  ZOR_UC *own = mine->result;
  memcpyUc(own, answer->name, ADTL_NAME_LEN);
  memcpyUc(own + ADTL_NAME_LEN, AdtlTextValue(answer), ADTL_TEXT_LEN);
  *name = own;
  *name_trimmed = Trimmed(own, ADTL_NAME_LEN);
  *name_len = ADTL_NAME_LEN;
  *value = own + ADTL_NAME_LEN;
  *value_trimmed = Trimmed(*value, ADTL_TEXT_LEN);
  *value_len = ADTL_TEXT_LEN;
  return AD_STRG_OK;
}

int AdtlStrgGetType(const ADTL_STRG_RQ *answer) {
  if (answer == nullptr) return 0;
  switch (answer->code) {
    case STRG_TYPE_READALL_I:
    case STRG_TYPE_READ_I: return 1;
    case STRG_TYPE_READALL_C:
    case STRG_TYPE_READ_C: return 2;
    case STRG_TYPE_READALL_LC:
    case STRG_TYPE_READ_LC: return 3;
    default: return 0;
  }
}

int AdXStrgLoadBalance(const ADTL_STRG_RQ *request) {
  if (request == nullptr) return 0;
  if (request->code != STRG_TYPE_WRITE_C && request->code != STRG_TYPE_CREATE_C) return 0;
  static const ZOR_UC kFav[] = cU("FAV_COMPUTE_SERVER  ");
  // The literal has 20 characters: a larger name_len must not read past it.
  size_t n = request->name_len < ADTL_NAME_LEN ? request->name_len : ADTL_NAME_LEN;
  return memcmpUc(request->name, kFav, n) == 0 ? 1 : 0;
}

const ZOR_UC *AdtlErrorText(int code, ZOR_UC *buf) {
  const ZOR_UC *name = nullptr;
  switch (code) {
    case AD_STRG_OK: name = cU("ZOR_O_K"); break;
    case AD_STRG_ERROR: name = cU("AD_STRG_ERROR"); break;
    case AD_STRG_INVALID_ARG: name = cU("AD_STRG_INVALID_ARG"); break;
    case AD_STRG_NOT_INITED: name = cU("AD_STRG_NOT_INITED"); break;
    case AD_RZL_STRG_NOT_FOUND: name = cU("AD_RZL_STRG_NOT_FOUND"); break;
    case AD_RZL_STRG_EXISTS: name = cU("AD_RZL_STRG_EXISTS"); break;
    case AD_RZL_STRG_ERROR: name = cU("AD_RZL_STRG_ERROR"); break;
    case AD_RZL_ACCESS_DENIED: name = cU("AD_RZL_ACCESS_DENIED"); break;
    default: break;
  }
  if (name == nullptr) {
    snprintfUc(buf, 22, cU("%d"), code);
    return buf;
  }
  strcpy_sUc(buf, 22, name);
  return name;
}
