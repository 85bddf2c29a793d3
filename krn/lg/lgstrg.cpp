// The message server's storage as the logon groups use it: storage
// requests in admin blocks, reads by name (in ASCII and in EBCDIC), paged
// read-alls, writes, deletes, the dump, and the parsing of group records.
#include <cstdint>
#include <type_traits>

#include "i18n/zoru16/chrprim.h"
#include "krn/adtl/adtl.h"
#include "krn/adtl/adtlint.h"
#include "krn/lg/lgint.h"
#include "krn/ni/ni.h"

namespace {

// A stored entry is a name of this length followed directly by its value, neither of them
// necessarily terminated. The offsets in all readers and writers below rest on that.
constexpr int kNameLen = LG_GROUP_NAME_LEN;
constexpr int kTextLen = 40;

// A key as the wire has it: its first 20 characters, blank padded.
void PadName(ZOR_UC *out, const ZOR_UC *key) {
  // The result has no terminator. Longer keys are cut without notice, so two keys that agree in
  // their first 20 characters name the same entry.
  int i = 0;
  for (; i < kNameLen && key[i] != 0; ++i) out[i] = key[i];
  for (; i < kNameLen; ++i) out[i] = ' ';
}

// The opcode is set after AdInitRec, which prepares the whole record. A builder then fills the
// request that Rq shows in the record's data.
void NewRec(AD_REC *rec) {
  AdInitRec(rec);
  rec->opcode = AD_RZL_STRG;
}
ADTL_STRG_RQ *Rq(AD_REC *rec) { return reinterpret_cast<ADTL_STRG_RQ *>(rec->data); }
const ADTL_STRG_RQ *Rq(const AD_REC *rec) {
  return reinterpret_cast<const ADTL_STRG_RQ *>(rec->data);
}
// True inside a message server, which has its own client list. SendBlock then executes the block
// itself, and ReadByName needs only one read.
bool Internal() { return lg_mslist.load() != nullptr; }

// Copies n characters into a field of width, the rest zero-filled: the
// field goes out whole, and nothing of an earlier value or of the stack
// may follow the terminator.
void PutTrimmed(ZOR_UC *out, int width, const ZOR_UC *src, int n) {
  // The length may come from an answer, so it is brought into 0 to width before any copying. With
  // width 20 and n = 7, 7 characters are copied and 13 zeros follow; with n = 20 no terminator
  // remains.
  if (n < 0) n = 0;
  if (n > width) n = width;
  memcpy(out, src, static_cast<size_t>(n) * sizeof(ZOR_UC));
  memset(out + n, 0, static_cast<size_t>(width - n) * sizeof(ZOR_UC));
}

// High byte first and signed: the bytes 1 and 44 give 300, two bytes of 255 give -1.
int16_t Get16(const unsigned char *p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

}  // namespace

/* ---------------------------------------------------------- the exchange */

int LgIWalkAnswer(const void *block, int len, LG_ANSWER_FN take, LG_ANSWER_FN other, void *arg) {
  // state tells AdReadRec where it stands: 1 asks for the first record, and the loop goes on while
  // it comes back as 2.
  char state = 1;
  do {
    AD_REC *rec = nullptr;
    // A block that breaks off is an error even though earlier records have already gone to the
    // callbacks, so what these collected must not be used then.
    if (AdReadRec(static_cast<const AD_BLK_HEAD *>(block), len, &state, &rec) != AD_O_K)
      return LGEINTERN;
    if (rec == nullptr) break;
    // take sees only storage records without an error. Everything else goes to other, or is
    // dropped if that is null; this is why an entry that does not exist reaches ReadByName as no
    // record at all.
    if (rec->errnum == 0 && rec->opcode == AD_RZL_STRG) {
      if (take != nullptr) take(rec, arg);
    } else if (other != nullptr) {
      other(rec, arg);
    }
  } while (state == 2);
  return 0;
}

namespace {

// The exchange up to its answer: the block sent (or, inside a message
// server, executed) and the answer block received, not yet read.
int SendBlock(AD_REC *recs, int n, int dump, const void **answer, int *alen) {
  const ZOR_UC *fn = cU("LgIExchange");
  AD_BLK_HEAD *block = nullptr;
  int len = 0;
  // The 1 begins a new block, the 2 appends to it: all requests travel together and are answered
  // in one block.
  for (int i = 0; i < n; ++i)
    if (AdWriteRec(&recs[i], i == 0 ? 1 : 2, &block, &len) != AD_O_K) return LGEINTERN;
  if (Internal()) {
    AD_BLK_HEAD *out = nullptr;
    if (AdExecBlkConvSec(block, len, &out, alen, static_cast<char>(msBufForeignCodePage.load()),
                         dump ? 2 : 1) != AD_O_K)
      return LGEINTERN;
    *answer = out;
    return 0;
  }
  LgIAttachAgain();
  // The same key goes to the send and to the receive, which ties the wait to this request.
  ZOR_RAW key[8] = {0};
  int rc = MsSndAdmin(block, len, key);
  // MSENIQUEUE does not end the exchange; the answer is waited for as after a plain success.
  if (rc != 0 && rc != MSENIQUEUE) {
    ZOR_UC name[32];
    LG_TRC_ERR(cU("%s: MsSndAdmin (rc=%s)"), fn, MsErrorText(rc, name));
    return LgIMsLayer(rc);
  }
  ZOR_RAW *data = nullptr;
  // An answer that did not come may still come and would be taken for the
  // next question: the connection goes, the next question attaches anew.
  rc = MsAfterExchange(MsReceive(&data, alen, key, nullptr, nullptr, LgIWaitMs()));
  if (rc == MSENOMSG || rc == MSEWAKEUP) return LgITimeout(rc, fn, __LINE__);
  if (rc != 0) {
    ZOR_UC name[32];
    LG_TRC_ERR(cU("%s: MsReceive (rc=%s)"), fn, MsErrorText(rc, name));
    return LgIMsLayer(rc);
  }
  *answer = data;
  return 0;
}

}  // namespace

// The two halves in a row. RunChange calls them separately, because there a request that was not
// sent and an answer that cannot be read give different codes.
int LgIExchange(AD_REC *recs, int n, int dump, LG_ANSWER_FN take, LG_ANSWER_FN other, void *arg) {
  const void *answer = nullptr;
  int alen = 0;
  const int rc = SendBlock(recs, n, dump, &answer, &alen);
  if (rc != 0) return rc;
  return LgIWalkAnswer(answer, alen, take, other, arg);
}

/* ------------------------------------------------------- reading by name */

namespace {

// What a read by name wants and what it has so far. ints decides whether values or out is filled;
// the other pointer is null.
struct Single {
  int raw;
  int ints;  // integer answer wanted
  int found;
  int bad;
  ZOR_UC *out;  // 60 bytes (text) or null
  int *values;  // ten values (ints)
};

void TakeSingle(const AD_REC *rec, void *arg) {
  auto *s = static_cast<Single *>(arg);
  // The two reads of one name may both find something: the first answer is kept. An unreadable one
  // also closes the matter and makes the read fail.
  if (s->found || s->bad) return;
  ZOR_UC *name = nullptr;
  int nl = 0, nt = 0;
  if (s->ints) {
    int v[10];
    // Read into a local array first, so that the caller's values change only on success.
    if (AdtlStrgRspGetIntg(Rq(rec), &name, &nl, &nt, v) != AD_STRG_OK) {
      s->bad = 1;
      return;
    }
    memcpy(s->values, v, sizeof v);
  } else {
    ZOR_UC *value = nullptr;
    int vl = 0, vt = 0;
    if (AdtlStrgRspGetText(Rq(rec), &name, &nl, &nt, &value, &vl, &vt) != AD_STRG_OK) {
      s->bad = 1;
      return;
    }
    PutTrimmed(s->out, kNameLen, name, nt);
    // A raw value is copied in its full width, because a group record holds numbers and address
    // bytes at fixed places that trimming would destroy.
    if (s->raw)
      memcpy(s->out + kNameLen, value, kTextLen * sizeof(ZOR_UC));
    else
      PutTrimmed(s->out + kNameLen, kTextLen, value, vt);
  }
  s->found = 1;
}

// Two reads of one name: as given and in EBCDIC, so that an entry an
// EBCDIC server stored is found too (inside a message server, one).
int ReadByName(const ZOR_UC *key, Single *s) {
  ZOR_UC name[kNameLen];
  PadName(name, key);
  AD_REC recs[2];
  for (AD_REC &r : recs) NewRec(&r);
  // Both builders have the same signature, so the rest need not distinguish texts from integers.
  auto build = s->ints ? AdtlStrgBldRqReadIntg : AdtlStrgBldRqReadText;
  if (build(Rq(&recs[0]), name) != AD_STRG_OK) return LGEINTERN;
  int n = 1;
  if (!Internal()) {
    ZOR_UC ebcdic[kNameLen];
    // Character by character: a byte count would turn only half the name
    // where the system character is 16 bits wide.
    for (int i = 0; i < kNameLen; ++i)
      ebcdic[i] = static_cast<ZOR_UC>(A7ToE8(static_cast<std::make_unsigned_t<ZOR_UC>>(name[i])));
    if (build(Rq(&recs[1]), ebcdic) != AD_STRG_OK) return LGEINTERN;
    n = 2;
  }
  // No callback for other records: a request answered with an error is dropped, and if nothing
  // else was found the result is LGENOENT.
  const int rc = LgIExchange(recs, n, 0, TakeSingle, nullptr, s);
  if (rc != 0) return rc;
  if (s->bad) return LGEINTERN;
  return s->found ? 0 : LGENOENT;
}

}  // namespace

// out receives the name and the value, 60 characters without a terminator. value_len is set even
// if the read fails.
int LgIGetSingleTextAdm(const ZOR_UC *name, ZOR_UC *out, int raw, int *value_len) {
  Single s{raw, 0, 0, 0, out, nullptr};
  if (value_len != nullptr) *value_len = kTextLen;
  return ReadByName(name, &s);
}

int LgIGetShortText(const ZOR_UC *key, ZOR_UC *text, int size) {
  // One place more than an entry: a text of the full 40 characters leaves no zero of its own.
  ZOR_UC entry[LG_ENTRY_LEN + 1];
  const int rc = LgIGetSingleTextAdm(key, entry, 0, nullptr);
  if (rc != 0) return rc;
  entry[LG_ENTRY_LEN] = 0;
  // Skips the name; the caller gets only the text, limited to its size.
  LgICpyN(text, size, entry + kNameLen, kTextLen);
  return 0;
}

// values must have room for ten integers; they stay unchanged unless the result is 0.
int LgIGetInteger(const ZOR_UC *key, int *values) {
  Single s{0, 1, 0, 0, nullptr, values};
  return ReadByName(key, &s);
}

/* ------------------------------------------------------------- read-alls */

int LgICopyAnswer(const AD_REC *rec, int kind, int raw, ZOR_UC *out) {
  const ADTL_STRG_RQ *a = Rq(rec);
  ZOR_UC *name = nullptr;
  int nl = 0, nt = 0;
  // Kind 1 is an integer entry. Its ten integers are stored as bytes right behind the name, in the
  // room where a text entry has its characters.
  if (kind == 1) {
    int v[10];
    if (AdtlStrgRspGetIntg(a, &name, &nl, &nt, v) != AD_STRG_OK) return LGEINTERN;
    PutTrimmed(out, kNameLen, name, nt);
    memcpy(out + kNameLen, v, sizeof v);
    return 0;
  }
  ZOR_UC *value = nullptr;
  int vl = 0, vt = 0;
  // Long texts come in the short-text reader's hands, which refuses them:
  // no reader of long-text answers exists.
  if (AdtlStrgRspGetText(a, &name, &nl, &nt, &value, &vl, &vt) != AD_STRG_OK) return LGEINTERN;
  PutTrimmed(out, kNameLen, name, nt);
  // As in TakeSingle: raw keeps every byte, otherwise zeros follow the text.
  if (raw)
    memcpy(out + kNameLen, value, kTextLen * sizeof(ZOR_UC));
  else
    PutTrimmed(out + kNameLen, kTextLen, value, vt);
  return 0;
}

namespace {

// Entries of one read-all: kind 0 sorts into three arrays.
struct ReadAll {
  // 1 reads integers, 2 short texts, 0 everything.
  int kind;
  int raw;
  int failed;      // 0, or the code that ends the read
  int got;         // answering records of the page
  // Owned by the read until it succeeds, then by the caller. An array that got no entry stays
  // null.
  ZOR_UC *arr[3];  // integers, short texts, long texts
  int count[3];
  int cap[3];
};

// Widths in characters, indexed like arr.
constexpr int kWidth[3] = {LG_ENTRY_LEN, LG_ENTRY_LEN, LG_LTEXT_ENTRY_LEN};

void TakeAll(const AD_REC *rec, void *arg) {
  auto *r = static_cast<ReadAll *>(arg);
  // Counted before anything can skip the record, because RunReadAll judges by this number whether
  // the page was full, not by the entries stored.
  ++r->got;
  if (r->failed) return;
  int which = r->kind == 1 ? 0 : 1;
  if (r->kind == 0) {
    const int t = AdtlStrgGetType(Rq(rec));
    // An entry of an unknown type is left out but still counts for the page.
    if (t < 1 || t > 3) return;
    which = t - 1;
  }
  if (r->count[which] == r->cap[which]) {
    // The room starts at one page of 290 and doubles: 580, 1160 and so on.
    const int cap = r->cap[which] == 0 ? LG_PAGE : r->cap[which] * 2;
    void *p = realloc(r->arr[which], static_cast<size_t>(cap) * kWidth[which] * sizeof(ZOR_UC));
    // The old array is still in r->arr, so FreeAll can release it.
    if (p == nullptr) {
      LG_TRC_ERR(cU("%s: reallocR (rc=%s)"), cU("LgIReadAll"), cU("no memory"));
      r->failed = LGENOMEM;
      return;
    }
    r->arr[which] = static_cast<ZOR_UC *>(p);
    r->cap[which] = cap;
  }
  ZOR_UC *out = r->arr[which] + static_cast<size_t>(r->count[which]) * kWidth[which];
  memset(out, 0, kWidth[which] * sizeof(ZOR_UC));
  // A long text is handed over as kind 2 and refused there, so a single one ends the whole
  // read-all.
  if (LgICopyAnswer(rec, which == 0 ? 1 : 2, r->raw, out) != 0) {
    // A long text, or an answer of another kind than asked for.
    r->failed = which == 2 ? LGEMSLAYER : LGEINTERN;
    if (which == 2) LgISetMsRc(AD_STRG_INVALID_ARG);
    return;
  }
  // Only a completely copied entry is counted; a failed one leaves its place unused.
  ++r->count[which];
}

// Clears the pointers too, so that no released array remains in the structure.
void FreeAll(ReadAll *r) {
  for (ZOR_UC *&p : r->arr) {
    free(p);
    p = nullptr;
  }
}

// Pages of 290 from position 0 until a page brings fewer; a server that
// answers the positioned request with nothing at all is asked once with the
// plain read-all. A server that always answers whole pages is stopped after
// LG_MAX_PAGES pages.
int RunReadAll(ReadAll *r) {
  const ZOR_UC *fn = cU("LgIReadAll");
  int position = 0;
  int plain = 0;
  // On success the arrays stay in r for the caller to take over and free; every failure releases
  // them here first.
  for (int pages = 0;; ++pages) {
    if (pages >= LG_MAX_PAGES) {
      LG_TRC_ERR(cU("%s: more than %d pages, stop"), fn, LG_MAX_PAGES);
      FreeAll(r);
      return LGEINTERN;
    }
    AD_REC rec;
    // Built anew for every page, since the position is part of the request.
    NewRec(&rec);
    int brc;
    if (plain) {
      brc = r->kind == 1   ? AdtlStrgBldRqReadallIntg(Rq(&rec))
            : r->kind == 2 ? AdtlStrgBldRqReadallText(Rq(&rec))
                           : AdtlStrgBldRqReadall(Rq(&rec));
    } else {
      brc = r->kind == 1   ? AdtlStrgBldRqReadallIntg2(Rq(&rec), position, LG_PAGE)
            : r->kind == 2 ? AdtlStrgBldRqReadallText2(Rq(&rec), position, LG_PAGE)
                           : AdtlStrgBldRqReadall2(Rq(&rec), position, LG_PAGE);
    }
    if (brc != AD_STRG_OK) {
      FreeAll(r);
      return LGEINTERN;
    }
    // The page's own count. The entry counts in r keep growing over all pages.
    r->got = 0;
    const int rc = LgIExchange(&rec, 1, 0, TakeAll, nullptr, r);
    // The callback has no return value, so its failure comes back in r->failed although the
    // exchange itself succeeded.
    if (rc != 0 || r->failed) {
      FreeAll(r);
      return rc != 0 ? rc : r->failed;
    }
    if (r->got == 0) {
      // Only an empty first page leads to the plain request. An empty later page is the normal end
      // when the total is a multiple of 290: 580 entries take two full pages and this empty one.
      if (!plain && pages == 0) {
        plain = 1;
        continue;
      }
      return 0;
    }
    // The plain request brings everything at once, so no page follows it. With paging, 400 entries
    // come as 290 and 110, and the 110 end the loop.
    if (plain || r->got < LG_PAGE) return 0;
    position += LG_PAGE;
  }
}

}  // namespace

// The caller frees the array, which is null when there are no texts. On an error array and count
// are not written.
int LgIGetAllTextAdm(ZOR_UC **array, int *count, int raw, int *value_len) {
  ReadAll r{};
  r.kind = 2;
  r.raw = raw;
  const int rc = RunReadAll(&r);
  if (value_len != nullptr) *value_len = kTextLen;
  if (rc != 0) return rc;
  *array = r.arr[1];
  *count = r.count[1];
  return 0;
}

// Three arrays, each to be freed by the caller; nothing is written unless all kinds were read.
int LgIGetAllAdm(int *int_count, void **ints, int *text_count, void **texts, int *ltext_count,
                 void **ltexts) {
  ReadAll r{};
  r.kind = 0;
  const int rc = RunReadAll(&r);
  if (rc != 0) return rc;
  *int_count = r.count[0];
  *ints = r.arr[0];
  *text_count = r.count[1];
  *texts = r.arr[1];
  *ltext_count = r.count[2];
  *ltexts = r.arr[2];
  return 0;
}

/* --------------------------------------------------------- group records */

int LgIParseGroup(const ZOR_UC *rec, int value_len, LG_LIST_ENTRY *entry, LG_CLLIST *cl) {
  // Returns 1 for a group, 0 for a record to ignore and a negative code for one that ends the
  // caller's list. Either of entry and cl may be null.
  const ZOR_UC *fn = cU("LgIParseGroup");
  // The value in the storage module's internal form of a group record: its
  // texts are characters, its numbers and address bytes at the byte places
  // of that form (in the 8-bit width the entry's offsets less 20).
  const ZOR_UC *value = rec + kNameLen;
  // Works only on a raw value: one that was trimmed may have lost the bytes behind the first text.
  const auto *bytes = reinterpret_cast<const unsigned char *>(value);
  const unsigned char *fields = bytes + kAdtlGrpBytes;  // entry offsets 30 to 37
  const unsigned char *tail = bytes + kAdtlGrpTail;     // entry offsets 44 to 59
  const auto *release = reinterpret_cast<const ZOR_UC *>(bytes + kAdtlGrpRelease);
  // Groups share the storage with other short texts; the eyecatcher tells them apart.
  if (memcmpUc(value, cU("LG_EYECAT"), 9) != 0) return 0;
  // The name may be filled up with blanks or with zeros, depending on how it was read.
  int n = kNameLen;
  while (n > 0 && (rec[n - 1] == ' ' || rec[n - 1] == 0)) --n;
  if (n == 0) return 0;
  // A wrong length comes from the read and concerns every record, so it is an error, while an
  // unknown version below costs only the one group.
  if (value_len < 20) {
    LG_TRC_ERR(cU("%s: ttotlen invalid (%d)"), fn, value_len);
    return LGEINTERN;
  }
  const int version = bytes[kAdtlGrpVersion];
  if (version < 1 || version > 4) {
    LG_TRC(2, cU("%s: unknown version %d, ignore group %.*s\n"), fn, version, n, rec);
    return 0;
  }
  NI_NODEADDR addr;
  int gid = 0, fav = 0, timeout = 0, count = 0;
  // Versions 1 and 2 have a 4-byte address in fields and their numbers in tail. From version 3 on
  // the 16-byte address fills tail, and version 4 puts the numbers behind the first two bytes of
  // fields. Version 3 has none, so they stay 0.
  if (version <= 2) {
    uint32_t v4;
    memcpy(&v4, fields, 4);
    addr = NiTransIPv4ToNode(v4);
    gid = tail[0];
    fav = tail[1];
    timeout = Get16(tail + 2);
    count = Get16(tail + 4);
  } else {
    memcpy(addr.addr, tail, 16);
    if (version == 4) {
      gid = fields[2];
      fav = fields[3];
      timeout = Get16(fields + 4);
      count = Get16(fields + 6);
    }
  }
  LG_CLLIST local;
  // The texts are always built in an LG_CLLIST and then copied to entry; without cl a local one
  // serves.
  LG_CLLIST *c = cl != nullptr ? cl : &local;
  memset(c, 0, sizeof *c);
  LgICpyN(c->cname, 21, rec, n);
  NiAddrToStr2(&addr, c->hadrstr, LG_ADDR_LEN, 1);
  uint16_t netport;
  // Copied as bytes, since the port may lie at an odd place in the record.
  memcpy(&netport, bytes + kAdtlGrpPort, 2);
  NiServToStr(static_cast<uint16_t>(NiHostServno(netport)), c->snrstr, LG_PORT_LEN);
  int r = 0;
  while (r < 3 && release[r] != ' ' && release[r] != 0) ++r;
  LgICpyN(c->release, LG_RELEASE_LEN, release, r);
  if (entry != nullptr) {
    memset(entry, 0, sizeof *entry);
    memcpy(entry->cname, c->cname, sizeof c->cname);
    memcpy(entry->hadrstr, c->hadrstr, sizeof c->hadrstr);
    memcpy(entry->snrstr, c->snrstr, sizeof c->snrstr);
    memcpy(entry->release, c->release, sizeof c->release);
    entry->timeout = timeout;
    // Both begin at the record's value.
    entry->logon_counter = entry->logon_count = count;
    entry->group_id = gid;
    entry->fav_type = fav;
    // Load balancing needs all three numbers: group 5 with a timeout of 300 and a count of 0 has
    // none. The numbers are signed, so a negative timeout or count turns it off as well.
    entry->lb = gid >= 1 && timeout >= 1 && count >= 1;
    entry->vhost_id = -1;
  }
  return 1;
}

// Reads raw records for LgIParseGroup. With a group it fills single and leaves recs and n alone,
// so the caller presets them; without one recs becomes a heap array that the caller frees.
int LgIReadGroupTexts(const ZOR_UC *group, ZOR_UC *single, ZOR_UC **recs, int *n, int *value_len) {
  int rc;
  if (group != nullptr) {
    rc = LgIGetSingleTextAdm(group, single, 1, value_len);
    // 1 is no error code, so callers can tell "no such group" from a failed read.
    if (rc == LGENOENT) return 1;
  } else {
    rc = LgIGetAllTextAdm(recs, n, 1, value_len);
  }
  return rc;
}

int LgIClListLb(LG_LIST_ENTRY **list, int *count, const ZOR_UC *group) {
  // Does for the group cache what ClList does for the plain lists, with the same record handling,
  // but traces a failed read and reports it in its own way.
  const ZOR_UC *fn = cU("LgIClListLb");
  *count = 0;
  ZOR_UC single[LG_ENTRY_LEN];
  ZOR_UC *recs = single;
  int n = 1, vl = kTextLen;
  int rc = LgIReadGroupTexts(group, single, &recs, &n, &vl);
  if (rc == 1) return 0;
  if (rc != 0) {
    ZOR_UC name[16];
    LG_TRC_ERR(cU("%s: LgIGetSingleTextAdm (rc=%s)"), fn, LgErrorText(rc, name));
    // The group cache reports a failed read as the message-server layer's;
    // the exchange kept the message server's own code for -101 and -4.
    if (rc != LGEMSLAYER && rc != LGETIMEOUT) LgISetMsRc(rc);
    return LGEMSLAYER;
  }
  auto *out =
      static_cast<LG_LIST_ENTRY *>(LgIRingTake(&lg_cllist_lb_array, n, sizeof(LG_LIST_ENTRY), fn));
  int kept = 0;
  rc = 0;
  if (out == nullptr) rc = LGENOMEM;
  for (int i = 0; rc == 0 && i < n; ++i) {
    // Passes entry and no cl, so the load-balance numbers are kept too.
    const int p =
        LgIParseGroup(recs + static_cast<size_t>(i) * LG_ENTRY_LEN, vl, &out[kept], nullptr);
    if (p < 0) rc = p;
    if (p == 1) ++kept;
  }
  if (recs != single) free(recs);
  if (rc != 0) return rc;
  *list = out;
  *count = kept;
  return 0;
}

/* ------------------------------------------------------ public functions */

namespace {

// A public storage call: checks done, under lg_mtx, attached for the
// call and detached after it.
template <class F>
int Public(const ZOR_UC *fn, const ZOR_UC *mshost, const ZOR_UC *msserv, F &&work) {
  return LgILocked(fn, [&] {
    // A failed attach returns at once: there is nothing to detach. After it the detach follows
    // whatever work returns.
    int rc = LgIAttach(mshost, msserv);
    if (rc != 0) return rc;
    rc = work();
    LgIDetach(mshost, 0);
    return rc;
  });
}

// The callers check their arguments before Public, so a refused one costs neither the lock nor a
// connection.
int Invalid(const ZOR_UC *arg, const ZOR_UC *fn, int line) {
  LgIErr(LGEINVAL, arg, fn, line);
  return LGEINVAL;
}

// An empty key would be padded to 20 blanks and sent as a name.
bool NoKey(const ZOR_UC *key) { return key == nullptr || key[0] == 0; }

// A write or delete: the first answer record decides.
struct Change {
  // Kept apart from errnum, where 0 already means success: no answer must not pass for a good one.
  int seen;
  int errnum;
};
void TakeChange(const AD_REC *rec, void *arg) {
  auto *c = static_cast<Change *>(arg);
  if (c->seen) return;
  c->seen = 1;
  c->errnum = rec->errnum;
}

// Sends one write or delete and translates the answer. The key serves only the trace, as the
// record already holds the name.
int RunChange(AD_REC *rec, const ZOR_UC *key, const ZOR_UC *fn) {
  Change c{0, 0};
  const void *answer = nullptr;
  int alen = 0;
  int rc = SendBlock(rec, 1, 0, &answer, &alen);
  if (rc != 0) {
    // The exchange has stored the message server's code for these two; any other code is stored
    // here, so that LGEMSLAYER has a cause behind it.
    if (rc != LGEMSLAYER && rc != LGETIMEOUT) LgISetMsRc(rc);
    return LGEMSLAYER;
  }
  // An answer that cannot be read (or holds no record) tells nothing of
  // the entry: no such entry, as for one the message server did not find.
  if (LgIWalkAnswer(answer, alen, TakeChange, TakeChange, &c) != 0 || !c.seen) return LGENOENT;
  // TakeChange stands for both callbacks, so refusals are seen too and can be told apart: not
  // found, access denied, and the rest as LGEINTERN.
  if (c.errnum == 0) return 0;
  ZOR_UC name[32];
  LG_TRC(1, cU("%s: AdReadRec for key = %s (errno=%s)\n"), fn, key, AdtlErrorText(c.errnum, name));
  if (c.errnum == AD_RZL_STRG_NOT_FOUND) return LGENOENT;
  if (c.errnum == AD_RZL_ACCESS_DENIED) return LGEACCESSDENIED;
  return LGEINTERN;
}

// Deletes by name: mode 1 an integer, 2 a short text.
int LgIDelAdm(const ZOR_UC *key, int mode) {
  const ZOR_UC *fn = cU("LgIDelAdm");
  if (NoKey(key)) {
    LG_TRC_ERR(cU("%s: missing key (%d)"), fn, mode);
    return LGEINTERN;
  }
  if (mode != 1 && mode != 2) {
    LG_TRC_ERR(cU("%s: wrong mode (%d)"), fn, mode);
    return LGEINTERN;
  }
  // One place more than the other requests use, for the terminator set below.
  ZOR_UC name[kNameLen + 1];
  PadName(name, key);
  name[kNameLen] = 0;
  AD_REC rec;
  NewRec(&rec);
  const int brc =
      mode == 1 ? AdtlStrgBldRqDelIntg(Rq(&rec), name) : AdtlStrgBldRqDelText(Rq(&rec), name);
  // A request that cannot be built is reported like one that could not be sent.
  if (brc != AD_STRG_OK) return LGEMSLAYER;
  return RunChange(&rec, key, fn);
}

}  // namespace

// size is the room in text. Errors are recorded under the name LgGetShortText, as for the call
// without a size.
int LgGetShortTextSec(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key, ZOR_UC *text,
                      int size) {
  const ZOR_UC *fn = cU("LgGetShortText");
  if (text == nullptr) return Invalid(cU("text = NULL"), fn, __LINE__);
  if (NoKey(key)) return Invalid(cU("key = NULL or key[0] = 0"), fn, __LINE__);
  return Public(fn, mshost, msserv, [&] { return LgIGetShortText(key, text, size); });
}

// text needs room for 40 characters, the size handed on here.
int LgGetShortText(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key, ZOR_UC *text) {
  return LgGetShortTextSec(mshost, msserv, key, text, kTextLen);
}

int LgGetShortText2(const ZOR_UC *mshost, const ZOR_UC *msserv, ZOR_UC *record) {
  const ZOR_UC *fn = cU("LgGetShortText2");
  if (record == nullptr) return Invalid(cU("text = NULL"), fn, __LINE__);
  ZOR_UC key[kNameLen + 1];
  // The record begins with the key, padded and without a terminator, so a terminated copy is made
  // for the checks and the read.
  LgICpyN(key, kNameLen + 1, record, kNameLen);
  if (NoKey(key)) return Invalid(cU("key = NULL or key[0] = 0"), fn, __LINE__);
  return Public(fn, mshost, msserv, [&] {
    // Read into a buffer of its own: the record keeps its old value on an error, and its key part
    // is never written.
    ZOR_UC entry[LG_ENTRY_LEN] = {};
    const int rc = LgIGetSingleTextAdm(key, entry, 0, nullptr);
    if (rc == 0) memcpy(record + kNameLen, entry + kNameLen, kTextLen * sizeof(ZOR_UC));
    return rc;
  });
}

int LgGetInteger(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key, int *values) {
  const ZOR_UC *fn = cU("LgGetInteger");
  if (values == nullptr) return Invalid(cU("intg = NULL"), fn, __LINE__);
  if (NoKey(key)) return Invalid(cU("key = NULL or key[0] = 0"), fn, __LINE__);
  return Public(fn, mshost, msserv, [&] { return LgIGetInteger(key, values); });
}

// The integer form of LgGetShortText2: the key comes in the first 20 characters, and ten integers
// are stored right behind it.
int LgGetInteger2(const ZOR_UC *mshost, const ZOR_UC *msserv, void *record) {
  const ZOR_UC *fn = cU("LgGetInteger2");
  if (record == nullptr) return Invalid(cU("intg = NULL"), fn, __LINE__);
  auto *rec = static_cast<ZOR_UC *>(record);
  ZOR_UC key[kNameLen + 1];
  LgICpyN(key, kNameLen + 1, rec, kNameLen);
  if (NoKey(key)) return Invalid(cU("key = NULL or key[0] = 0"), fn, __LINE__);
  return Public(fn, mshost, msserv, [&] {
    int v[10];
    const int rc = LgIGetInteger(key, v);
    // Copied as bytes, because the values follow the name without regard to alignment.
    if (rc == 0) memcpy(rec + kNameLen, v, sizeof v);
    return rc;
  });
}

int LgSetShortText(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key,
                   const ZOR_UC *text) {
  const ZOR_UC *fn = cU("LgSetShortText");
  if (text == nullptr) return Invalid(cU("text = NULL"), fn, __LINE__);
  if (NoKey(key)) return Invalid(cU("key = NULL or key[0] = 0"), fn, __LINE__);
  return Public(fn, mshost, msserv, [&] {
    ZOR_UC name[kNameLen], value[kTextLen];
    PadName(name, key);
    int i = 0;
    // The value is sent in its full 40 characters, blank padded and without a terminator; a longer
    // text is cut.
    for (; i < kTextLen && text[i] != 0; ++i) value[i] = text[i];
    for (; i < kTextLen; ++i) value[i] = ' ';
    AD_REC rec;
    NewRec(&rec);
    // Through LgIMsLayer, so that the caller sees an error of that layer with LGEINTERN as its
    // cause.
    if (AdtlStrgBldRqWriteText(Rq(&rec), name, value) != AD_STRG_OK) return LgIMsLayer(LGEINTERN);
    return RunChange(&rec, key, fn);
  });
}

// values is read only, and the name is padded as for texts. The answer is judged by RunChange, so
// a refused write gives LGEACCESSDENIED.
int LgSetInteger(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key, const int *values) {
  const ZOR_UC *fn = cU("LgSetInteger");
  if (values == nullptr) return Invalid(cU("intg = NULL"), fn, __LINE__);
  if (NoKey(key)) return Invalid(cU("key = NULL or key[0] = 0"), fn, __LINE__);
  return Public(fn, mshost, msserv, [&] {
    ZOR_UC name[kNameLen];
    PadName(name, key);
    AD_REC rec;
    NewRec(&rec);
    if (AdtlStrgBldRqWriteIntg(Rq(&rec), name, values) != AD_STRG_OK) return LgIMsLayer(LGEINTERN);
    return RunChange(&rec, key, fn);
  });
}

int LgDelShortText(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key) {
  const ZOR_UC *fn = cU("LgDelShortText");
  if (NoKey(key)) return Invalid(cU("key = NULL or key[0] = 0"), fn, __LINE__);
  // Mode 2 deletes the short text. An integer under the same name is a separate entry and needs
  // LgDelInteger.
  return Public(fn, mshost, msserv, [&] { return LgIDelAdm(key, 2); });
}

int LgDelInteger(const ZOR_UC *mshost, const ZOR_UC *msserv, const ZOR_UC *key) {
  const ZOR_UC *fn = cU("LgDelInteger");
  if (NoKey(key)) return Invalid(cU("key = NULL or key[0] = 0"), fn, __LINE__);
  return Public(fn, mshost, msserv, [&] { return LgIDelAdm(key, 1); });
}

int LgGetAllShortText(const ZOR_UC *mshost, const ZOR_UC *msserv, int *count, void **array) {
  const ZOR_UC *fn = cU("LgGetAllShortText");
  if (array == nullptr) return Invalid(cU("pText = NULL"), fn, __LINE__);
  if (count == nullptr) return Invalid(cU("no = NULL"), fn, __LINE__);
  *count = 0;
  *array = nullptr;
  return Public(fn, mshost, msserv, [&] {
    // Passed on only on success, so after an error array is still null and there is nothing to
    // free.
    ZOR_UC *arr = nullptr;
    const int rc = LgIGetAllTextAdm(&arr, count, 0, nullptr);
    if (rc == 0) *array = arr;
    return rc;
  });
}

int LgGetAllInteger(const ZOR_UC *mshost, const ZOR_UC *msserv, int *count, void **array) {
  const ZOR_UC *fn = cU("LgGetAllInteger");
  if (array == nullptr) return Invalid(cU("pIntg = NULL"), fn, __LINE__);
  if (count == nullptr) return Invalid(cU("no = NULL"), fn, __LINE__);
  *count = 0;
  *array = nullptr;
  return Public(fn, mshost, msserv, [&] {
    ReadAll r{};
    // Kind 1 fills only the first array, in which each entry is a name followed by its ten
    // integers.
    r.kind = 1;
    const int rc = RunReadAll(&r);
    if (rc != 0) return rc;
    *array = r.arr[0];
    *count = r.count[0];
    return 0;
  });
}

int LgGetAllAdm(const ZOR_UC *mshost, const ZOR_UC *msserv, int *int_count, void **ints,
                int *text_count, void **texts, int *ltext_count, void **ltexts) {
  const ZOR_UC *fn = cU("LgGetAllAdm");
  if (ints == nullptr) return Invalid(cU("pIntg = NULL"), fn, __LINE__);
  if (int_count == nullptr) return Invalid(cU("intg_no = NULL"), fn, __LINE__);
  if (texts == nullptr) return Invalid(cU("pText = NULL"), fn, __LINE__);
  if (text_count == nullptr) return Invalid(cU("text_no = NULL"), fn, __LINE__);
  if (ltexts == nullptr) return Invalid(cU("pLtext = NULL"), fn, __LINE__);
  if (ltext_count == nullptr) return Invalid(cU("ltext_no = NULL"), fn, __LINE__);
  *int_count = *text_count = *ltext_count = 0;
  *ints = *texts = *ltexts = nullptr;
  // All six outputs were cleared before, so after an error the caller finds null pointers and zero
  // counts.
  return Public(fn, mshost, msserv, [&] {
    return LgIGetAllAdm(int_count, ints, text_count, texts, ltext_count, ltexts);
  });
}

int LgDumpAdm(const ZOR_UC *mshost, const ZOR_UC *msserv) {
  const ZOR_UC *fn = cU("LgDumpAdm");
  return LgILocked(fn, [&] {
    int rc = LgIAttach(mshost, msserv);
    if (rc != 0) return rc;
    AD_REC rec;
    NewRec(&rec);
    if (AdtlStrgBldRqDump(Rq(&rec)) != AD_STRG_OK) return LGEINTERN;
    int denied = 0;
    // The good storage records need no handling, hence the null callback. The other one notes an
    // error number; a record of another opcode without an error is no refusal.
    rc = LgIExchange(
        &rec, 1, 1, nullptr,
        [](const AD_REC *r, void *arg) {
          if (r->errnum != 0) *static_cast<int *>(arg) = 1;
        },
        &denied);
    if (rc != 0) return rc;
    // Any error number in the answer is reported as a denied access.
    if (denied) {
      LgIErr(LGEACCESSDENIED, cU(""), fn, __LINE__);
      return LGEACCESSDENIED;
    }
    return 0;
  });
}
