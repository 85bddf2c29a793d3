// The storage area: three tables of named entries and the handler of
// opcode 21 that executes one storage request per call, with the cursor of
// read-alls and long-text pieces, and the dump.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "krn/ad/adint.h"
#include "krn/adtl/adtlint.h"

namespace {

// The one storage area of the process, null until AdtlInit succeeds and again after AdtlFree. The
// read and single-operation helpers below use it without a test, so AdIXStrg has to make sure it
// exists before it calls them.
ADM_STRG_AREA *g_strg = nullptr;

constexpr ZOR_UC kSource[] = cU("adtlxx_mt");
constexpr int kGrowBy = 200;
// Only a lower bound for plain texts: WriteC starts their search at slot 100, while group records
// search from slot 0 and may run on past 100 when the kept slots are full.
constexpr int kGroupSlots = 100;  // short-text slots kept for group records
constexpr int kMaxFramed = 290;   // answers of a read-all with a frame
constexpr int kMaxDefault = 90;   // ... without one
// Counts beyond this would overflow the byte sizes the trace prints.
constexpr int kMaxSlots = 0x7fffffff / static_cast<int>(sizeof(STRG_LTEXT_ENTRY)) - kGrowBy;

// The request being answered.
struct Cursor {
  int rq_type = 0;     // RqStrgType
  int type = 0;        // StrgType: the kind a read-all answers now
  int idx = 0;         // StrgIdx
  int filled = 0;      // StrgIdxFilled
  int max_elems = 0;   // maxElems; 0 or less: no limit
  int val_offset = 0;  // StrgValOffset: 0, 70 or 140
  int val_len = 0;     // StrgValLen: of the piece last answered, 0 before
  int record_nr = 0;   // RecordNr: 0 for the whole request
};
// One cursor serves the whole process and lives on between calls. The calls that answer one
// request must be finished before the first call of another, because StartRequest overwrites it.
Cursor g_cur;

// A long text is answered in pieces of 70, 70 and 60 characters: the
// answer's value has 76.
int PieceLen(int offset) { return offset >= 140 ? ADTL_LTEXT_LEN - 140 : 70; }

// An empty first character is the only mark of a free slot, so a write must refuse such a name and
// a delete has to clear it.
bool Used(const ZOR_UC *name) { return name[0] != 0; }
// Compares the whole fixed-width field, padding included: a name padded with blanks and the same
// name padded with NULs are two different entries. The file loader pads with blanks.
bool SameName(const ZOR_UC *a, const ZOR_UC *b) {
  return memcmp(a, b, sizeof(ZOR_UC) * ADTL_NAME_LEN) == 0;
}

// Finds the used slot of a name below the peek, or -1.
template <typename Entry>
int Find(const Entry *tab, int peek, const ZOR_UC *name) {
  for (int i = 0; i < peek; ++i)
    if (Used(tab[i].name) && SameName(tab[i].name, name)) return i;
  return -1;
}

// The first used slot from `from` below the peek, or -1.
template <typename Entry>
int NextUsed(const Entry *tab, int peek, int from) {
  for (int i = from < 0 ? 0 : from; i < peek; ++i)
    if (Used(tab[i].name)) return i;
  return -1;
}

// The first free slot from `from` up to max, or -1. It searches to max and not to the peek, so it
// finds gaps left by deletes as well as slots not used so far; a `from` at or above max gives -1.
template <typename Entry>
int FirstFree(const Entry *tab, int max, int from) {
  for (int i = from; i < max; ++i)
    if (!Used(tab[i].name)) return i;
  return -1;
}

// One above the highest used slot, or 0.
template <typename Entry>
int Peek(const Entry *tab, int max) {
  // Works downward from max, which may be the old peek when a slot has just been freed. With slots
  // 0 and 2 used and slot 2 deleted, the search goes from 3 to 1.
  int p = max;
  while (p > 0 && !Used(tab[p - 1].name)) --p;
  return p;
}

// Grows a table by 200 zeroed slots; false (nothing changed) when memory or
// the slot count runs out.
template <typename Entry>
bool Grow(Entry **tab, int *max) {
  // Refused before the sum is formed, so that the new count still fits an int and its byte size
  // can be traced.
  if (*max > kMaxSlots) return false;
  const size_t old_n = static_cast<size_t>(*max);
  const size_t n = old_n + kGrowBy;
  // A table of 0 slots is a null pointer, for which realloc allocates afresh. The table may move,
  // so a caller must not keep an entry pointer across this call. The result goes to a local first,
  // because on failure the old table is still valid and owned by the area.
  void *p = realloc(*tab, n * sizeof(Entry));
  if (p == nullptr) return false;
  *tab = static_cast<Entry *>(p);
  // realloc leaves the added memory undefined. Zeroing gives each new slot an empty name, which
  // makes it free.
  memset(*tab + old_n, 0, kGrowBy * sizeof(Entry));
  *max = static_cast<int>(n);
  return true;
}

// Tests for the nine eyecatcher characters only; the version and the rest of the record are not
// looked at. WriteC picks the slot range by this.
bool IsGroupRecord(const ADTL_STRG_RQ *rq) {
  const ZOR_UC *v = AdtlTextValue(rq);
  for (int i = 0; i < 9; ++i)
    if (v[i] != static_cast<unsigned char>(kAdtlLgEye[i])) return false;
  return true;
}

void PutName(ADTL_STRG_RQ *answer, const ZOR_UC *name) {
  memcpy(answer->name, name, sizeof(ZOR_UC) * ADTL_NAME_LEN);
}

// The values go out big-endian whatever the host's byte order, which lets the converters copy
// integer records byte for byte. WriteI reads them back with AdtlGetBE.
void PutInts(ADTL_STRG_RQ *answer, const STRG_INT_ENTRY &e) {
  PutName(answer, e.name);
  for (int i = 0; i < 10; ++i) AdtlPutBE(answer->value + 4 * i, e.values[i]);
}

// Fills only the first ADTL_TEXT_LEN characters of the value. The rest keeps what AdIXStrg copied
// from the request.
void PutText(ADTL_STRG_RQ *answer, const STRG_TEXT_ENTRY &e) {
  PutName(answer, e.name);
  memcpy(AdtlTextValue(answer), e.value, sizeof(ZOR_UC) * ADTL_TEXT_LEN);
}

// One piece of a long text at the answer's value_offset and value_len.
void PutPiece(ADTL_STRG_RQ *answer, const STRG_LTEXT_ENTRY &e) {
  PutName(answer, e.name);
  ZOR_UC *v = AdtlTextValue(answer);
  // A piece is shorter than the value, so the remainder must not show request data: 70 characters
  // are followed by 6 blanks, the last 60 by 16.
  for (int i = 0; i < ADTL_VALUE_LEN; ++i) v[i] = cU(' ');
  memcpy(v, e.value + answer->value_offset, sizeof(ZOR_UC) * answer->value_len);
}

// Also takes an area whose tables are only partly allocated: the area is zeroed at allocation, and
// free does nothing for a null table.
void FreeArea(ADM_STRG_AREA *a) {
  if (a == nullptr) return;
  free(a->int_tab);
  free(a->text_tab);
  free(a->ltext_tab);
  free(a);
}

// Allocates one zeroed table of count slots; true for a count of 0 (no
// memory then).
template <typename Entry>
bool AllocTable(Entry **tab, int count, const char *kind) {
  *tab = nullptr;
  // The table stays null and is not read while its peek is 0. Integers get memory from Grow at the
  // first write; long texts have no such growth.
  if (count == 0) return true;
  const size_t bytes = static_cast<size_t>(count) * sizeof(Entry);
  *tab = static_cast<Entry *>(calloc(static_cast<size_t>(count), sizeof(Entry)));
  if (*tab == nullptr) {
    AdTrcError(kSource, "AdtlInit: malloc(%zu) failed", bytes);
    return false;
  }
  AdtlTrc("AdtlInit: allocate memory for %d %s values (%zu bytes at %p)\n", count, kind, bytes,
          static_cast<void *>(*tab));
  return true;
}

/* ------------------------------------------------------------ read-alls */

// Integers and short texts share these steps on their own table.
template <typename Entry, typename Put>
int ReadAllKind(const Entry *tab, int max, int peek, unsigned char answer_code, int *pass_over,
                ADTL_STRG_RQ *answer, char *more, bool *exhausted, Put put) {
  *exhausted = false;
  // An index equal to max is accepted, since that is where the cursor is left at the end of the
  // table. On a refusal exhausted stays false, so ReadAll does not go on to the next kind.
  if (g_cur.idx < 0 || g_cur.idx > max) return AD_STRG_INVALID_ARG;
  answer->code = answer_code;
  // Uses up the entries to skip, counting used slots only. What is left in pass_over carries on to
  // the next table: with 3 integers and 5 to skip, all 3 are passed here and 2 short texts after
  // them.
  while (*pass_over > 0) {
    int i = NextUsed(tab, peek, g_cur.idx);
    if (i < 0) break;
    put(answer, tab[i]);
    g_cur.idx = i + 1;
    --*pass_over;
    if (g_cur.idx >= peek) break;
  }
  int rc = AD_STRG_OK;
  int i = NextUsed(tab, peek, g_cur.idx);
  if (i >= 0) {
    put(answer, tab[i]);
    g_cur.idx = i;
  } else {
    // The peek never exceeds max, so this makes the test below fail and the table count as
    // exhausted.
    g_cur.idx = max;
    rc = AD_RZL_STRG_NOT_FOUND;
  }
  // True whenever an entry was found. The last entry is thus answered with more to come, and the
  // end shows only in the next call: with two entries and no limit reached, the calls give entry,
  // entry, then not found with *more still at 3 from AdIXStrg.
  if (g_cur.idx < peek) {
    ++g_cur.idx;
    ++g_cur.filled;
    *more = (g_cur.max_elems > 0 && g_cur.filled >= g_cur.max_elems) ? 3 : 2;
    return rc;
  }
  *exhausted = true;
  return rc;
}

// Long texts: the cursor stays on one entry for its three pieces, then moves
// to the next used slot. The answer count is checked only between entries,
// so an entry is never cut (at most two answers beyond the count).
int ReadAllLong(int *pass_over, ADTL_STRG_RQ *answer, char *more) {
  const ADM_STRG_AREA *a = g_strg;
  // Here an index equal to the slot count is refused, unlike for the other kinds, so a table of 0
  // slots answers AD_STRG_INVALID_ARG.
  if (g_cur.idx < 0 || g_cur.idx >= a->ltext_max) return AD_STRG_INVALID_ARG;
  answer->code = STRG_TYPE_READ_LC;
  // Skips whole entries, not pieces. Only the first call of a request has anything to skip, and
  // its piece offset is 0, so no entry is left half answered.
  while (*pass_over > 0) {
    int i = NextUsed(a->ltext_tab, a->ltext_peek, g_cur.idx);
    if (i < 0) break;
    g_cur.idx = i + 1;
    --*pass_over;
    if (g_cur.idx >= a->ltext_peek) break;
  }
  int i = NextUsed(a->ltext_tab, a->ltext_peek, g_cur.idx);
  // The offset and length go into the answer before the search, because PutPiece takes both from
  // there.
  g_cur.val_len = PieceLen(g_cur.val_offset);
  answer->value_offset = static_cast<unsigned char>(g_cur.val_offset);
  answer->value_len = static_cast<unsigned char>(g_cur.val_len);
  if (i < 0) {
    g_cur.idx = a->ltext_max;
    g_cur.val_offset = 0;
    return AD_RZL_STRG_NOT_FOUND;
  }
  // The cursor is set to the entry itself, so the next call finds the same slot again for its next
  // piece.
  g_cur.idx = i;
  PutPiece(answer, a->ltext_tab[i]);
  // Counts pieces, so an entry costs three. The default of 90 ends exactly after 30 entries; a
  // limit of 290 is passed within the 97th, which is completed at 291.
  ++g_cur.filled;
  if (g_cur.val_offset < 140) {
    g_cur.val_offset += 70;
    *more = 2;
    return AD_STRG_OK;
  }
  g_cur.val_offset = 0;
  ++g_cur.idx;
  const bool done = g_cur.max_elems > 0 && g_cur.filled >= g_cur.max_elems;
  *more = done ? 3 : 2;
  return AD_STRG_OK;
}

// Answers one entry or piece per call. For a request of every kind it falls through from an
// exhausted table to the next within the same call, so the change of kind gives no not-found
// answer in between; a request for one kind returns there.
int ReadAll(int pass_over, ADTL_STRG_RQ *answer, char *more) {
  const ADM_STRG_AREA *a = g_strg;
  const bool every_kind =
      g_cur.rq_type == STRG_TYPE_READALL || g_cur.rq_type == STRG_TYPE_READALL_OFFSET;
  bool exhausted = false;
  int rc = AD_STRG_OK;
  if (g_cur.type == STRG_TYPE_READALL_I || g_cur.type == STRG_TYPE_READALL_OFFSET_I) {
    AdtlTrc("AdXStrg: READALL_I\n");
    rc = ReadAllKind(a->int_tab, a->int_max, a->int_peek, STRG_TYPE_READ_I, &pass_over, answer,
                     more, &exhausted, PutInts);
    if (!exhausted || !every_kind) return rc;
    // The start index of the request applies to the first table only. The count of answers is
    // kept, so the limit covers all kinds together.
    g_cur.idx = 0;
    g_cur.type = STRG_TYPE_READALL_C;
  }
  if (g_cur.type == STRG_TYPE_READALL_C || g_cur.type == STRG_TYPE_READALL_OFFSET_C) {
    AdtlTrc("AdXStrg: READALL_C\n\n");
    rc = ReadAllKind(a->text_tab, a->text_max, a->text_peek, STRG_TYPE_READ_C, &pass_over, answer,
                     more, &exhausted, PutText);
    if (!exhausted || !every_kind) return rc;
    g_cur.idx = 0;
    g_cur.type = STRG_TYPE_READALL_LC;
  }
  AdtlTrc("AdXStrg: READALL_LC\n");
  return ReadAllLong(&pass_over, answer, more);
}

/* ----------------------------------------------------- single operations */

int ReadLong(const ADTL_STRG_RQ *rq, ADTL_STRG_RQ *answer, char *more) {
  const ADM_STRG_AREA *a = g_strg;
  g_cur.val_len = PieceLen(g_cur.val_offset);
  answer->value_offset = static_cast<unsigned char>(g_cur.val_offset);
  answer->value_len = static_cast<unsigned char>(g_cur.val_len);
  int rc = AD_RZL_STRG_NOT_FOUND;
  // The name is searched anew for each piece, so the caller has to pass the same request in every
  // call.
  int i = Find(a->ltext_tab, a->ltext_peek, rq->name);
  if (i >= 0) {
    PutPiece(answer, a->ltext_tab[i]);
    rc = AD_STRG_OK;
  }
  // The offset steps on whether or not the name was found. It returns to 0 after the third piece,
  // where *more keeps the 3 set by AdIXStrg.
  if (g_cur.val_offset < 140) {
    g_cur.val_offset += 70;
    *more = 2;
  } else {
    g_cur.val_offset = 0;
  }
  return rc;
}

// Frees the slot without moving other entries, so indexes held by a cursor keep their meaning. The
// peek can only fall.
template <typename Entry>
int Delete(Entry *tab, int *peek, const ZOR_UC *name) {
  int i = Find(tab, *peek, name);
  if (i < 0) return AD_RZL_STRG_NOT_FOUND;
  memset(tab[i].name, 0, sizeof tab[i].name);  // the slot is free; its value stays
  *peek = Peek(tab, *peek);
  return AD_STRG_OK;
}

// The requests that change the area; sec 1 may not send them.
using WriteFn = int (*)(ADM_STRG_AREA *, const ZOR_UC *, const ADTL_STRG_RQ *, int);
// One row per changing request. Create and write share a function and differ in the flag that
// makes an existing name an error.
struct Change {
  unsigned char code;
  const char *line;
  WriteFn write;  // null: a delete
  int create;
};
const Change kChanges[] = {
    {STRG_TYPE_WRITE_I, "AdXStrg: WRITE_I\n", WriteI, 0},
    {STRG_TYPE_WRITE_C, "AdXStrg: WRITE_C\n", WriteC, 0},
    {STRG_TYPE_WRITE_LC, "AdXStrg: WRITE_LC\n", WriteLC, 0},
    {STRG_TYPE_CREATE_I, "AdXStrg: CREATE_I\n", WriteI, 1},
    {STRG_TYPE_CREATE_C, "AdXStrg: CREATE_C\n", WriteC, 1},
    {STRG_TYPE_CREATE_LC, "AdXStrg: CREATE_LC\n", WriteLC, 1},
    {STRG_TYPE_DEL_I, "AdXStrg: DEL_I\n", nullptr, 0},
    {STRG_TYPE_DEL_C, "AdXStrg: DEL_C\n", nullptr, 0},
    {STRG_TYPE_DEL_LC, "AdXStrg: DEL_LC\n", nullptr, 0},
};

// The answer already holds a copy of the request, so changes and failed reads return that copy. A
// code that is neither a read nor in the table gives AD_STRG_ERROR.
int Single(const ADTL_STRG_RQ *rq, ADTL_STRG_RQ *answer, char *more, int sec) {
  ADM_STRG_AREA *a = g_strg;
  const bool read_only = sec == 1;
  switch (rq->code) {
    case STRG_TYPE_READ_I: {
      AdtlTrc("AdXStrg: READ_I\n");
      int i = Find(a->int_tab, a->int_peek, rq->name);
      if (i < 0) return AD_RZL_STRG_NOT_FOUND;
      PutInts(answer, a->int_tab[i]);
      return AD_STRG_OK;
    }
    case STRG_TYPE_READ_C: {
      AdtlTrc("AdXStrg: READ_C\n");
      int i = Find(a->text_tab, a->text_peek, rq->name);
      if (i < 0) return AD_RZL_STRG_NOT_FOUND;
      PutText(answer, a->text_tab[i]);
      return AD_STRG_OK;
    }
    case STRG_TYPE_READ_LC: AdtlTrc("AdXStrg: READ_LC\n"); return ReadLong(rq, answer, more);
    default: break;
  }
  for (const Change &c : kChanges) {
    if (c.code != rq->code) continue;
    AdtlTrc("%s", c.line);
    // Refused before the search, so a read-only sender cannot learn from the result whether the
    // name exists.
    if (read_only) return AD_RZL_ACCESS_DENIED;
    if (c.write != nullptr) return c.write(a, rq->name, rq, c.create);
    // The default branch deletes a long text: a further delete code in the table needs a case of
    // its own here.
    switch (c.code) {
      case STRG_TYPE_DEL_I: return Delete(a->int_tab, &a->int_peek, rq->name);
      case STRG_TYPE_DEL_C: return Delete(a->text_tab, &a->text_peek, rq->name);
      default: return Delete(a->ltext_tab, &a->ltext_peek, rq->name);
    }
  }
  return AD_STRG_ERROR;
}

// The dump is asked for explicitly: it is written whatever the trace level,
// without raising the process-wide level that other threads read.
void Dump() {
  const ADM_STRG_AREA *a = g_strg;
  DpTrcEntry entry(2);
  // The stored fields have no closing NUL when they are full, so each is narrowed into a buffer
  // with one character more.
  char name[ADTL_NAME_LEN + 1];
  char text[ADTL_TEXT_LEN + 1];
  char ltext[ADTL_LTEXT_LEN + 1];
  DpTrcA7(tf, "-----------  Adm Storage Area  -----------\n");
  DpTrcA7(tf, "------------------------------------------\n");
  DpTrcA7(tf, " Integer storage : peek=%d max=%d at %p\n", a->int_peek, a->int_max,
          static_cast<void *>(a->int_tab));
  for (int i = 0; i < a->int_peek; ++i) {
    const STRG_INT_ENTRY &e = a->int_tab[i];
    if (!Used(e.name)) continue;
    const int *v = e.values;
    DpTrcA7(tf, "%4d %.*s [%d] [%d] [%d] [%d] [%d] [%d] [%d] [%d] [%d] [%d]\n", i, ADTL_NAME_LEN,
            AdtlA7(e.name, ADTL_NAME_LEN, name), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
            v[8], v[9]);
  }
  DpTrcA7(tf, " Short text storage : peek=%d max=%d at %p\n", a->text_peek, a->text_max,
          static_cast<void *>(a->text_tab));
  for (int i = 0; i < a->text_peek; ++i) {
    const STRG_TEXT_ENTRY &e = a->text_tab[i];
    if (Used(e.name))
      DpTrcA7(tf, "%4d %.*s %.*s\n", i, ADTL_NAME_LEN, AdtlA7(e.name, ADTL_NAME_LEN, name),
              ADTL_TEXT_LEN, AdtlA7(e.value, ADTL_TEXT_LEN, text));
  }
  DpTrcA7(tf, " Long text storage : peek=%d max=%d at %p\n", a->ltext_peek, a->ltext_max,
          static_cast<void *>(a->ltext_tab));
  for (int i = 0; i < a->ltext_peek; ++i) {
    const STRG_LTEXT_ENTRY &e = a->ltext_tab[i];
    if (Used(e.name))
      DpTrcA7(tf, "%4d %.*s %.*s\n", i, ADTL_NAME_LEN, AdtlA7(e.name, ADTL_NAME_LEN, name),
              ADTL_LTEXT_LEN, AdtlA7(e.value, ADTL_LTEXT_LEN, ltext));
  }
}

// The first call for a request record sets the cursor; the result is the
// number of entries to pass over before the first answer.
int StartRequest(const ADTL_STRG_RQ *rq) {
  g_cur.rq_type = g_cur.type = rq->code;
  // The slot at which a read-all starts. READ_LC does not use it: its pieces start at offset 0
  // whatever the request says.
  g_cur.idx = rq->value_offset;
  g_cur.val_offset = 0;
  g_cur.val_len = 0;
  g_cur.record_nr = 0;
  const int code = rq->code;
  const bool framed_code = code == STRG_TYPE_READALL_OFFSET_I ||
                           code == STRG_TYPE_READALL_OFFSET_C ||
                           code == STRG_TYPE_READALL_OFFSET_LC || code == STRG_TYPE_READALL_OFFSET;
  // The frame is four big-endian numbers: marker, entries to pass over, count, marker. Without
  // both markers the request is served as an ordinary read-all, with the default limit and nothing
  // passed over.
  const bool framed = framed_code && AdtlGetBE(rq->value) == ADTL_READALL_MARKER &&
                      AdtlGetBE(rq->value + 12) == ADTL_READALL_MARKER;
  if (framed) {
    const int position = AdtlGetBE(rq->value + 4);
    const auto count = static_cast<unsigned>(AdtlGetBE(rq->value + 8));
    // A count of 0 means no limit. As the comparison is unsigned, a negative count looks very
    // large and is cut to 290, just as 500 is.
    g_cur.max_elems = static_cast<int>(count);
    if (count > kMaxFramed) {
      AdtlTrc("AdXStrg: adjust maxElems %u => %u)\n", count, unsigned{kMaxFramed});
      g_cur.max_elems = kMaxFramed;
    }
    AdtlTrc("AdXStrg: read all (%u / %u)\n", static_cast<unsigned>(position),
            static_cast<unsigned>(g_cur.max_elems));
    g_cur.filled = 0;
    // A negative position skips nothing, since the loops run only while it is above 0.
    return position;
  }
  if ((code >= STRG_TYPE_READALL && code <= STRG_TYPE_READALL_LC) || framed_code) {
    g_cur.max_elems = kMaxDefault;
    g_cur.filled = 0;
    AdtlTrc("AdXStrg: read default (%u / %u)\n", 0u, unsigned{kMaxDefault});
  }
  return 0;
}

// The two codes for every kind are absent because AdIXStrg has replaced them with READALL_I before
// it asks.
bool IsReadAll(int type) {
  return type == STRG_TYPE_READALL_I || type == STRG_TYPE_READALL_C ||
         type == STRG_TYPE_READALL_LC || type == STRG_TYPE_READALL_OFFSET_I ||
         type == STRG_TYPE_READALL_OFFSET_C || type == STRG_TYPE_READALL_OFFSET_LC;
}

}  // namespace

