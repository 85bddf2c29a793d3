// Admin blocks: the writer with its self-identification record, the reader,
// record conversion through the conversion table, the block dump and the
// names of the return codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "flat/termst.h"
#include "krn/ad/adint.h"

namespace {

// Builds, reads and converts admin blocks, a 36-byte header with 104-byte records behind it. The
// writer converts each record to its wire form, appends it to one heap area and refreshes the
// header's count, so the block is complete after every append. The reader checks the header once,
// remembers block and count, then converts one record per call into a shared buffer. Both
// directions go through a table indexed by opcode, filled with the defaults at the first
// conversion. Writer, reader and table keep process-wide state without a lock.
constexpr char kEyecatcher[12] = "AD-EYECATCH";

// The opcode is stored beside the pair so that an entry never filled can be told apart: it holds 0
// and null converters.
struct CvtEntry {
  unsigned char opcode = 0;
  AD_CVT_TO_EXT to_ext = nullptr;
  AD_CVT_TO_INT to_int = nullptr;
};
// One entry for each value of an unsigned char, so indexing by opcode needs no range check.
CvtEntry g_cvt[256];
std::once_flag g_defaults_once;

// The writer's state: the request area holds the block being built.
char *g_area = nullptr;
// Records in the block so far, and the bytes still open for more. With each append the count rises
// by 1 and the room falls by 104. Room is 0 until the first start, so an append before it is
// refused as too large.
int g_written = 0;
int g_room = 0;

// The reader's state.
const AD_BLK_HEAD *g_rd_block = nullptr;
// Index of the next record to hand out; the walk is over when it reaches g_rd_count.
int g_rd_next = 0;
int g_rd_count = 0;
AD_REC_EXT g_rd_ext;
AD_REC g_rd_rec;

void EnsureDefaults() {
  std::call_once(g_defaults_once, [] { AdRegisterDefaultCvtFunctions(); });
}

void WriteCount(AD_BLK_HEAD *head, int count) { AdNumToUtf8(count, head->rec_count, 11); }

// Expects the area to be allocated and the room to be checked by the caller. The wire record
// starts blank because a converter fills only its own fields. With one record already written, the
// next lands at byte 36 + 104 = 140 and the count field becomes 2.
void AppendRecord(AD_REC *rec) {
  AD_REC_EXT ext;
  AdInitRecExt(&ext);
  AdCvtRecToExt(rec, &ext);
  memcpy(g_area + AD_HEAD_SIZE + AD_REC_SIZE * g_written, &ext, AD_REC_SIZE);
  WriteCount(reinterpret_cast<AD_BLK_HEAD *>(g_area), g_written + 1);
  ++g_written;
  g_room -= AD_REC_SIZE;
}

// Client, user, transaction and program of the terminal status record.
void BuildSelfIdent(AD_REC *rec) {
  AdInitRec(rec);
  rec->opcode = AD_SELFIDENT;
  const TSSTST *ts = tsstGetRecord();
  ZOR_UC *d = rec->data;
  memcpyUc(d, ts->client, 3);
  memcpyUc(d + 3, ts->user, 12);
  memcpyUc(d + 15, ts->tcode, 20);
  memcpyUc(d + 35, ts->program, 40);
  d[75] = 0;
  if (AdFlowOn()) {
    char text[76];
    for (int i = 0; i < 76; ++i) text[i] = static_cast<char>(d[i]);
    AdTrcFlow("%s: >%s<\n", "AdGetSelfIdentRecord", text);
  }
}

void Finish(AD_BLK_HEAD **block, int *length) {
  if (block != nullptr) *block = reinterpret_cast<AD_BLK_HEAD *>(g_area);
  if (length != nullptr) *length = AD_HEAD_SIZE + AD_REC_SIZE * g_written;
}

void ConvertRead(int index) {
  memcpy(&g_rd_ext,
         reinterpret_cast<const char *>(g_rd_block) + AD_HEAD_SIZE +
             static_cast<size_t>(AD_REC_SIZE) * static_cast<size_t>(index),
         AD_REC_SIZE);
  // A converter writes only its layout's fields: start blank so that nothing
  // of the previous record shows through.
  AdInitRec(&g_rd_rec);
  AdCvtRecToInt(&g_rd_ext, &g_rd_rec);
}

}  // namespace

