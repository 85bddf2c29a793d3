// The table loader (see rscpli.h).
#include "krn/rscp/cache/rscpli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/cache/rscpdl.h"
#include "krn/rscp/repository/rscpf5.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpml.h"

namespace {

// Builds the conversion tables of one code page from segments held in memory: input loads fill a
// T1 tree, output loads a T2. rscplc__load_codepage first sees that the plain variant exists, then
// derives the requested one by duplicating a loaded variant and adding the entries its selector
// lets through. Each pass runs through rscplus5__load_unicode_seg_F5, which recurses into build
// lists, hands rules to ApplyRuleF5 and enters mapping rows one by one. An anchor in the row is
// set only after its pass succeeded, so a zero anchor means "not loaded"; failed passes are popped
// from the table store.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpml.cpp#1 $ ZOR");
// rscplcr__load_cp_recursive starts with 10 and hands on 9, and each build list hands on one less.
// Segments can therefore nest nine deep (9 down to 1); the next one arrives with 0 and fails. This
// also ends a build list that includes itself.
constexpr int kMaxDepth = 10;
constexpr int kMaxBuildRows = 100;

int Error(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
          const ZOR_UC *p2 = nullptr) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, line, text, key, p1, -1, p2,
                      p2 != nullptr ? -1 : 0);
}

// One read of a table by the loader: counted in the block and in the
// thread's own counters, not in the process's (nothing in the library
// calls the counter that keeps those). The thread memory, for its flags.
rscpThrMem_t *CountRead(int table) {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  // Without a cache block only the block's counter is skipped; the thread's counters still run.
  if (rscpCCC_t *ccc = rscpmwGet()) ++ccc->table_reads[table];
  ++mem->tabReadsTotal[table];
  ++mem->tabReadsSinceLast[table];
  return mem;
}

int CacheTooSmall(int line) {
  rscpCCC_t *ccc = rscpmwGet();
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("cachesize&%ld&?&"),
               ccc != nullptr ? static_cast<long>(ccc->length) : 0L);
  return Error(RSCPETOOLONG, line, cU("ZORPARAM(rsts/ccc/cachesize) too small"), cU("F1A"), param);
}

bool HookTrace() { return rscpHook_rstrswbptr()[1] != 0; }

void TraceReturn(const ZOR_UC *function, int rc) {
  if (!HookTrace()) return;
  ZOR_UC work[128];
  rscpHook_rstrwcf__(function, rscpLen(function), nullptr, 0, work);
  rscpHook_rstrwrf__(rc, nullptr, 0, work);
}

// Three bytes, lowest first: 41 F6 01 gives 0x01F641. The head of a rule segment is read the same
// way.
uint32_t Cp24(const unsigned char *r) {
  return r[0] | (static_cast<uint32_t>(r[1]) << 8) | (static_cast<uint32_t>(r[2]) << 16);
}

// Bits 4 and 8 of the selector limit the code points: 5 and 6 take values up to 0x10FFFF, 9 only
// those above it. Selector 2 has neither bit and takes both ranges. Values above 0x10FFFF are
// outside Unicode but fit the 24-bit field of a mapping row.
bool Passes(int selector, uint32_t cp) {
  switch (selector & 0xC) {
    case 4: return cp <= 0x10FFFF;
    case 8: return cp > 0x10FFFF;
    default: return true;
  }
}

// Whether a segment reached with this row use is outside the selector.
bool Excluded(int rowUse, int selector) {
  // The two low selector bits pick the row use: 5 and 9 leave out segments of use 2, 6 and 2 leave
  // out those of use 1. Use 0, which the root segment gets, is never left out.
  return (rowUse == 1 && (selector & 3) == 2) || (rowUse == 2 && (selector & 3) == 1);
}

// The inverse of rscplVariantOfKind: slot 2 gives 9 for input and 25 for output. The order of kIn
// has to follow the RSCP_VAR_ values.
int KindOfSlot(bool input, int slot) {
  static const int kIn[4] = {5, 6, 9, 10};
  return kIn[slot] + (input ? 0 : 16);
}