// Tests the level before anything is formatted, but the arguments are evaluated at each call.
void AdtlTrc(const char *fmt, ...) {
  if (ct_level < 2) return;
  va_list ap;
  va_start(ap, fmt);
  DpTrcEntry entry;
  DpTrcVarA7(tf, fmt, ap);
  va_end(ap);
}

int AdtlInit(int int_entries, unsigned text_entries, int ltext_entries) {
  // An existing area is kept as it is, whatever sizes are asked for; new sizes need AdtlFree
  // first.
  if (g_strg != nullptr) return AD_STRG_OK;
  AdtlTrc("AdtlInit: Initialize storage area\n");
  // Smaller sizes are taken as meant for plain texts alone, and the group slots are added: 50
  // becomes 150, with slots 100 to 149 for plain texts. The table therefore has at least 100
  // slots.
  if (text_entries <= 99) {
    text_entries += kGroupSlots;
    AdtlTrc("%s: adjust short text entries to %d\n", "AdtlInit", static_cast<int>(text_entries));
  }
  // A negative value passed for the unsigned text count arrives as a very large one and fails the
  // same test.
  if (int_entries < 0 || int_entries > kMaxSlots || text_entries > unsigned{kMaxSlots} ||
      ltext_entries < 0 || ltext_entries > kMaxSlots) {
    AdTrcError(kSource, "AdtlInit: malloc failed");
    return AD_STRG_NOT_INITED;
  }
  auto *a = static_cast<ADM_STRG_AREA *>(calloc(1, sizeof(ADM_STRG_AREA)));
  if (a == nullptr) {
    AdTrcError(kSource, "AdtlInit: malloc failed");
    return AD_STRG_NOT_INITED;
  }
  a->version = 1;
  a->size = 80;
  a->name_len = ADTL_NAME_LEN;
  a->int_max = int_entries;
  a->text_max = static_cast<int>(text_entries);
  a->text_len = ADTL_TEXT_LEN;
  a->ltext_max = ltext_entries;
  a->ltext_len = ADTL_LTEXT_LEN;
  if (!AllocTable(&a->int_tab, a->int_max, "integer") ||
      !AllocTable(&a->text_tab, a->text_max, "short text") ||
      !AllocTable(&a->ltext_tab, a->ltext_max, "long text")) {
    FreeArea(a);
    return AD_STRG_NOT_INITED;
  }
  // Published only when all three tables are there, so a failed start leaves no partial area
  // behind and can be tried again.
  g_strg = a;
  return AD_STRG_OK;
}