// The length test comes first because every later check reads header bytes. *count is written only
// on AD_HEAD_OK; *value carries the number for the caller's trace line and stays untouched when
// the eyecatcher differs.
AdHeadCheck AdCheckHead(const AD_BLK_HEAD *block, int length, int *count, int *value) {
  if (block == nullptr || length < AD_HEAD_SIZE) {
    *value = -1;
    return AD_HEAD_LENGTH;
  }
  if (memcmp(block->eyecatcher, kEyecatcher, sizeof kEyecatcher) != 0) return AD_HEAD_EYECATCHER;
  // Only a higher version is refused; version 0 passes.
  if (block->version > AD_VERSION) {
    *value = block->version;
    return AD_HEAD_VERSION;
  }
  *value = AdUtf8ToNum(block->rec_size, 11);
  if (*value != AD_REC_SIZE) return AD_HEAD_RECSIZE;
  // Compared in 64 bits and never below 0: a huge count must not wrap into
  // a length that matches a short block. The line shows the 32-bit product.
  int n = AdUtf8ToNum(block->rec_count, 11);
  *value = static_cast<int>(static_cast<uint32_t>(n) * uint32_t{AD_REC_SIZE});
  // Length must match exactly: count 3 needs 36 + 312 = 348 bytes. A count of 41297763 shows why
  // 64 bits matter: times 104 it wraps to 56 in 32 bits, and a 92-byte block would pass.
  if (n < 0 || int64_t{length} != AD_HEAD_SIZE + int64_t{AD_REC_SIZE} * n) return AD_HEAD_LENGTH;
  *count = n;
  return AD_HEAD_OK;
}

void AdWriteHead(AD_BLK_HEAD *head, unsigned char type, int count) {
  memcpy(head->eyecatcher, kEyecatcher, sizeof kEyecatcher);
  head->version = AD_VERSION;
  head->type = type;
  AdNumToUtf8(AD_REC_SIZE, head->rec_size, 11);
  WriteCount(head, count);
}

// Narrows the name character by character and cuts it to fit; a size of 5 keeps four characters
// and the NUL.
const char *AdOpNameA7(unsigned char opcode, char *buf, size_t size) {
  if (size == 0) return buf;  // no room even for the NUL
  const ZOR_UC *name = AdOpcodeText(opcode);
  size_t i = 0;
  for (; i + 1 < size && name[i] != 0; ++i) buf[i] = static_cast<char>(name[i]);
  buf[i] = 0;
  return buf;
}

char *AdRequestArea(void) {
  // Allocated on first use and then kept, so pointers into it stay valid. After a failed malloc
  // the pointer is still null and the next call tries again.
  if (g_area == nullptr) g_area = static_cast<char *>(malloc(AD_SCRATCH_SIZE));
  return g_area;
}

void AdInitRec(AD_REC *rec) {
  rec->opcode = rec->serial = rec->executed = rec->errnum = 0;
  // Assigned per character, since a bytewise fill would not give blanks where the system character
  // is 16 bits wide.
  for (ZOR_UC &c : rec->data) c = cU(' ');
}

void AdInitRecExt(AD_REC_EXT *rec) {
  rec->opcode = rec->serial = rec->executed = rec->errnum = 0;
  memset(rec->data, ' ', AD_DATA_LEN);
}

int AdWriteRec(AD_REC *rec, char flag, AD_BLK_HEAD **block, int *length) {
  if (AdRequestArea() == nullptr) {
    AdTrcSysErr(cU("adxx_mt"), "AdWriteRec: malloc %d bytes", AD_SCRATCH_SIZE);
    return ADEHEAPOVERFLOW;
  }
  if (flag == 1) {
    AdWriteHead(reinterpret_cast<AD_BLK_HEAD *>(g_area), AD_REQUEST, 0);
    g_written = 0;
    // 30680 / 104 gives 295 records, two fewer than the area can hold. The self-identification
    // record uses one of them.
    g_room = AD_WRITE_ROOM;
    if (rec == nullptr) return AD_O_K;
    if (rec->opcode != AD_SELFIDENT && rec->opcode != AD_RZL_STRG) {
      AD_REC self;
      BuildSelfIdent(&self);
      AppendRecord(&self);
    } else {
      // Goes in as the first record without a room check, as the block has just been started.
      AppendRecord(rec);
      Finish(block, length);
      return AD_O_K;
    }
  }
  // After 295 records the room is exactly 0, and the call returns before anything in the block
  // changes.
  if (g_room < AD_REC_SIZE) {
    AdTrcError(cU("adxx_mt"), "AdWriteRec: scratch area too small (%d)", AD_SCRATCH_SIZE);
    return ADEBLKTOOLARGE;
  }
  if (rec != nullptr) AppendRecord(rec);
  Finish(block, length);
  return AD_O_K;
}