// The mapping rows of one segment into the variant's tables.
int LoadMapping(int kind, rscpLookupRow_t *row, const F5MappingSeg *seg, uint32_t *t1, uint16_t *t2,
                int selector, int outMode, int inMode, int copy) {
  const bool input = kind <= 10;
  const int slot = rscplVariantOfKind(kind);
  // These are references into the row, so the counts change while rows are entered. A derived
  // variant starts from its source's counts, and DropVariant zeroes them after a failure.
  uint32_t &chars = input ? row->in[slot].chars : row->out[slot].chars;
  uint8_t &maxln = input ? row->in[slot].maxln : row->out[slot].maxln;
  // Read once when the segment starts, so only designations already noted in the row count. The
  // sequence of the build list therefore decides whether this segment's codes go into group 0 or
  // are entered without a group (-1).
  const int group = (row->iso2022 & RSCP_ROW_ISO2022_MASK) != 0 ? 0 : -1;
  for (int a = F5_SPT1; a <= F5_SPTL; ++a) {
    const ZOR_UC *table = a == F5_SPTL ? cU("TCPSPTL") : cU("TCPSPTS");
    const unsigned char *r = seg->rows[a];
    for (uint32_t i = 0; i < seg->count[a]; ++i, r += F5_ROW_SIZE[a]) {
      CountRead(a == F5_SPTL ? tid_TCPSPTL : tid_TCPSPTS);
      const uint32_t cp = Cp24(r);
      int len;
      const uint8_t *bytes;
      switch (a) {
        case F5_SPT1:
          len = 1;
          bytes = r + 3;
          break;
        case F5_SPT2:
          len = 2;
          bytes = r + 3;
          break;
        case F5_SPTS:
          len = r[3];
          bytes = r + 4;
          break;
        default:
          len = r[3];
          // Rows of this table hold a pointer to their bytes instead of the bytes. It is copied
          // out with memcpy because a row inside the byte array need not be aligned for a pointer.
          memcpy(&bytes, r + 8, sizeof bytes);
          break;
      }
      if (len < 1 || bytes == nullptr) continue;
      if (cp == 0x20 && a != F5_SPTL && len <= 4) {
        // Readers take the blank without the cache's lock, also while
        // another variant of the row loads and passes this row again: the
        // row is written only when its blank changes, and never through
        // zeros.
        uint8_t blank[sizeof row->balg] = {};
        memcpy(blank, bytes, static_cast<size_t>(len));
        if (memcmp(row->balg, blank, sizeof blank) != 0) memcpy(row->balg, blank, sizeof blank);
        if (row->space_len != len) row->space_len = len;
      }
      // Tested only after the blank was handled: a pass with selector 9 rejects 0x20 here but has
      // still checked the row's blank.
      if (!Passes(selector, cp)) continue;
      int rc;
      if (input) {
        rc = rscpei6__enter_in_126code(t1, table, cp, copy, len, bytes, inMode, group);
        // Neither result stops an input load. The row is passed over and leaves the character
        // count and the maximum length as they were.
        if (rc == RSCPENOOBJ || rc == RSCPEUNIQ) continue;
      } else {
        rc = a == F5_SPTL ? rscpeo6__enter_out_126code(t2, table, cp, len, bytes, outMode, copy)
                          : rscpeo4__enter_out_4code(t2, table, cp, len, bytes[0],
                                                     len > 1 ? bytes[1] : 0, len > 2 ? bytes[2] : 0,
                                                     len > 3 ? bytes[3] : 0, outMode, copy);
        // Output treats the two codes differently: RSCPENOOBJ skips the row uncounted, while
        // RSCPEUNIQ becomes success and the row still counts in chars and maxln.
        if (rc == RSCPENOOBJ) continue;
        if (rc == RSCPEUNIQ) rc = 0;
      }
      if (rc != 0) {
        rscppt__pop_tabs(row, table);
        return rc;
      }
      ++chars;
      if (maxln < len) maxln = static_cast<uint8_t>(len);
    }
  }
  return 0;
}

// Resets a failed variant and undoes its tables.
void DropVariant(rscpLookupRow_t *row, bool input, int slot) {
  // The anchor is cleared before the tables are popped, so the row does not point at tables
  // already undone. The t1s and t3s counts are not touched here; DuplicateAndAdd sets them
  // afterwards on both paths.
  if (input) {
    row->in[slot].in_anchor = 0;
    row->in[slot].chars = 0;
    row->in[slot].maxln = 0;
  } else {
    row->out[slot].out_anchor = 0;
    row->out[slot].chars = 0;
    row->out[slot].maxln = 0;
  }
  rscppt__pop_tabs(row, cU("variant"));
}

