// CRC-32 handles and the stream header.
#include <array>
#include <cstdlib>
#include <new>

#include "compression/csint.h"

namespace {

// A table worked out at compile time drives the byte-wise CRC step in CRC32Buf, and the handle
// functions add segment and total counters around it. A handle passes from CRC32NewHandle through
// calls of CRC32HBuffer to CRC32FreeHandle, which alone complements the register into the finished
// checksum. The header functions work on single bytes with shifts, so the stored layout does not
// depend on the machine's byte order. The names without R forward to their CsR counterparts, so
// both sets give the same results.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    // Eight steps push one byte through the register. For n = 128, seven shifts bring the bit down
    // to 1 and the eighth gives 0xEDB88320, which becomes t[128].
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// The register goes in and comes out uncomplemented, so data split over several calls gives the
// same value as one call. A length of 0 returns reg unchanged.
uint32_t CRC32Buf(uint32_t reg, const ZOR_RAW *data, unsigned len) {
  for (unsigned i = 0; i < len; i++) reg = (reg >> 8) ^ kCrcTable[(reg ^ data[i]) & 0xFF];
  return reg;
}

CRC32_HANDLE *CRC32NewHandle(int seg_len) {
  auto *h = new (std::nothrow) CRC32_HANDLE;
  if (!h) return nullptr;
  h->reg = 0xFFFFFFFFu;
  h->seg_pos = 0;
  // Negative lengths get the default too, so a handle made here has a segment length above 0.
  h->seg_len = seg_len > 0 ? static_cast<uint32_t>(seg_len) : 65536u;
  h->total = 0;
  return h;
}

uint32_t CRC32FreeHandle(CRC32_HANDLE *h) {
  if (!h) return 0;
  // The result is taken before the delete. With no bytes added it is ~0xFFFFFFFF = 0, the same
  // value as for a null handle.
  uint32_t crc = ~h->reg;
  delete h;
  return crc;
}

unsigned CRC32HBuffer(CRC32_HANDLE *h, const ZOR_RAW *data, unsigned len, int limit) {
  if (!h) return 0;
  unsigned n = len;
  if (h->seg_len != 0 && limit) {
    // With seg_len 65536 and seg_pos 65000, a limited call with 1000 bytes takes 536. The caller
    // must pass the other 464 again.
    unsigned left = h->seg_len - h->seg_pos;
    if (n > left) n = left;
  }
  if (n && data) h->reg = CRC32Buf(h->reg, data, n);
  // The remainder keeps seg_pos below seg_len, so a limited call has room for at least one byte. A
  // filled segment returns to 0, and an unlimited 140000 bytes from 0 leave 8928. The sum is 64
  // bits wide because a 32-bit one could wrap and give a wrong remainder.
  if (h->seg_len != 0) h->seg_pos = static_cast<uint32_t>((uint64_t{h->seg_pos} + n) % h->seg_len);
  h->total += n;
  return n;
}

int CsRSetHead(ZOR_RAW *head, int len, ZOR_RAW algorithm, ZOR_RAW last) {
  // The check comes before the first write, so a refused call leaves the caller's bytes alone.
  if (len < 0) return CS_E_INVALID_SUMLEN;
  uint32_t u = static_cast<uint32_t>(len);
  head[0] = static_cast<ZOR_RAW>(u);
  head[1] = static_cast<ZOR_RAW>(u >> 8);
  head[2] = static_cast<ZOR_RAW>(u >> 16);
  head[3] = static_cast<ZOR_RAW>(u >> 24);
  head[4] = algorithm;
  head[5] = 0x1F;
  head[6] = 0x9D;
  head[7] = last;
  return CS_OK;
}

int CsRGetLen(const ZOR_RAW *head) {
  if (head[5] != 0x1F || head[6] != 0x9D) return CS_E_FILENOTCOMPRESSED;
  // The bytes are widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  uint32_t u =
      head[0] | (uint32_t{head[1]} << 8) | (uint32_t{head[2]} << 16) | (uint32_t{head[3]} << 24);
  return static_cast<int>(u);
}

int CsRGetVersion(const ZOR_RAW *head) { return head[4] >> 4; }
// The mask keeps bit 3, the CRC-block flag: 0x12 gives 2, but 0x1A gives 10. Neither this nor
// CsRGetVersion checks the marker bytes; CsRGetLen does.
int CsRGetAlgorithm(const ZOR_RAW *head) { return head[4] & 0x0F; }

int CsSetHead(ZOR_RAW *head, int len, ZOR_RAW algorithm, ZOR_RAW last) {
  return CsRSetHead(head, len, algorithm, last);
}
int CsGetLen(const ZOR_RAW *head) { return CsRGetLen(head); }
int CsGetVersion(const ZOR_RAW *head) { return CsRGetVersion(head); }
int CsGetAlgorithm(const ZOR_RAW *head) { return CsRGetAlgorithm(head); }
int CsRGetStorageSize() { return 0; }

// The names are string literals, so the caller must not free them. CS_E_MAXBITS_TOO_BIG and
// CS_E_FATAL have no case and get the default text.
const char *CsErrStr(int code) {
  switch (code) {
    case CS_OK: return "CS_OK";
    case CS_END_OF_STREAM: return "CS_END_OF_STREAM";
    case CS_END_OUTBUFFER: return "CS_END_OUTBUFFER";
    case CS_END_INBUFFER: return "CS_END_INBUFFER";
    case CS_E_NO_OUTPUT: return "CS_E_NO_OUTPUT";
    case CS_E_NO_INPUT: return "CS_E_NO_INPUT";
    case CS_E_OUT_BUFFER_LEN: return "CS_E_OUT_BUFFER_LEN";
    case CS_E_IN_BUFFER_LEN: return "CS_E_IN_BUFFER_LEN";
    case CS_E_INVALID_SUMLEN: return "CS_E_INVALID_SUMLEN";
    case CS_E_IN_EQU_OUT: return "CS_E_IN_EQU_OUT";
    case CS_E_INVALID_ADDR: return "CS_E_INVALID_ADDR";
    case CS_E_BOTH_ZERO: return "CS_E_BOTH_ZERO";
    case CS_E_UNKNOWN_ALG: return "CS_E_UNKNOWN_ALG";
    case CS_E_UNKNOWN_TYPE: return "CS_E_UNKNOWN_TYPE";
    case CS_E_FILENOTCOMPRESSED: return "CS_E_FILENOTCOMPRESSED";
    case CS_E_MAXBITS_TOO_BIG_HDR: return "CS_E_MAXBITS_TOO_BIG";
    case CS_E_BAD_HUF_TREE: return "CS_E_BAD_HUF_TREE";
    case CS_E_NO_STACKMEM: return "CS_E_NO_STACKMEM";
    case CS_E_INVALID_CODE: return "CS_E_INVALID_CODE";
    case CS_E_BAD_CODE_COUNT: return "CS_E_BAD_CODE_COUNT";
    case CS_E_CRC: return "CS_E_CRC";
    case CS_E_PLAIN_LENGTH: return "CS_E_PLAIN_LENGTH";
    case CS_E_LZC_CODE: return "CS_E_LZC_CODE";
    case CS_E_NO_FRAME: return "CS_E_NO_FRAME";
    case CS_E_INVALID_HANDLE: return "CS_E_INVALID_HANDLE";
    case CS_E_NO_MEMORY: return "CS_E_NO_MEMORY";
    case CS_E_LOCK_ENTER: return "CS_E_LOCK_ENTER";
    case CS_E_LOCK_LEAVE: return "CS_E_LOCK_LEAVE";
    case CS_E_NO_FREE_HANDLE: return "CS_E_NO_FREE_HANDLE";
    case CS_E_FILE_IN_OPEN: return "CS_E_FILE_IN_OPEN";
    case CS_E_FILE_OUT_OPEN: return "CS_E_FILE_OUT_OPEN";
    case CS_E_FILE_HEADER: return "CS_E_FILE_HEADER";
    case CS_E_FILE_WRITE: return "CS_E_FILE_WRITE";
    case CS_E_FILE_EMPTY: return "CS_E_FILE_EMPTY";
    case CS_E_FILE_HANDLE: return "CS_E_FILE_HANDLE";
    case CS_E_FILE_DIFFER: return "CS_E_FILE_DIFFER";
    default: return "CS_E_???";
  }
}