// Only a call with state 1 looks at block and length; later calls continue on the remembered
// block. With a self-identification record and two others, the first call hands out index 1 with
// state 2, the second index 2 with state 3.
int AdReadRec(const AD_BLK_HEAD *block, int length, char *state, AD_REC **record) {
  if (*state == 1) {
    int count = 0;
    int value = 0;
    switch (AdCheckHead(block, length, &count, &value)) {
      case AD_HEAD_OK: break;
      case AD_HEAD_EYECATCHER:
        AdTrcError(cU("adxx_mt"), "AdReadRec: header destroyed");
        return ADEHEAD_DESTROYED;
      case AD_HEAD_VERSION:
        AdTrcError(cU("adxx_mt"), "AdReadRec: %d wrong version (%d expected)", value, AD_VERSION);
        return ADEHEAD_DESTROYED;
      case AD_HEAD_RECSIZE:
        AdTrcError(cU("adxx_mt"), "AdReadRec: %d wrong recsize (%d expected)", value, AD_REC_SIZE);
        return ADEHEAD_DESTROYED;
      case AD_HEAD_LENGTH:
        AdTrcError(cU("adxx_mt"), "AdReadRec: len %d, header %d", length, value);
        return ADEHEAD_DESTROYED;
    }
    g_rd_block = block;
    g_rd_count = count;
    g_rd_next = 0;
  }
  // Reached at once for a block with count 0, and by a call made after the last record; *record is
  // not set.
  if (g_rd_next >= g_rd_count) {
    *state = 3;
    return AD_O_K;
  }
  ConvertRead(g_rd_next);
  // Only index 0 is tested, so a record of this opcode further back is handed out like any other.
  // If it is the sole record, the walk ends with nothing handed out.
  if (g_rd_next == 0 && g_rd_rec.opcode == AD_SELFIDENT) {
    g_rd_next = 1;
    if (g_rd_count < 2) {
      *state = 3;
      return AD_O_K;
    }
    ConvertRead(1);
  }
  *record = &g_rd_rec;
  ++g_rd_next;
  *state = g_rd_next < g_rd_count ? 2 : 3;
  return AD_O_K;
}

namespace {

// One conversion step for both directions: the header fields are copied,
// the data go through the opcode's registered function or stay as they are.
template <class In, class Out, class Fn>
void CvtRec(const char *fn, const char *call, In *in, Out *out, Fn CvtEntry::*member) {
  char name[40];
  if (AdFlowOn())
    AdTrcFlow("%s: opcode %d (%s), ser %d, ex %d, errno %d\n", fn, in->opcode,
              AdOpNameA7(in->opcode, name, sizeof name), in->serial, in->executed, in->errnum);
  // Must run before the table lookup below, or the first conversion would find no default
  // converters.
  EnsureDefaults();
  out->opcode = in->opcode;
  out->serial = in->serial;
  out->executed = in->executed;
  out->errnum = in->errnum;
  AdTrcDetail("%s: opcode %d\n", call, in->opcode);
  const CvtEntry &e = g_cvt[in->opcode];
  const Fn convert = e.*member;
  // Both tests are needed: an empty entry holds opcode 0, which matches AD_GENERAL, and a
  // registered pair may have a null function for one direction.
  if (e.opcode == in->opcode && convert != nullptr) {
    AdTrcDetail("%s: opcode %d call %p\n", call, in->opcode, reinterpret_cast<void *>(convert));
    convert(in->data, out->data);
    AdTrcDetail("%s: opcode %d exit rc=ZOR_O_K\n", call, in->opcode);
  } else {
    AdTrcDetail("%s: opcode %d exit rc=ADEINVAL\n", call, in->opcode);
    // The length is in bytes, the size of the external data. With 16-bit characters these fill the
    // first 50 internal positions, and the way back copies the same bytes.
    memcpy(out->data, in->data, AD_DATA_LEN);
  }
}

}  // namespace

void AdCvtRecToExt(AD_REC *in, AD_REC_EXT *out) {
  CvtRec("AdCvtRecToExt", "AdCallRegisteredCvtToExt", in, out, &CvtEntry::to_ext);
}

void AdCvtRecToInt(const AD_REC_EXT *in, AD_REC *out) {
  CvtRec("AdCvtRecToInt", "AdCallRegisteredCvtToInt", in, out, &CvtEntry::to_int);
}