// Makes variant dst from variant src: duplicates the root table, then loads the code page again
// into the duplicate with a selector that admits only the additional entries. src must already be
// loaded; rscplc__load_codepage sees to that by its order of calls.
int DuplicateAndAdd(rscpLookupRow_t *row, bool input, int src, int dst, int selector) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || row == nullptr || src < 0 || src > 3 || dst < 0 || dst > 3)
    return RSCPECALL;
  const uint16_t t1Start = ccc->noof_t1, t3Start = ccc->noof_t3;
  // An upper bound for the number of tables that fit below the T2 area, capped at 0xFFFF. It is
  // computed once because the load in between can move first_t2, and the start and finish calls
  // get the same value.
  const long n = std::min<long>(ccc->first_t2 / (input ? RSCP_T1_SIZE : RSCP_T3_SIZE), 0xFFFF);
  rscpsct1__start_copying_of_t1_tables(n);
  int rc;
  if (input) {
    const uint16_t copy = rscpd1__duplicate_t1(row->in[src].in_anchor);
    if (copy == 0 || row->in[src].in_anchor == 0) {
      rc = CacheTooSmall(__LINE__);
      DropVariant(row, true, dst);
    } else {
      rscpct1__copied_t1_table(copy);
      // The duplicate already holds the source's entries, so counting goes on from the source's
      // figures and the pass below adds only what it enters itself.
      row->in[dst].chars = row->in[src].chars;
      row->in[dst].maxln = row->in[src].maxln;
      // The last argument turns on copy-on-write, since src stays in use and must not see the
      // entries added for dst. The plain passes in rscplc__load_codepage give 0, as a new tree
      // shares nothing.
      rc = rscplcr__load_cp_recursive(KindOfSlot(true, dst), row, rscpT1(copy),
                                      rscpT2(row->out[RSCP_VAR_PLAIN].out_anchor), selector, 0, 0,
                                      0, kMaxDepth, 1);
      if (rc == 0) {
        // The state is saved before the anchor is set, so a later failed pass, such as S after s,
        // pops its own tables and not the ones this anchor refers to.
        rscpsst__save_state_of_tabs();
        row->in[dst].in_anchor = copy;
      } else {
        DropVariant(row, true, dst);
      }
    }
    row->in[dst].t1s = static_cast<uint16_t>(ccc->noof_t1 - t1Start);
  } else {
    const uint32_t copy =
        row->out[src].out_anchor != 0 ? rscpd2__duplicate_t2(row->out[src].out_anchor) : 0;
    if (copy == 0) {
      rc = CacheTooSmall(__LINE__);
      DropVariant(row, false, dst);
    } else {
      row->out[dst].chars = row->out[src].chars;
      row->out[dst].maxln = row->out[src].maxln;
      rc = rscplcr__load_cp_recursive(KindOfSlot(false, dst), row,
                                      rscpT1(row->in[RSCP_VAR_PLAIN].in_anchor), rscpT2(copy),
                                      selector, 0, 0, 0, kMaxDepth, 1);
      if (rc == 0) {
        rscpsst__save_state_of_tabs();
        row->out[dst].out_anchor = copy;
      } else {
        DropVariant(row, false, dst);
      }
    }
    row->out[dst].t3s = static_cast<uint16_t>(ccc->noof_t3 - t3Start);
  }
  rscpfct1__finish_copying_of_t1_tables(n);
  return rc;
}

int DepthExceeded(const rscpLookupRow_t *row, int line) {
  ZOR_UC p[64];
  snprintf_sUc(p, 64, cU("%.4s&%d&"), row->codepage, kMaxDepth);
  ZOR_UC text[80];
  snprintf_sUc(text, 80, cU("maximum recursion depth (%d) for codepage inclusions exceeded"),
               kMaxDepth);
  return Error(RSCPEINTERN, line, text, cU("CPE"), p);
}

