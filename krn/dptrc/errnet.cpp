// Carrying the error information: raw blocks within the process and the
// network form (UTF-8, or EBCDIC on input) to and from peers.
#include <cstring>

#include "i18n/zoru16/chrprim.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "zoruc.h"

namespace {

// "*ERR*" in EBCDIC: a peer of that family sends its block in EBCDIC.
constexpr ZOR_RAW kEbcdicEye[] = {0x5C, 0xC5, 0xD9, 0xD9, 0x5C};
constexpr unsigned kMinBlock = 8;  // shorter blocks cannot be a record

}  // namespace

int ErrCpTo(const ZOR_UC *block, unsigned length) {
  if (block == nullptr || !ErrIEyecatchersOk(block, length)) {
    DPTRCERR(tf, cU("ErrCpTo: bad err info (eyecatcher destroyed)"));
    if (block != nullptr)
      ErrPrBadInfo(block, static_cast<int>(length > ERR_INFO_SIZE ? ERR_INFO_SIZE : length),
                   cU("bad err info"));
    return ERR_EEYECATCH;
  }
  ERR_INFO *rec = ErrIRecord(true);
  if (rec == nullptr) return ERR_ENOMEM;
  if (length > ERR_INFO_SIZE) {
    DPTRCERR(tf, cU("ErrCpTo: error info too large (%d bytes)"), static_cast<int>(length));
    return ERR_ETOOLARGE;
  }
  memmoveUc(rec->info, block, length);
  memsetUc(rec->info + length, 0, ERR_INFO_SIZE - length);
  rec->infoLen = length;
  ++rec->counter;
  // The block is installed whatever the counter's field comes to: a full
  // block whose counter gains a digit keeps the block's own counter text
  // (ErrReplace reports that it did not fit).
  (void)ErrReplace(ERR_FLD_COUNTER, static_cast<int>(rec->counter));
  return ERR_OK;
}

int ErrCpFrom(void *buffer, unsigned size) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (rec->infoLen == 0 || rec->info == nullptr) return ERR_OK;
  if (size < rec->infoLen || buffer == nullptr) {
    DPTRCERR(tf, cU("ErrCpFrom: user error area too small (%d bytes)"), static_cast<int>(size));
    return ERR_ETOOLARGE;
  }
  memcpyUc(static_cast<ZOR_UC *>(buffer), rec->info, rec->infoLen);
  return ERR_OK;
}

int ErrCpIntToNet2(void *buffer, unsigned *length, int size, const void *block, int block_length) {
  ERR_INFO *rec = ErrIRecord(true);
  if (rec == nullptr) return ERR_ENOMEM;
  if (block_length < 0 || size < 0 || (block_length > 0 && (block == nullptr || buffer == nullptr)))
    return ERR_ECONV;
  int written = 0;
  if (block_length > 0 &&
      UcnToUtf8nFastOverlap_2(static_cast<char *>(buffer), size, &written,
                              static_cast<const ZOR_UC *>(block), block_length) != 0)
    return ERR_ECONV;
  if (length != nullptr) *length = static_cast<unsigned>(written);
  return ERR_OK;
}

int ErrCpIntToNet(void *buffer, unsigned *length, int size) {
  ERR_INFO *rec = ErrIRecord(true);
  if (rec == nullptr) return ERR_ENOMEM;
  return ErrCpIntToNet2(buffer, length, size, rec->info, static_cast<int>(rec->infoLen));
}

int ErrCpNetToInt(const void *data, unsigned length) {
  ERR_INFO *rec = ErrIRecord(true);
  if (rec == nullptr) return ERR_ENOMEM;
  if (length > ERR_INFO_SIZE) {
    DPTRCERR(tf, cU("ErrCpNetToInt2: internal area too small (%d<%d)"),
             static_cast<int>(ERR_INFO_SIZE), static_cast<int>(length));
    return ERR_ETOOLARGE;
  }
  if (data == nullptr && length > 0) return ERR_EPARAM;

  // A malformed block leaves the thread without error information: its
  // own record must not pass for the peer's answer. The block is checked in
  // a scratch area, so that nothing half-converted is ever read as a record.
  ZOR_UC area[ERR_INFO_SIZE];
  unsigned len = length;
  const auto *bytes = static_cast<const ZOR_RAW *>(data);
  if (length > 4 && memcmp(bytes, kEbcdicEye, sizeof kEbcdicEye) == 0) {
    E8nToUcn(area, bytes, static_cast<int>(length));
  } else {
    int written = 0;
    if (length > 0 &&
        Utf8nToUcnFastOverlap_2(area, ERR_INFO_SIZE, &written, static_cast<const char *>(data),
                                static_cast<int>(length)) != 0) {
      ErrClear();
      return ERR_ECONV;
    }
    len = static_cast<unsigned>(written);
  }

  if (len < kMinBlock || !ErrIEyecatchersOk(area, len)) {
    DPTRCERR(tf, cU("ErrCpNetToInt: bad err info (eyecatcher destroyed)"));
    ErrPrBadInfo(data, static_cast<int>(length), cU("bad err info"));
    ErrClear();
    return ERR_EEYECATCH;
  }
  int fields = ErrICountFields(area, len);
  if (fields < ERR_FIELD_COUNT) {
    DPTRCERR(tf, cU("ErrCpNetToInt: error info incomplete (%d fields only)"), fields);
    ErrClear();
    return ERR_EEYECATCH;
  }
  memcpyUc(rec->info, area, len);
  memsetUc(rec->info + len, 0, ERR_INFO_SIZE - len);
  rec->infoLen = len;
  return ERR_OK;
}