// May be called without an area. The pointer must be cleared, as AdIXStrg and AdtlInit decide by
// it whether to allocate a new one.
void AdtlFree(void) {
  FreeArea(g_strg);
  g_strg = nullptr;
}

const ADM_STRG_AREA *AdtlArea(void) { return g_strg; }

int WriteI(ADM_STRG_AREA *a, const ZOR_UC *name, const ADTL_STRG_RQ *rq, int create) {
  // An entry with an empty name would count as a free slot and be lost.
  if (!Used(name)) return AD_STRG_INVALID_ARG;
  int i = Find(a->int_tab, a->int_peek, name);
  if (i >= 0 && create) return AD_RZL_STRG_EXISTS;
  if (i < 0) {
    i = FirstFree(a->int_tab, a->int_max, 0);
    if (i < 0) {
      // The old slot count is the index of the first added slot, so it has to be taken before Grow
      // changes it.
      i = a->int_max;
      if (!Grow(&a->int_tab, &a->int_max)) return AD_RZL_STRG_ERROR;
      AdtlTrc("WriteI: reallocate memory for %d integer values (%zu bytes at %p)\n", a->int_max,
              static_cast<size_t>(a->int_max) * sizeof(STRG_INT_ENTRY),
              static_cast<void *>(a->int_tab));
    }
    memcpy(a->int_tab[i].name, name, sizeof(ZOR_UC) * ADTL_NAME_LEN);
    // A slot filled below the peek leaves it unchanged. The peek must stay above every used slot,
    // or Find and the read-alls would miss entries.
    if (i >= a->int_peek) a->int_peek = i + 1;
  }
  for (int k = 0; k < 10; ++k) a->int_tab[i].values[k] = AdtlGetBE(rq->value + 4 * k);
  return AD_STRG_OK;
}