// The build list's rows up to the first that begins with a blank or NUL.
int LoadBuild(int kind, rscpLookupRow_t *row, const F5SegRow *seg, uint32_t *t1, uint16_t *t2,
              int selector, int depth, int copy) {
  const unsigned char *rows = static_cast<const unsigned char *>(seg->data);
  unsigned char sorted[(kMaxBuildRows + 1) * F5_BUILD_ROW];
  int n = 0;
  for (; rows[n * F5_BUILD_ROW] != ' ' && rows[n * F5_BUILD_ROW] != 0; ++n) {
    CountRead(tid_TCPSBUILD);
    // The 101st row is refused before it is copied. A list of exactly 100 rows passes when a blank
    // or NUL follows it.
    if (n == kMaxBuildRows) {
      ZOR_UC id[6] = {};
      for (int i = 0; i < 5; ++i) id[i] = static_cast<unsigned char>(seg->id[i]);
      return Error(RSCPEINTERN, __LINE__, cU("Too many rows in TCPSBUILD"), cU("CPN"), id);
    }
    memcpy(sorted + n * F5_BUILD_ROW, rows + n * F5_BUILD_ROW, F5_BUILD_ROW);
  }
  // A stable sort keeps rows of equal numbers in stored order.
  struct Row {
    // A struct of bytes has no alignment needs, so the buffer can be viewed as rows, and the sort
    // moves whole rows instead of single bytes.
    unsigned char b[F5_BUILD_ROW];
  };
  Row *first = reinterpret_cast<Row *>(sorted);
  std::stable_sort(first, first + n,
                   [](const Row &a, const Row &b) { return F5_TCPSBUILD_by_seq(a.b, b.b) < 0; });
  for (int i = 0; i < n; ++i) {
    const unsigned char *r = first[i].b;
    // The class has three bits: the top bit of byte 5 and the two low bits of byte 6. With 0x83
    // and 0x05 the sequence is 3 and the class 1 + 2 = 3, hence row use 2; bit 2 of byte 6 sets
    // outMode to 1 and bit 3 leaves inMode at 0.
    const int cls = (r[5] >> 7) | ((r[6] & 3) << 1);
    const int rowUse = cls >= 2 && cls <= 4 ? 2 : 1;
    ZOR_UC id[5];
    for (int k = 0; k < 5; ++k) id[k] = r[k];
    const int rc = rscplus5__load_unicode_seg_F5(kind, row, id, t1, t2, selector, rowUse,
                                                 (r[6] >> 2) & 1, (r[6] >> 3) & 1, depth - 1, copy);
    // The first failing segment ends the whole list, and the entries of the segments before it are
    // undone as well.
    if (rc != 0) {
      rscppt__pop_tabs(row, cU("TCPSBUILD"));
      return rc;
    }
  }
  return 0;
}

}  // namespace

// Input kinds are at most 10 and output kinds are the same numbers plus 16, which is why "kind <=
// 10" serves as the input test elsewhere. An unknown kind gives -1, and callers must check that
// before using it as an index.
int rscplVariantOfKind(int kind) {
  switch (kind) {
    case 5:
    case 21: return RSCP_VAR_PLAIN;
    case 6:
    case 22: return RSCP_VAR_C;
    case 9:
    case 25: return RSCP_VAR_s;
    case 10:
    case 26: return RSCP_VAR_S;
    default: return -1;
  }
}

int rscpli__load_init(int) {
  TraceReturn(cU("rscpli__load_init"), 0);
  return 0;
}
int rscplf__load_finish(int) { return 0; }
int rscplp__load_possible() { return 0; }

// Only the low seven bits are the sequence number; the top bit belongs to the class. So 0x83 sorts
// before 0x04, as 3 is less than 4.
int F5_TCPSBUILD_by_seq(const void *a, const void *b) {
  return (static_cast<const unsigned char *>(a)[5] & 0x7F) -
         (static_cast<const unsigned char *>(b)[5] & 0x7F);
}

int duplicate_and_add_in(rscpLookupRow_t *row, int src, int dst, int selector) {
  return DuplicateAndAdd(row, true, src, dst, selector);
}
int duplicate_and_add_out(rscpLookupRow_t *row, int src, int dst, int selector) {
  return DuplicateAndAdd(row, false, src, dst, selector);
}