int AdRegisterCvtFunctions(unsigned char opcode, AD_CVT_TO_EXT to_ext, AD_CVT_TO_INT to_int) {
  char name[40];
  if (AdFlowOn())
    AdTrcFlow("%s( %d(%s), %p%s,%p%s)\n", "AdRegisterCvtFunctions", opcode,
              AdOpNameA7(opcode, name, sizeof name), reinterpret_cast<void *>(to_ext),
              to_ext == AdCvtNoneToExt ? "(AdCvtNone)" : "", reinterpret_cast<void *>(to_int),
              to_int == AdCvtNoneToInt ? "(AdCvtNone)" : "");
  // Replaces the whole entry, so a null argument also drops the earlier converter for that
  // direction.
  g_cvt[opcode] = CvtEntry{opcode, to_ext, to_int};
  return AD_O_K;
}

void AdTraceBlk(const AD_BLK_HEAD *block, int length) {
  if (ct_level < 2 || block == nullptr || length < AD_HEAD_SIZE) return;
  // The records present, never more than the bytes given hold.
  AdTraceBlkParts(
      block,
      reinterpret_cast<const AD_REC_EXT *>(reinterpret_cast<const char *>(block) + AD_HEAD_SIZE),
      (length - AD_HEAD_SIZE) / AD_REC_SIZE);
}

// Takes header and records by separate pointers, so they need not be adjacent. The caller vouches
// that present records can be read.
void AdTraceBlkParts(const AD_BLK_HEAD *head, const AD_REC_EXT *recs, int present) {
  if (ct_level < 2) return;
  int level = AdTrcLevel() >= 2 ? 1 : 2;
  DpTrcEntry entry(level);
  char eyec[13];
  size_t n = strnlen(head->eyecatcher, 12);
  memcpy(eyec, head->eyecatcher, n);
  // The buffer has 13 bytes because a damaged eyecatcher may fill all 12 without a NUL.
  eyec[n] = 0;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(eyec[i]) >= 0x80) eyec[i] = '?';
  const char *type = head->type == AD_REQUEST ? "AD_REQUEST"
                     : head->type == AD_REPLY ? "AD_REPLY  "
                                              : "????";
  int size = AdUtf8ToNum(head->rec_size, 11);
  int count = AdUtf8ToNum(head->rec_count, 11);
  DpTrcA7(tf, "eyec %s   vers %d   type %s   rec_size %d   rec_no %d\n", eyec, head->version, type,
          size, count);
  DpTrcA7(tf, "R# Op S# Ex Er  |  Data\n");
  DpTrcA7(tf, "----------------+------\n");
  // The smaller number wins: a header claiming 10 records with 4 present lists 4. An unreadable
  // count is -1 and lists none. At trace level 2 the list stops after six.
  int shown = count < present ? count : present;
  if (ct_level == 2 && shown > 6) shown = 6;
  for (int i = 0; i < shown; ++i)
    DpTrcA7(tf, "%2d %2d %2d %2d %2d  |  \n", i, recs[i].opcode, recs[i].serial, recs[i].executed,
            recs[i].errnum);
}

const ZOR_UC *AdErrorText(int code, ZOR_UC *buf) {
  const ZOR_UC *name = nullptr;
  switch (code) {
    case AD_O_K: name = cU("ZOR_O_K"); break;
    case ADCALLBACKNOTDEFINED: name = cU("ADCALLBACKNOTDEFINED"); break;
    case ADEINVAL: name = cU("ADEINVAL"); break;
    case ADEBLKTOOLARGE: name = cU("ADEBLKTOOLARGE"); break;
    case ADEHEAD_DESTROYED: name = cU("ADEHEAD_DESTROYED"); break;
    case ADEHEAPOVERFLOW: name = cU("ADEHEAPOVERFLOW"); break;
    case ADACCESSDENIED: name = cU("ADACCESSDENIED"); break;
    case ADNOTRACE: name = cU("ADNOTRACE"); break;
    default: break;
  }
  if (name == nullptr) {
    // 21 characters hold the longest name, 20 letters and the NUL, and any int, which needs at
    // most 11 and the NUL.
    snprintfUc(buf, 21, cU("%d"), code);
    return buf;
  }
  strcpy_sUc(buf, 21, name);
  return name;
}

void AdSizeInfo(int *max_records, int *max_bytes) {
  *max_records = AD_MAX_RECORDS;
  *max_bytes = AD_SCRATCH_SIZE;
}

void AdRecordConvertToForeign(void) {}