int WriteC(ADM_STRG_AREA *a, const ZOR_UC *name, const ADTL_STRG_RQ *rq, int create) {
  if (!Used(name)) return AD_STRG_INVALID_ARG;
  // An existing name keeps its slot even if its value changes between plain text and group record;
  // the ranges matter only for a new entry.
  int i = Find(a->text_tab, a->text_peek, name);
  if (i >= 0 && create) return AD_RZL_STRG_EXISTS;
  if (i < 0) {
    const int from = IsGroupRecord(rq) ? 0 : kGroupSlots;
    // With exactly 100 slots there is no room for plain texts at all: the first one grows the
    // table to 300 and takes slot 100, even when the group slots are empty.
    i = from < a->text_max ? FirstFree(a->text_tab, a->text_max, from) : -1;
    if (i < 0) {
      i = a->text_max;
      if (!Grow(&a->text_tab, &a->text_max)) return AD_RZL_STRG_ERROR;
      AdtlTrc("WriteC: reallocate memory for %d short text values (%zu bytes at %p)\n", a->text_max,
              static_cast<size_t>(a->text_max) * sizeof(STRG_TEXT_ENTRY),
              static_cast<void *>(a->text_tab));
    }
    memcpy(a->text_tab[i].name, name, sizeof(ZOR_UC) * ADTL_NAME_LEN);
    if (i >= a->text_peek) a->text_peek = i + 1;
  }
  memcpy(a->text_tab[i].value, AdtlTextValue(rq), sizeof(ZOR_UC) * ADTL_TEXT_LEN);
  return AD_STRG_OK;
}