// Builds the file name from the profile pattern and tries to open the file, but enters nothing and
// always ends in an error. The parameters of that error tell the cases apart: errno when the open
// failed, 0 when the file exists.
int rscplucf__load_unicode_cp_file(int, rscpLookupRow_t *row) {
  rscpgtm__get_thread_mem()->loading = 1;
  const ZOR_UC *pattern = rscpHook_zorgparam(cU("rscp/file/codepage"));
  if (pattern == nullptr || pattern[0] == 0) pattern = cU("S++++.CPA");
  char name[256];
  int plus = 0, n = 0;
  for (; pattern[n] != 0 && n < 255; ++n) {
    ZOR_UC c = pattern[n];
    // The first four plus signs take the code page's characters in turn, so "S++++.CPA" with code
    // page 4110 gives "S4110.CPA". A fifth plus sign stays as it is.
    if (c == cU('+') && plus < 4) {
      c = row->codepage[plus++];
      // The code page becomes part of a file name: only digits and letters.
      if (!((c >= cU('0') && c <= cU('9')) || (c >= cU('A') && c <= cU('Z')) ||
            (c >= cU('a') && c <= cU('z'))))
        c = cU('_');
    }
    name[n] = static_cast<unsigned>(c) < 0x80 ? static_cast<char>(c) : '_';
  }
  name[n] = 0;
  // A pattern with fewer than four plus signs would give several code pages the same file name, so
  // it is refused before anything is opened.
  if (plus < 4)
    return Error(RSCPEINTERN, __LINE__, cU("profile \"rscp/file/codepage\" miss \"++++\""),
                 cU("CPF"), pattern);
  int err = 0;
  FILE *f = fopen(name, "r");
  if (f != nullptr) {
    // The file's contents are no format this library reads: it loaded nothing.
    fclose(f);
  } else {
    err = errno;
    rscpeff__err_from_filesystem(err, nullptr, 0);
  }
  ZOR_UC p[64];
  snprintf_sUc(p, 64, cU("%.4s&%ld&"), row->codepage, static_cast<long>(err));
  return Error(RSCPEIO, __LINE__, cU("Cannot read flat file with database table"), cU("CPA"), p);
}

// Looks up one segment and dispatches on its kind. rowUse, outMode and inMode apply to rule and
// mapping segments only: a nested build list ignores them and takes these values from its own
// rows.
int rscplus5__load_unicode_seg_F5(int kind, rscpLookupRow_t *row, const ZOR_UC segid[5],
                                  uint32_t *t1, uint16_t *t2, int selector, int rowUse, int outMode,
                                  int inMode, int depth, int copy) {
  if (depth < 1) return DepthExceeded(row, __LINE__);
  char key[5];
  for (int i = 0; i < 5; ++i) key[i] = static_cast<char>(segid[i] & 0x7F);
  const F5SegRow *seg = rscpf5gsr_get_f5_segment_raw(key);
  if (seg == nullptr) {
    ZOR_UC text[64], p[64];
    snprintf_sUc(text, 64, cU("in segment \"%.5s\"not in F5 memory"), segid);
    snprintf_sUc(p, 64, cU("%.5s&%04ld/%02ld/%02ld&"), segid, rscpf5_version / 10000,
                 rscpf5_version / 100 % 100, rscpf5_version % 100);
    return Error(RSCPENOCONV, __LINE__, text, cU("CPD"), p);
  }
  CountRead(tid_TCPSEG)->loading = 1;
  switch (seg->kind) {
    case F5_KIND_BUILD: return LoadBuild(kind, row, seg, t1, t2, selector, depth, copy);
    case F5_KIND_RULE: {
      // An excluded segment is a success that enters nothing; returning an error would make
      // LoadBuild undo the whole list.
      if (Excluded(rowUse, selector)) return 0;
      CountRead(tid_TCPSRULE);
      const unsigned char *r = static_cast<const unsigned char *>(seg->data);
      // The head packs three numbers: bits 0 to 6 the rule, 7 to 11 the first length, 12 to 16 the
      // second. Bytes 0A 55 00 give 0x550A, that is rule 10 with lengths 10 and 5. Five bits can
      // say 31, so the lengths are cut to the 20 characters each text has.
      const uint32_t head = Cp24(r);
      const int rule = static_cast<int>(head & 0x7F);
      const int l1 = std::min<int>((head >> 7) & 0x1F, 20);
      const int l2 = std::min<int>((head >> 12) & 0x1F, 20);
      ZOR_UC a1[20], a2[20];
      for (int i = 0; i < 20; ++i) {
        a1[i] = r[3 + i];
        a2[i] = r[23 + i];
      }
      return ApplyRuleF5(rule, kind, row, segid, t1, t2, selector, outMode, inMode, depth, copy, a1,
                         l1, a2, l2);
    }
    case F5_KIND_MAPPING:
      if (Excluded(rowUse, selector)) return 0;
      return LoadMapping(kind, row, rscpf5m__mapping(seg), t1, t2, selector, outMode, inMode, copy);
    default: {
      ZOR_UC id[6] = {segid[0], segid[1], segid[2], segid[3], segid[4], 0};
      return Error(RSCPEINTERN, __LINE__, cU("Illegal TCPSEG-KIND in F5"), cU("CPN"), id);
    }
  }
}