int WriteLC(ADM_STRG_AREA *a, const ZOR_UC *name, const ADTL_STRG_RQ *rq, int create) {
  if (!Used(name)) return AD_STRG_INVALID_ARG;
  // A piece outside the value, or longer than the request carries, is no
  // piece of the entry.
  const int offset = rq->value_offset;
  const int len = rq->value_len;
  // An offset equal to ADTL_LTEXT_LEN passes and copies nothing.
  if (offset > ADTL_LTEXT_LEN || len > ADTL_VALUE_LEN) return AD_RZL_STRG_ERROR;
  int i = Find(a->ltext_tab, a->ltext_peek, name);
  // This holds for each piece: once the first piece has created the entry, the following ones must
  // come as writes.
  if (i >= 0 && create) return AD_RZL_STRG_EXISTS;
  if (i < 0) {
    i = FirstFree(a->ltext_tab, a->ltext_max, 0);
    // The long-text table does not grow; a new name is refused when it is full, while existing
    // entries can still be written.
    if (i < 0) return AD_RZL_STRG_ERROR;
    memcpy(a->ltext_tab[i].name, name, sizeof(ZOR_UC) * ADTL_NAME_LEN);
    if (i >= a->ltext_peek) a->ltext_peek = i + 1;
  }
  ZOR_UC *v = a->ltext_tab[i].value;
  // Blanks everything from the offset to the end, so a shorter text leaves no old tail. Pieces
  // must therefore be sent in ascending order: one at offset 0 wipes those written at 70 and 140.
  for (int k = offset; k < ADTL_LTEXT_LEN; ++k) v[k] = cU(' ');
  // Cuts the piece at the end of the entry: at offset 140 a length of 76 copies 60 characters.
  const int n = len < ADTL_LTEXT_LEN - offset ? len : ADTL_LTEXT_LEN - offset;
  memcpy(v + offset, AdtlTextValue(rq), sizeof(ZOR_UC) * static_cast<size_t>(n));
  return AD_STRG_OK;
}