// Entry point of a pass: checks the row's source and its root segment, then starts the descent
// with one level less.
int rscplcr__load_cp_recursive(int kind, rscpLookupRow_t *row, uint32_t *t1, uint16_t *t2,
                               int selector, int rowUse, int outMode, int inMode, int depth,
                               int copy) {
  if (depth <= 1) return DepthExceeded(row, __LINE__);
  switch (row->source) {
    case cU(' '):
    case cU('2'): break;
    case cU('0'):
    case cU('1'):
    case cU('3'):
    case cU('4'):
      // The error is reported but its code is dropped: these sources go on to load from the
      // built-in segments like ' ' and '2'. Only an unknown source ends the load.
      Error(RSCPEINTERN, __LINE__, cU("cp shall be read from DB, but no DB interface compiled"),
            cU("CPF"), nullptr);
      break;
    default:
      return Error(RSCPEINTERN, __LINE__, cU("cp shall be read, but no source available"),
                   cU("CPF"), nullptr);
  }
  rscpgtm__get_thread_mem()->loading = 1;
  if (rscpBlank(row->build_segment, 5)) {
    ZOR_UC p[32];
    snprintf_sUc(p, 32, cU("%.4s"), row->codepage);
    return Error(RSCPEINTERN, __LINE__, cU("code page is empty"), cU("CPQ"), p, cU("&no segid&"));
  }
  const int rc = rscplus5__load_unicode_seg_F5(kind, row, row->build_segment, t1, t2, selector,
                                               rowUse, outMode, inMode, depth - 1, copy);
  // Only RSCPENOOBJ leads to the flat file. Other results, such as RSCPENOCONV for a segment that
  // was not found, go back to the caller unchanged.
  if (rc == RSCPENOOBJ) return rscplucf__load_unicode_cp_file(kind, row);
  return rc;
}