// Leaves in index the slot it answered, not the one after it: a caller that wants the next entry
// has to add 1 first.
int ReadIdxI(const ADM_STRG_AREA *a, int *index, ADTL_STRG_RQ *answer) {
  int i = NextUsed(a->int_tab, a->int_peek, *index);
  if (i < 0) {
    *index = a->int_max;
    return AD_RZL_STRG_NOT_FOUND;
  }
  PutInts(answer, a->int_tab[i]);
  *index = i;
  return AD_STRG_OK;
}

int AdIXStrg(const void *request, void *answer_data, char *more, int sec) {
  // An area made on demand has no long-text slots, so long-text writes fail until AdtlFree and an
  // AdtlInit with a count for them.
  if (g_strg == nullptr) AdtlInit(200, 200, 0);
  if (g_strg == nullptr) return AD_STRG_NOT_INITED;
  const auto *rq = static_cast<const ADTL_STRG_RQ *>(request);
  auto *answer = static_cast<ADTL_STRG_RQ *>(answer_data);
  // A *more of 1 marks the first call for a request. With another value the cursor continues where
  // the last call left it.
  const int pass_over = *more == 1 ? StartRequest(rq) : 0;

  if (ct_level >= 2) {
    const char *name = AdtlCodeName(static_cast<unsigned char>(g_cur.rq_type));
    AdtlTrc("AdXStrg: Request\n");
    AdtlTrc("  Type %s (%d)\n", name != nullptr ? name : "", g_cur.rq_type);
    if (ct_level >= 3) {
      DpTrcEntry entry(3);
      DpTrcA7(tf, "  Idx %d\n", g_cur.idx);
      DpTrcA7(tf, "  Offset %d\n", g_cur.val_offset);
      DpTrcA7(tf, "  Len %d\n", g_cur.val_len);
      DpTrcA7(tf, "  RecNr %d\n", g_cur.record_nr);
    }
  }
  *more = 3;

  if (g_cur.rq_type == STRG_TYPE_DUMP) {
    // The answer stays blank on the wire in either width: its first four
    // bytes are bytes, not characters.
    memset(answer, ' ', 4);
    // The dump changes nothing but is refused to security class 1, like the changing requests.
    if (sec == 1) return AD_RZL_ACCESS_DENIED;
    Dump();
    return AD_STRG_OK;
  }
  if (g_cur.rq_type == STRG_TYPE_READALL || g_cur.rq_type == STRG_TYPE_READALL_OFFSET) {
    // Done only while the type is still the general code. Later calls find the kind reached so far
    // and must not fall back to integers.
    if (g_cur.type == STRG_TYPE_READALL || g_cur.type == STRG_TYPE_READALL_OFFSET)
      g_cur.type = STRG_TYPE_READALL_I;
  }
  if (IsReadAll(g_cur.type)) {
    // The answer starts as a copy of the request; the read-all then replaces the code, the name
    // and its part of the value.
    memcpy(answer, rq, sizeof *answer);
    int left = pass_over;
    return ReadAll(left, answer, more);
  }
  memcpy(answer, rq, sizeof *answer);
  int rc = Single(rq, answer, more, sec);
  char name[ADTL_NAME_LEN + 1];
  // The length comes from the request, so it is held to the width of the name field.
  const int shown = rq->name_len < ADTL_NAME_LEN ? rq->name_len : ADTL_NAME_LEN;
  AdtlTrc("AdXStrg: Name: %.*s\n", shown, AdtlA7(rq->name, ADTL_NAME_LEN, name));
  return rc;
}

// Runs with class 3, for which neither the changes nor the dump are refused.
int AdXStrg(const void *request, void *answer, char *more) {
  return AdIXStrg(request, answer, more, 3);
}

int AdXStrgSec(const void *request, void *answer, char *more, int sec) {
  return AdIXStrg(request, answer, more, sec);
}