// Loads the variant that kind names, together with the variants it is built on; those already
// present are kept, so a repeated call does no second load. The result is 0 only when the
// requested variant has an anchor at the end.
int rscplc__load_codepage(int kind, rscpLookupRow_t *row) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr || row == nullptr) return RSCPECALL;
  const int slot = rscplVariantOfKind(kind);
  if (slot < 0) return RSCPEINVAL;
  const bool input = kind <= 10;
  // Marks the point a failed plain pass returns to; it has to come before the root table is
  // allocated, so that the root is undone too.
  rscpsst__save_state_of_tabs();
  const uint16_t t1Start = ccc->noof_t1, t3Start = ccc->noof_t3;
  int rc = 0;
  if (input && row->in[RSCP_VAR_PLAIN].in_anchor == 0) {
    uint32_t *t1;
    uint16_t index;
    if ((rc = rscpaT1__allocate_a_T1(&t1, &index)) != 0) return rc;
    // The designations are found again while the tree is built: a tree of
    // an earlier, failed load must not make this one skip its group 0.
    row->iso2022 = static_cast<uint16_t>(row->iso2022 & ~RSCP_ROW_ISO2022_MASK);
    row->in[RSCP_VAR_PLAIN].chars = 0;
    row->in[RSCP_VAR_PLAIN].maxln = 0;
    // Selector 5 takes use 1 segments and code points up to 0x10FFFF. The table of the other
    // direction is passed along, but mapping rows of an input load go only into t1.
    rc = rscplcr__load_cp_recursive(5, row, t1, rscpT2(row->out[RSCP_VAR_PLAIN].out_anchor), 5, 0,
                                    0, 0, kMaxDepth, 0);
    if (rc != 0) {
      TraceReturn(cU("rscplc__load_codepage"), rc);
      DropVariant(row, true, RSCP_VAR_PLAIN);
      return rc;
    }
    rscpsst__save_state_of_tabs();
    row->in[RSCP_VAR_PLAIN].in_anchor = index;
    row->in[RSCP_VAR_PLAIN].t1s = static_cast<uint16_t>(ccc->noof_t1 - t1Start);
    // Table counts of the derived variants start again with the new plain tree.
    for (int v = 1; v < 4; ++v) row->in[v].t1s = 0;
  } else if (!input && row->out[RSCP_VAR_PLAIN].out_anchor == 0) {
    uint16_t *t2;
    uint32_t offset;
    if ((rc = rscpaT2__allocate_a_T2(&t2, &offset)) != 0) return rc;
    row->out[RSCP_VAR_PLAIN].chars = 0;
    row->out[RSCP_VAR_PLAIN].maxln = 0;
    rc = rscplcr__load_cp_recursive(21, row, rscpT1(row->in[RSCP_VAR_PLAIN].in_anchor), t2, 5, 0, 0,
                                    0, kMaxDepth, 0);
    if (rc != 0) {
      TraceReturn(cU("rscplc__load_codepage"), rc);
      DropVariant(row, false, RSCP_VAR_PLAIN);
      return rc;
    }
    rscpsst__save_state_of_tabs();
    row->out[RSCP_VAR_PLAIN].out_anchor = offset;
    row->out[RSCP_VAR_PLAIN].t3s = static_cast<uint16_t>(ccc->noof_t3 - t3Start);
    for (int v = 1; v < 4; ++v) row->out[v].t3s = 0;
  }
  auto loaded = [&](int v) {
    return input ? row->in[v].in_anchor != 0 : row->out[v].out_anchor != 0;
  };
  auto add = [&](int src, int dst, int selector) {
    return input ? duplicate_and_add_in(row, src, dst, selector)
                 : duplicate_and_add_out(row, src, dst, selector);
  };
  switch (slot) {
    // The selectors add up: plain is 5, C adds use 2 segments (6), s adds code points above
    // 0x10FFFF (9), and S adds use 2 segments of both ranges (2) on top of s.
    case RSCP_VAR_C:
      if (!loaded(RSCP_VAR_C)) rc = add(RSCP_VAR_PLAIN, RSCP_VAR_C, 6);
      break;
    case RSCP_VAR_s:
    case RSCP_VAR_S:
      if (!loaded(RSCP_VAR_s)) rc = add(RSCP_VAR_PLAIN, RSCP_VAR_s, 9);
      // S is duplicated from s, so s has to be loaded first even if only S was asked for. After an
      // overflow no further duplicate is tried, and the check below reports the error.
      if (rc == 0 && slot == RSCP_VAR_S && ccc->overflow == 0 && !loaded(RSCP_VAR_S))
        rc = add(RSCP_VAR_s, RSCP_VAR_S, 2);
      break;
    default: break;
  }
  if (rc != 0) return rc;
  // T1 and T3 tables lie below the T2 area in the same block, so an end_t1 beyond first_t2 means
  // they have run into each other; equal values still fit.
  if (ccc->first_t2 < ccc->end_t1 || ccc->overflow != 0) {
    ZOR_UC param[64];
    snprintf_sUc(param, 64, cU("cachesize&%ld&?&"), static_cast<long>(ccc->length));
    rc = Error(RSCPETOOLONG, __LINE__, cU("T1+T3 overlap with T2 after loading code page"),
               cU("F1A"), param);
    rscppt__pop_tabs(row, cU("overlap"));
    return rc;
  }
  // A load that left the variant without tables has nothing to convert with.
  if (!loaded(slot)) {
    ZOR_UC p[32];
    snprintf_sUc(p, 32, cU("%.4s&%d&"), row->codepage, kind);
    return Error(RSCPENOCONV, __LINE__, cU("no tables loaded for code page"), cU("CPQ"), p);
  }
  return 0;
}
