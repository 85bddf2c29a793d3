// Lookup of conversion tables for a converter object and the choice of its
// method (see rscpc.h).
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "flat/rscpf1.h"
#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscpli.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/nocache/zorlcp.h"

// Written by every lookup, read by the engine: atomics, since lookups on
// other threads write them outside the semaphore's reach of a reader.
std::atomic<int32_t> h_mbc_copy{0};
extern std::atomic<int> h_expect_dbc;  // set by the cache start

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpc.cpp#1 $ ZOR withTHREAD_SAFE");

int Error(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
          int errmask = RSCP_EXPECT_ALL) {
  return rscpe__error(rc, cU('C'), errmask, kWhat + 4, 0, line, text, key, p1, -1, nullptr, 0);
}

// Stands for "no code page" in the object fields that a reset clears. Code pages are four
// characters without a terminator, which is why the formats below print them with an explicit
// width and precision.
const ZOR_UC kNone[4] = {cU('0'), cU('0'), cU('0'), cU('0')};
void Cp(ZOR_UC *dst, const ZOR_UC *src) {
  for (int i = 0; i < 4; ++i) dst[i] = src[i];
}
bool Same(const ZOR_UC *a, const ZOR_UC *b) { return memcmp(a, b, 4 * sizeof(ZOR_UC)) == 0; }
// Compares with a plain literal, which must have at least four characters.
bool Is(const ZOR_UC *cp, const char *s) {
  for (int i = 0; i < 4; ++i)
    if (cp[i] != static_cast<ZOR_UC>(s[i])) return false;
  return true;
}

rscpLookupRow_t *Rows(rscpCCC_t *ccc) {
  return reinterpret_cast<rscpLookupRow_t *>(reinterpret_cast<uint8_t *>(ccc) +
                                             RSCP_CCC_HEADER_SIZE);
}

// Binary search, so the rows must stay sorted by code page in the byte order of memcmp. A missing
// block, a null code page or an empty table gives null. The result points into the cache itself,
// so a change through it changes the shared row.
rscpLookupRow_t *Find(rscpCCC_t *ccc, const ZOR_UC *cp) {
  if (ccc == nullptr || cp == nullptr) return nullptr;
  rscpLookupRow_t *rows = Rows(ccc);
  int lo = 0, hi = ccc->noof_char_codes - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = memcmp(rows[mid].codepage, cp, 4 * sizeof(ZOR_UC));
    if (c == 0) return &rows[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// Takes the caller's line, so that its several uses can be told apart in the error report.
int NotInitialized(int line, int errmask) {
  return Error(RSCPENOCONV, line, cU("CCC not proper initialized"), cU("F34"), nullptr, errmask);
}

// Lets the cache rebuild its tables when they were invalidated; mode as
// for rscpnr__need_reorg.
int Reorg(int mode, int errmask) {
  // A counter and not a flag, as several threads may be in here at once. It must go down again on
  // every way out, so add no return between the two calls.
  h_ccc_during_reorg.fetch_add(1);
  if (rscph_function_trace_on()) {
    ZOR_UC work[64];
    rscpHook_rstrwcf__(cU("rscpmreorg"), 10, nullptr, 0, work);
  }
  const int rc = rscpnr__need_reorg(mode, errmask);
  h_ccc_during_reorg.fetch_sub(1);
  return rc;
}

// Majors that Choose treats as one group. EUC, JIS, 18030, the U31 page and the Asian Unicode
// major are left out on purpose of the branches there, which choose for them separately.
bool Lead(int m) {
  switch (m) {
    case NLS_shiftJIS:
    case NLS_tradiCh:
    case NLS_GBK_Ch:
    case NLS_corea:
    case NLS_HK_PUA_Ch:
    case NLS_2312_80_Ch:
    case NLS_shiftJIS_L1:
    case NLS_tradiCh_sJIS_L1:
    case NLS_simplCh_sJIS_L1:
    case NLS_corea_sJIS_L1: return true;
    default: return false;
  }
}
// In Choose these are UCS-2 (10, 14), UCS-4 (11, 15) and UTF-16 (13, 16), the first of each pair
// big-endian. UTF-8, 12, is not among them because its method often differs.
bool Ucs(int m) { return m == 10 || m == 11 || m == 13 || m == 14 || m == 15 || m == 16; }
bool Gof(int m) { return m == NLS_GOF_A || m == NLS_GOF_E; }

// The outcome of the method-choice table.
struct Choice {
  int method = rscpm_unknownMeth;
  // The resets drop a replacement code page from an earlier choice; the steps ask for LanguageStep
  // on that side. The caller does the resets first. With unsupported set, the pair is refused.
  bool outReset = false, inReset = false, inStep = false, outStep = false, unsupported = false;
};

// Picks the conversion method from the majors of the two sides, their ambiguity and the
// control-code settings. It changes nothing in the object: the caller carries out the steps named
// in the result. inRow is read just for single-byte input with UTF-16 output, but must then not be
// null.
Choice Choose(const rscpCObj_t *o, const rscpLookupRow_t *inRow) {
  const int in = o->in_major, out = o->out_major;
  const bool inAmb = o->in_ambiguous != 0, outAmb = o->out_ambiguous != 0;
  Choice c;
  // An ambiguous output wins: the input's ambiguity is looked at when the output has none, so one
  // side at most gets a language step here.
  auto both = [&] {
    if (outAmb) {
      c.method = rscpm_l_tab;
      c.outStep = true;
    } else if (inAmb) {
      c.method = rscpm_l_tab;
      c.outReset = true;
      c.inStep = true;
    } else
      c.method = rscpm_tab;
  };
  auto inLang = [&](bool reset) {
    c.method = inAmb ? rscpm_l_tab : rscpm_tab;
    c.outReset = reset;
    c.inStep = inAmb;
  };
  auto outLang = [&] {
    if (outAmb) {
      c.method = rscpm_l_tab;
      c.outStep = true;
    } else
      c.method = rscpm_tab;
  };
  auto ambiguity = [&] { c.method = inAmb ? rscpm_l_tab : rscpm_tab; };
  auto mbconv = [&] { c.method = inAmb ? rscpm_l_mbconv_tab : rscpm_mbconv_tab; };
  // A method that copies or swaps bytes is allowed when the minors agree and no filter is set,
  // because it looks up no characters; otherwise the tables do the work.
  auto same = [&](int x) {
    c.method = o->in_minor == o->out_minor && o->do_filter == 0 ? x : rscpm_tab;
  };
  // As `same`, but a filter does not prevent the method.
  auto pair = [&](int x) { c.method = o->in_minor == o->out_minor ? x : rscpm_tab; };
  // UTF-16 input: big- or little-endian forms of the same choice.
  auto utf16 = [&](bool le, bool withOutStep, bool gof) {
    const bool ctrlTry = o->ctrlcodes == rscpCtrlCodeCv_try;
    if (withOutStep && outAmb) {
      c.outStep = true;
      if (o->in_minor != 0)
        c.method = le ? rscpm_l_tab : rscpm_l_mbget_tab;
      else if (ctrlTry)
        c.method = o->ownCh != 0 ? rscpm_l_su16get_tab
                   : le          ? rscpm_l_nu16le_get_tab
                                 : rscpm_l_nu16be_get_tab;
      else if (o->ctrlcodes != 0)
        c.method = rscpm_l_su16get_tab;
      else
        c.method = o->ownCh != 0 ? rscpm_l_su16get_tab : rscpm_l_ncu16get_tab;
      return;
    }
    if (o->in_minor != 0)
      c.method = le && !gof ? rscpm_tab : rscpm_mbget_tab;
    else if (ctrlTry && o->ownCh == 0)
      c.method = le ? rscpm_nu16le_get_tab : rscpm_nu16be_get_tab;
    else if (o->ctrlcodes != 0 || o->ownCh != 0)
      c.method = rscpm_su16get_tab;
    else
      c.method = rscpm_ncu16get_tab;
  };
  const bool inUtf16 = in == NLS_UTF_16h || in == NLS_UTF_16l;
  // These majors go by ambiguity alone, whichever side they are on. UTF-16 input to the U31 page
  // is excepted, since the UTF-16 case below has its own choice for it.
  if ((in == NLS_HK_U31_Ch || out == NLS_HK_U31_Ch || in == NLS_18030_Ch || out == NLS_18030_Ch) &&
      !(inUtf16 && out == NLS_HK_U31_Ch)) {
    both();
    return c;
  }
  switch (in) {
    case NLS_not:
      if (out == 0 || out == 1 || out == 2 || Lead(out) || out == 19 || out == 39 || Gof(out))
        c.method = rscpm_tab;
      else if (out == 10 || out == 11 || out == 12 || out == 14 || out == 15)
        inLang(true);
      else if (out == 13 || out == 16) {
        // Input flagged as 7-bit ASCII can be widened without tables, but just with control codes
        // on "try"; otherwise the tables are used.
        if ((inRow->iso2022 & RSCP_ROW_7BIT_ASCII) != 0 && o->ctrlcodes == rscpCtrlCodeCv_try)
          c.method = out == 13 ? rscpm_A7_to_U6sw : rscpm_A7_to_U6;
        else
          inLang(true);
      } else
        c.unsupported = true;
      break;
    case NLS_EUC:
    case NLS_GOF_A:
    // GOF input shares the EUC choices except for UTF-8 output, which is open to EUC alone.
    case NLS_GOF_E:
      if (out == 0)
        c.method = rscpm_tab_mbtunnel;
      else if (out == 1 || out == 2)
        mbconv();
      else if (Lead(out) || Gof(out) || out == 39)
        ambiguity();
      else if (Ucs(out))
        c.method = rscpm_l_tab;
      else if (out == 12 && in == NLS_EUC)
        c.method = rscpm_tab;
      else if (out == 19)
        c.method = rscpm_tab_mbcopy;
      else
        c.unsupported = true;  // GOF to UTF-8: no method, refused (below)
      break;
    case NLS_JIS:
      if (out == 0)
        c.method = rscpm_tab_mbtunnel;
      else if (out == 1 || out == 2)
        mbconv();
      else if (out == 4 || out == 5 || out == 6 || out == 7 || out == 25)
        ambiguity();
      else if (out == 3 || out == 30 || out == 34 || out == 35 || out == 36 || Gof(out) ||
               out == 39)
        c.method = rscpm_mbconv_tab;
      else if (Ucs(out) || out == 12)
        c.method = rscpm_l_tab;
      else if (out == 19)
        c.method = rscpm_tab_mbcopy;
      else
        c.unsupported = true;
      break;
    case NLS_UCS_2h:
    case NLS_UCS_2l:
    case NLS_UCS_4h:
    case NLS_UCS_4l: {
      // The two flags split the four UCS forms by width and byte order. Equal width and order
      // means a plain copy, other order a swap: UCS-2h to 13 is direct, UCS-2h to 14 is
      // rscpm_U2_swap. UCS-2 to UCS-4 falls through to the tables.
      const bool two = in == NLS_UCS_2h || in == NLS_UCS_2l;
      const bool big = in == NLS_UCS_2h || in == NLS_UCS_4h;
      if (two && (out == 10 || out == 13 || out == 14 || out == 16)) {
        const bool outBig = out == 10 || out == 13;
        same(outBig == big ? rscpm_direct : rscpm_U2_swap);
      } else if (!two && (out == 11 || out == 15)) {
        same((out == 11) == big ? rscpm_direct : rscpm_U4_swap);
      } else if (out == 12) {
        pair(two ? (big ? rscpm_U2sw_to_U8 : rscpm_U2_to_U8)
                 : (big ? rscpm_U4sw_to_U8 : rscpm_U4_to_U8));
      } else if (out == 1 || out == 2 || Gof(out)) {
        c.method = rscpm_tab;
      } else if (out == 0 || Lead(out) || Ucs(out) || out == 19 || out == 39) {
        outLang();
      } else
        c.unsupported = true;
      break;
    }
    case NLS_UTF_8:
      if (out == 0) {
        // For single-byte output the input goes back to its own code page as well, so no
        // replacement from an earlier lookup stays in use.
        outLang();
        c.inReset = true;
      } else if (Lead(out))
        outLang();
      else if (out == 1 || out == 2 || out == 19)
        c.method = rscpm_tab;
      else if (out == 12)
        same(rscpm_direct);
      else if (out == 10)
        pair(rscpm_U8_to_U2sw);
      else if (out == 14)
        pair(rscpm_U8_to_U2);
      else if (out == 11)
        pair(rscpm_U8_to_U4sw);
      else if (out == 15)
        pair(rscpm_U8_to_U4);
      else if (out == 13)
        pair(rscpm_U8_to_U6sw);
      else if (out == 16)
        pair(rscpm_U8_to_U6);
      else if (out == 39) {
        c.method = rscpm_l_tab;
        c.outStep = outAmb;
      } else
        c.unsupported = true;
      break;
    case NLS_UTF_16h:
    case NLS_UTF_16l: {
      const bool le = in == NLS_UTF_16l;
      if (out == 0 || Lead(out) || out == NLS_HK_U31_Ch || out == 19 || out == 39)
        utf16(le, true, false);
      else if (out == 10 || out == 11 || out == 14 || out == 15)
        utf16(le, le, false);
      else if (Gof(out))
        utf16(le, false, true);
      else if (out == 1 || out == 2)
        c.method = rscpm_tab;
      else if (out == 12)
        pair(le ? rscpm_U6_to_U8 : rscpm_U6sw_to_U8);
      else if (out == 13)
        same(le ? rscpm_U2_swap : rscpm_direct);
      else if (out == 16)
        same(le ? rscpm_direct : rscpm_U2_swap);
      else
        c.unsupported = true;
      break;
    }
    case NLS_ZOR16:
      if (out == 0 || Ucs(out))
        c.method = rscpm_tab;
      else if (out == 1 || out == 2 || Gof(out) || Lead(out) || out == 39)
        mbconv();
      else if (out == 12)
        c.method = inAmb ? rscpm_l_mbs16_tab : rscpm_mbs16_tab;
      else if (out == 19)
        c.method = rscpm_direct;
      else
        c.unsupported = true;
      break;
    case NLS_AsianUni:
      if (out == 0)
        c.method = rscpm_tab_mbtunnel;
      else if (out == 1 || out == 2)
        c.method = rscpm_l_mbconv_tab;
      else if (out == NLS_HK_PUA_Ch) {
        // This page is split off from the Lead group below, because here the input's ambiguity
        // leads to a language step.
        c.method = rscpm_l_mbconv_tab;
        c.outReset = true;
        c.inStep = inAmb;
      } else if (Lead(out) || Gof(out) || out == 39) {
        c.method = rscpm_mbconv_tab;
        c.outReset = true;
      } else if (Ucs(out) || out == 12) {
        c.method = rscpm_l_tab;
        c.outReset = true;
        c.inStep = inAmb;
      } else if (out == 19)
        c.method = rscpm_tab_mbcopy;
      else
        c.unsupported = true;
      break;
    default:
      // The Lead majors have no case labels of their own and arrive here; what is not one of them
      // is refused.
      if (Lead(in)) {
        if (out == 0)
          c.method = rscpm_tab;
        else if (out == 1 || out == 2)
          mbconv();
        else if (Lead(out) || Gof(out))
          ambiguity();
        else if (Ucs(out))
          inLang(true);
        else if (out == 12)
          inLang(false);
        else if (out == 19)
          c.method = rscpm_tab_mbcopy;
        else if (out == 39) {
          if (outAmb)
            c.method = rscpm_mbconv_tab;
          else
            ambiguity();
        } else
          c.unsupported = true;
      } else {
        c.unsupported = true;
      }
      break;
  }
  return c;
}

// Name hash of an F1 table (the name up to its first blank or NUL).
uint64_t F1Hash(const char *name) {
  // Digits count as base-16 digits, "_to_" as the digit 11 and a leading "t_" as 12. Any other
  // character c gives (h * 16 + c) * 13. "1_to_2" goes 1, then 27, then 434. The sum wraps at 64
  // bits. Names are found again in the cache by this number alone, so a change here makes stored
  // tables unfindable.
  uint64_t h = 0;
  if (name[0] == 't' && name[1] == '_') {
    h = 12;
    name += 2;
  }
  while (*name != 0 && *name != ' ') {
    if (strncmp(name, "_to_", 4) == 0) {
      h = h * 16 + 11;
      name += 4;
    } else if (*name >= '0' && *name <= '9') {
      h = h * 16 + static_cast<uint64_t>(*name - '0');
      ++name;
    } else {
      h = static_cast<uint64_t>(static_cast<unsigned char>(*name)) * 13 + h * 208;
      ++name;
    }
  }
  return h;
}

// The lock state of one lookup: 0 nothing, 1 the semaphore, 2 both.
struct Locks {
  // Calls go upwards, and one that asks for what is already held does nothing. There is no
  // destructor: whoever takes a lock must reach Release on every path.
  int state = 0;
  int Sema() {
    if (state >= 1) return 0;
    const int rc = rscpHook_GetSemaphore(60, 0);
    if (rc == 0) state = 1;
    return rc;
  }
  int Write() {
    if (state >= 2) return 0;
    int rc;
    if (state == 1) {
      // With the semaphore already held, the write permission alone is added, and the follow-up
      // call then does the work due after it. Without it, both are requested in one call. On
      // failure the state stays as it was, so Release gives back what was really held.
      rc = rscpHook_GetWritePermission(61, 0);
      if (rc == 0) rscp1agwp__once_after_i_got_write_permission();
    } else {
      rc = rscpRequestSemaAndWritePermission(62);
    }
    if (rc == 0) state = 2;
    return rc;
  }
  int Release() {
    int rc = 0;
    if (state == 2)
      rc = rscpReleaseWritePermissionAndSema(63);
    else if (state == 1)
      rc = rscpHook_RelSemaphore(64, 0);
    // The state is cleared even when a release fails, so a second call does not release again.
    state = 0;
    return rc;
  }
};

// Fills one side of the object from the cache row of a code page, loading the tables first when
// the variant is missing. lockState brings in the caller's locks and returns what is held
// afterwards. The load can return RSCPETOOLONG, after which lookup_convert_tables rebuilds the
// cache and tries again.
int LookupSide(rscpCObj_t *o, const ZOR_UC *cp, rscpLookupRow_t **found, int *lockState,
               int errmask, bool input) {
  rscpCCC_t *ccc = rscpmpGet();
  rscpLookupRow_t *row = Find(ccc, cp);
  if (found != nullptr) *found = row;
  if (row == nullptr) {
    ZOR_UC text[64], p[8] = {cp[0], cp[1], cp[2], cp[3], 0};
    snprintf_sUc(text, 64,
                 input ? cU("in character code \"%*.*s\" unknown")
                       : cU("out character code \"%*.*s\" unknown"),
                 4, 4, cp);
    return Error(RSCPENOCONV, __LINE__, text, cU("F43"), p, errmask);
  }
  // Each row keeps four variants of its tables: bit 0 is set for control codes on "try", bit 1 for
  // own characters on "try".
  const int slot =
      (o->ctrlcodes == rscpCtrlCodeCv_try ? 1 : 0) + (o->ownCh == rscpZOROwnChCv_try ? 2 : 0);
  const bool loaded = input ? row->in[slot].in_anchor != 0 : row->out[slot].out_anchor != 0;
  if (!loaded) {
    Locks locks;
    locks.state = lockState != nullptr ? *lockState : 0;
    int rc = locks.Write();
    // Handed back before the result is looked at, so that the caller knows what to release even
    // after a failure.
    if (lockState != nullptr) *lockState = locks.state;
    if (rc != 0) return rc;
    static const int kKinds[4] = {5, 6, 9, 10};
    // The load kind follows the variant, with 16 added for output: both settings on "try" give
    // slot 3, thus kind 10 for input and 26 for output.
    rc = rscplc__load_codepage(kKinds[slot] + (input ? 0 : 16), row);
    if (rc != 0) return rc;
  }
  if (input) {
    // Read after the load, which fills the anchors in the row.
    o->in_no = row->in[slot].in_anchor;
    o->in_maxln = row->in[slot].maxln;
    o->in_set = 1;
    o->in_major = row->major;
    o->in_minor = row->minor;
    // A replacement page must not overwrite the ambiguity of the page that was asked for, since
    // that is what led to the replacement.
    if (o->use_other_in == 0) o->in_ambiguous = row->ambiguous;
    o->langu_dep_in_major = row->major;
    // For the Asian Unicode major the language picks the major whose rules apply, for example 'J'
    // gives NLS_shiftJIS. With another language it stays as it is.
    if (row->major == NLS_AsianUni) {
      switch (o->ccci_langu) {
        case cU('J'): o->langu_dep_in_major = NLS_shiftJIS; break;
        case cU('M'): o->langu_dep_in_major = NLS_tradiCh_sJIS_L1; break;
        case cU('1'): o->langu_dep_in_major = NLS_simplCh_sJIS_L1; break;
        case cU('3'): o->langu_dep_in_major = NLS_corea_sJIS_L1; break;
        default: break;
      }
    }
    memcpy(o->in_space.balg, row->balg, 4);
    o->in_space.len = row->space_len;
    // The old method may not suit the new tables, so it is void until a choice is made again.
    o->method = rscpm_unknownMeth;
    // Replaces the input's pair bits, 0 to 9, and leaves the rest. The output's pair bits are 14
    // to 23, and a full reset clears 10 to 13 and 24 to 27.
    o->iso2022 = (o->iso2022 & ~0x3FFu) | (row->iso2022 & RSCP_ROW_ISO2022_MASK);
    // A text in pieces stands shifted between two pieces in the restartable
    // mode while another thread's overflow rebuilds the tables; refusing it
    // here would refuse every later piece, so that the text could never be
    // finished. The shift is kept when it still means the same pair: the
    // page uses that pair, and the pairs kept their indexes since the
    // object's lookup.
    const uint32_t held = rscpIn2022Last(o);
    // Pairs are numbered from 1, so pair 3 is tested with bit 2, the value 4. A timestamp of 0
    // means that the object has no finished lookup to rely on.
    const bool samePair = held != 0 && held <= RSCP_MAX_ISO2022 &&
                          (row->iso2022 & (1u << (held - 1))) != 0 && o->timestamp != 0 &&
                          o->timestamp >= h_2022_pairs_since.load();
    if (held != 0 && !samePair) {
      ZOR_UC p[80];
      snprintf_sUc(p, 80, cU("Cannot re-org '%*.*s' for input during shifted ISO-2022 state"), 4, 4,
                   cp);
      return Error(RSCPENOCONV, __LINE__, cU("Cannot re-org during shifted ISO-2022 input state"),
                   cU("CQ4"), p, errmask);
    }
  } else {
    o->out_no = row->out[slot].out_anchor;
    o->out_maxln = row->out[slot].maxln;
    o->out_set = 1;
    o->out_major = row->major;
    o->out_minor = row->minor;
    if (o->use_other_out == 0) o->out_ambiguous = row->ambiguous;
    memcpy(o->out_space.balg, row->balg, 4);
    o->out_space.len = row->space_len;
    o->method = rscpm_unknownMeth;
    o->iso2022 = (o->iso2022 & ~(0x3FFu << 14)) |
                 (static_cast<uint32_t>(row->iso2022 & RSCP_ROW_ISO2022_MASK) << 14);
    // Stricter than the input side: an open output shift is refused even if the pair is unchanged.
    if (rscpOut2022Last(o) != 0) {
      ZOR_UC p[80];
      snprintf_sUc(p, 80, cU("Cannot re-org '%*.*s' for output during shifted ISO-2022 state"), 4,
                   4, cp);
      return Error(RSCPENOCONV, __LINE__, cU("Cannot re-org during shifted ISO-2022 output state"),
                   cU("CQ4"), p, errmask);
    }
    // Goes by the object's own output page and not by cp, so it holds as well when a replacement
    // page was looked up.
    if (Is(o->outcode, "4000")) o->out_major = NLS_ZOR16;
  }
  // A variant the load left without tables never becomes an object side.
  if ((input ? o->in_no : o->out_no) == 0) {
    ZOR_UC p[8] = {cp[0], cp[1], cp[2], cp[3], 0};
    return Error(RSCPENOCONV, __LINE__, cU("no tables loaded for code page"), cU("CPQ"), p,
                 errmask);
  }
  return 0;
}

// Invalidates every table of the cache (both locks held) and lets it rebuild.
int InvalidateAndRebuild(const ZOR_UC *reason, Locks *locks, int errmask) {
  // The locks stay held on return. The tables the object referred to are gone afterwards, so the
  // caller has to look its sides up again.
  int rc = locks->Write();
  if (rc != 0) return rc;
  rc = rscpict3__invalidate_convert_tables(nullptr, nullptr, reason, rscpLen(reason), errmask);
  if (rc != 0) return rc;
  return Reorg(2, errmask);
}

// Writes the pair and the settings as one short text, with the first letter of each setting's
// name.
void Trace(const rscpCObj_t *o) {
  ZOR_UC text[96];
  ZOR_UC subst[16];
  if (o->use_c_subst != 0)
    snprintf_sUc(subst, 16, cU("s(%06X)"), o->subst_code_U4);
  else
    snprintf_sUc(subst, 16, cU("."));
  const int n = snprintf_sUc(
      text, 96, cU("%*.*s->%*.*s/%s%c%c%c%c%c%c"), 4, 4, o->incode, 4, 4, o->outcode, subst,
      rscpnb__name_broken(o->broken)[0], rscpnd__name_drop(o->on_drop)[0],
      rscpnf1__name_useF1(o->enforce_f1)[0], rscpncc__name_CtrlCodeCv(o->ctrlcodes)[0],
      rscpnoc__name_ZOROwnChCv(o->ownCh)[0], rscpnf__name_fill(static_cast<int>(o->fill_rest))[0]);
  ZOR_UC work[64];
  rscpHook_rstrwcf__(text, n < 0 ? 0 : n, nullptr, 0, work);
}

// A fixed method given without tables, announced on stderr.
__attribute__((format(printf, 1, 2))) void Announce(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// The error gets the same facts twice: once as readable text and once as values separated by "&".
int Unsupported(const rscpCObj_t *o, int errmask) {
  ZOR_UC text[128], p[128];
  snprintf_sUc(text, 128, cU("code page '%*.*s'->'%*.*s' unsupported pair %s->%s"), 4, 4, o->incode,
               4, 4, o->outcode, rscpnn__name_nlsmajor(o->in_major),
               rscpnn__name_nlsmajor(o->out_major));
  snprintf_sUc(p, 128, cU("%*.*s&%*.*s&%s&%s&"), 4, 4, o->incode, 4, 4, o->outcode,
               rscpnn__name_nlsmajor(o->in_major), rscpnn__name_nlsmajor(o->out_major));
  return Error(RSCPENOCONV, __LINE__, text, cU("CPR"), p, errmask);
}

// The T1shortcut of the object's pair: found in the input row's chain or
// built now. 0, RSCPETOOLONG on an overflow, or another code.
int Shortcut(rscpCObj_t *o, Locks *locks, int errmask) {
  rscpCCC_t *ccc = rscpmpGet();
  // Both rows are needed, because the finished record is linked into a chain of each. If one is
  // missing the object keeps its ordinary T1, which is no error.
  rscpLookupRow_t *inRow = Find(ccc, o->incode), *outRow = Find(ccc, o->outcode);
  if (inRow == nullptr || outRow == nullptr) return 0;
  uint8_t *base = reinterpret_cast<uint8_t *>(ccc);
  uint32_t off = inRow->in_chain;
  // The walk is bounded by the count, by a zero offset and by the block's length, so a broken
  // chain can neither loop nor lead outside the block.
  for (int i = 0; i < inRow->in_chain_count && off != 0 && off < ccc->length; ++i) {
    auto *r = reinterpret_cast<rscpT1shortcut_t *>(base + off);
    if (Same(r->outcode, o->outcode)) {
      o->in_no = r->t1;
      return 0;
    }
    off = r->next_in;
  }
  // From here on the shared cache is changed, which needs the write permission.
  int rc = locks->Write();
  if (rc != 0) return rc;
  rscpT1shortcut_t fresh{};
  Cp(fresh.incode, o->incode);
  Cp(fresh.outcode, o->outcode);
  uint32_t recOff = 0;
  void *recPtr = nullptr;
  // recPtr is the record's place in the cache, so later writes through rec change the stored copy
  // and not `fresh`.
  if ((rc = rscpsc7__store_in_cache_7(&fresh, sizeof fresh, &recOff, &recPtr)) != 0) return rc;
  auto *rec = static_cast<rscpT1shortcut_t *>(recPtr);
  uint32_t *t1 = rscpT1(static_cast<uint16_t>(o->in_no));
  // Mode 0 is a trial that changes nothing. A result of 0 means that the T1 has no entry to
  // shorten, so the record may simply name the existing table.
  rc = enterShortcutIntoOneT1(o, t1, 0, rec);
  if (rc == 0) {
    rec->t1 = static_cast<uint16_t>(o->in_no);
  } else if (rc == RSCPENOOBJ) {
    // Other pairs may use this T1, so the shortcuts go into a copy. The state is saved first so
    // that a failure can be undone by popping it, and each way out must also finish the copying
    // that is started here.
    rscpsst__save_state_of_tabs();
    // Capped because a T1 index has 16 bits.
    const long n = ccc->first_t2 / RSCP_T1_SIZE > 0xFFFF ? 0xFFFF : ccc->first_t2 / RSCP_T1_SIZE;
    rscpsct1__start_copying_of_t1_tables(n);
    const uint16_t copy = rscpd1__duplicate_t1(static_cast<uint16_t>(o->in_no));
    if (copy == 0) {
      rscpfct1__finish_copying_of_t1_tables(n);
      ZOR_UC p[64];
      snprintf_sUc(p, 64, cU("cachesize&%ld&?&"), static_cast<long>(ccc->length));
      rscppt__pop_tabs(inRow, cU("shortcut"));
      return Error(RSCPETOOLONG, __LINE__, cU("ZORPARAM(rsts/ccc/cachesize) too small"), cU("F1A"),
                   p, errmask);
    }
    rec->t1 = copy;
    // Counts the first copy; enterShortcutIntoOneT1 adds one for each deeper table it has to copy.
    rec->t1s = 1;
    rec->chars = inRow->in[RSCP_VAR_C].chars;
    memcpy(&rec->maxln_word, &inRow->in[RSCP_VAR_C].maxln, 4);
    rc = enterShortcutIntoOneT1(o, rscpT1(copy), 1, rec);
    rscpfct1__finish_copying_of_t1_tables(n);
    // Mode 1 writes its changes and has no path that gives this code, so meeting it is an internal
    // error.
    if (rc == RSCPENOOBJ)
      rc = Error(RSCPEINTERN, __LINE__, cU("T1-Copy rejected though it was allowed?"), cU("F6S"),
                 cU("P"), errmask);
    if (rc != 0) {
      rscppt__pop_tabs(inRow, cU("shortcut"));
      return rc;
    }
    // Saves the state again with the new copies in it, now that they are complete.
    rscpsst__save_state_of_tabs();
  } else {
    return rc;
  }
  // The record is linked at the front of both chains, and after it is complete. Its own next
  // offsets are set before the heads change, or the rest of each chain would be lost. An empty
  // chain gives 0.
  rec->next_in = inRow->in_chain_count != 0 ? inRow->in_chain : 0;
  rec->next_out = outRow->out_chain_count != 0 ? outRow->out_chain : 0;
  inRow->in_chain = recOff;
  ++inRow->in_chain_count;
  outRow->out_chain = recOff;
  ++outRow->out_chain_count;
  o->in_no = rec->t1;
  return 0;
}

// The F1 table of the pair in the cache's list, stored now when missing.
int F1Table(rscpCObj_t *o, const unsigned char *map, const char *name, Locks *locks,
            const ZOR_UC **overflow, int errmask) {
  rscpCCC_t *ccc = rscpmpGet();
  const uint64_t hash = F1Hash(name);
  // The count is held within 0 to 70, the range this function uses of the slot array, before it
  // serves as a loop bound and an index.
  const int n = ccc->loaded_f1_count < 0    ? 0
                : ccc->loaded_f1_count > 70 ? 70
                                            : ccc->loaded_f1_count;
  for (int i = 0; i < n; ++i)
    if (ccc->f1_slots[i].nameHash == hash) {
      o->method = rscpm_1B_to_1B;
      o->ccci_f1_in_7 = ccc->f1_slots[i].offset;
      return 0;
    }
  int rc = locks->Write();
  if (rc != 0) return rc;
  // The overflow text is set together with RSCPETOOLONG. The caller relies on it to tell a full
  // cache from a failed lock, and on its first letter to pick the message.
  if (n >= 70) {
    *overflow = cU("Too many F1 tabs. Loading %s.");
    return RSCPETOOLONG;
  }
  uint32_t off = 0;
  if (rscpsc7__store_in_cache_7(map, 256, &off, nullptr) != 0) {
    *overflow = cU("Overflow. Loading F1 tab %s.");
    return RSCPETOOLONG;
  }
  // The slot is filled before the count is raised, so the count covers finished entries.
  ccc->f1_slots[n].nameHash = hash;
  ccc->f1_slots[n].offset = off;
  ccc->loaded_f1_count = n + 1;
  o->method = rscpm_1B_to_1B;
  o->ccci_f1_in_7 = off;
  (void)errmask;
  return 0;
}

// Asks for the page that suits the language and records it as the replacement. If it is already in
// use, or is the page itself, nothing is to be done: "6110" with 'T' becomes "6190", while with
// 'F' it stays "6110". `again` is set and never cleared here, so two steps can share it.
void LanguageStep(rscpCObj_t *o, bool input, bool *again) {
  ZOR_UC r[4];
  if (input) {
    InCodepagePlusLangu(o->incode, &o->ccci_langu, &o->ccci_ambig_langu, o->ccci_3rdCP, r);
    if ((o->use_other_in != 0 && Same(r, o->used_incode)) || Same(r, o->incode)) return;
    o->use_other_in = 1;
    Cp(o->used_incode, r);
  } else {
    OutCodepagePlusLangu(o->outcode, &o->ccci_langu, &o->ccci_ambig_langu, o->ccci_3rdCP, r);
    if ((o->use_other_out != 0 && Same(r, o->used_outcode)) || Same(r, o->outcode)) return;
    o->use_other_out = 1;
    Cp(o->used_outcode, r);
  }
  *again = true;
}

}  // namespace

// The row lies in the cache; null when there is no block or no such code page.
rscpLookupRow_t *rscpFindLookupRow(const ZOR_UC *cp) { return Find(rscpmwGet(), cp); }

// `found` may be null. lockState counts as in Locks: 0 nothing, 1 the semaphore, 2 both; it may be
// null too, which counts as nothing held.
int lookup_in(rscpCObj_t *obj, const ZOR_UC *cp, rscpLookupRow_t **found, int *lockState,
              int errmask) {
  return LookupSide(obj, cp, found, lockState, errmask, true);
}
int lookup_out(rscpCObj_t *obj, const ZOR_UC *cp, rscpLookupRow_t **found, int *lockState,
               int errmask) {
  return LookupSide(obj, cp, found, lockState, errmask, false);
}

// Replaces character codes in a T1 by the output bytes that the T2 and T3 of the output page give
// for them, so that a conversion saves that step. Mode 0 just tests and returns RSCPENOOBJ at the
// first entry that would change; mode 1 writes. The object must already have its output tables.
int enterShortcutIntoOneT1(rscpCObj_t *obj, uint32_t *t1, int mode, rscpT1shortcut_t *record) {
  rscpCCC_t *ccc = rscpmwGet();
  const uint16_t *t2 = rscpT2(obj->out_no);
  if (ccc == nullptr || t1 == nullptr || t2 == nullptr) return RSCPECALL;
  const uint32_t blocks = (ccc->max_enhanced_uchar + 127) >> 7;
  // Builds a two-byte entry and keeps the length bits of the old one. For U+20AC the low 16 bits
  // become 0x20AC under rscpr_U2h and 0xAC20 under rscpr_U2l. Other rules give false and leave the
  // result alone.
  auto byRule = [](uint32_t slot, uint32_t u, int rule, uint32_t *out) {
    if (rule == rscpr_U2h)
      *out = 0xA0000000u + (slot & 0x1F000000u) + (u & 0xFFFF);
    else if (rule == rscpr_U2l)
      *out = 0xA0000000u + (slot & 0x1F000000u) + ((u & 0xFF) << 8) + ((u >> 8) & 0xFF);
    else
      return false;
    return true;
  };
  for (int s = 0; s < 256; ++s) {
    const uint32_t slot = t1[s];
    uint32_t next = slot;
    if (rscpT1Kind(slot) == RSCPCCT1E_KIND_CHAR) {
      const uint32_t u = slot & 0xFFFFFF;
      // Beyond the T2 there is no entry to read, so the character code stays.
      if ((u >> 7) >= blocks) continue;
      const uint16_t e = t2[u >> 7];
      if (e >= RSCPCCT2E_KIND_RULE && e < 0x6000) {
        const int rule = e & 0x7F;
        // The two U22 rules keep their entry silently; other rules without a shortcut keep it too,
        // but are reported.
        if (!byRule(slot, u, rule, &next) && rule != rscpr_U22h && rule != rscpr_U22l)
          fprintf(stderr, "%3d Rulebased__t1e__to__l_out__and_break RSCPCCT2E_KIND_RULE %d\n", s,
                  rule);
      } else if (e >= RSCPCCT2E_KIND_T3) {
        const uint32_t t3e = rscpT3(e & 0x7FFF)[u & 0x7F];
        if ((t3e & RSCPCCT3E_KIND_RULE) != 0) {
          // The result is ignored on purpose of the comparison below: without a shortcut `next`
          // still equals the old entry.
          byRule(slot, u, static_cast<int>(t3e & 0x7F), &next);
        } else if ((t3e >> 24) == 1) {
          // A T3 entry holds its code from bit 23 down, so a single byte is in bits 16 to 23 and
          // two bytes are in bits 8 to 23. Longer codes do not fit this form and keep the
          // character code.
          next = 0x80000000u + (slot & 0x1F000000u) + ((t3e >> 16) & 0xFF);
        } else if ((t3e >> 24) == 2) {
          next = 0xA0000000u + (slot & 0x1F000000u) + ((t3e >> 8) & 0xFFFF);
        }
      }
      if (next == slot) continue;
      if (mode == 0) return RSCPENOOBJ;
      t1[s] = next;
    } else if (rscpT1Kind(slot) == RSCPCCT1E_KIND_NEXT) {
      uint32_t *deeper = rscpT1(static_cast<uint16_t>(slot & 0xFFFF));
      // A table that names itself is skipped, as following it would recurse without end.
      if (deeper == nullptr || deeper == t1) continue;
      // The deeper table is tried first in mode 0, even when this one is being written, because it
      // may belong to other pairs as well. It is copied when it really needs a change.
      const int rc = enterShortcutIntoOneT1(obj, deeper, 0, record);
      if (rc == 0) continue;
      // In a trial the need for a change is passed up, so the top table is reported as needing a
      // copy too.
      if (rc != RSCPENOOBJ || mode == 0) return rc;
      const uint16_t copy = rscpd1__duplicate_t1(static_cast<uint16_t>(slot & 0xFFFF));
      if (copy == 0) {
        ZOR_UC p[64];
        snprintf_sUc(p, 64, cU("cachesize&%ld&?&"), static_cast<long>(ccc->length));
        return Error(RSCPETOOLONG, __LINE__, cU("ZORPARAM(rsts/ccc/cachesize) too small"),
                     cU("F1A"), p);
      }
      if (record != nullptr) ++record->t1s;
      // The upper byte is kept and the index exchanged, so this T1 leads to the private copy while
      // other tables still lead to the shared one.
      t1[s] = (slot & 0xFF000000u) | copy;
      const int rc2 = enterShortcutIntoOneT1(obj, rscpT1(copy), 1, record);
      if (rc2 != 0) return rc2;
    }
  }
  return 0;
}

int rscplct_lookup_convert_tables(rscpCObj_t *obj, int reset, int in, int out, int errmask) {
  return lookup_convert_tables(obj, reset, in, out, errmask);
}

// Gives the object its tables and, when both sides are asked for, its method. Direct pairs, the
// profile's fixed methods and some F1 answers are settled first without locks. The rest runs in
// rounds under the semaphore: look up the sides, choose, look up replacement pages for the
// language, perhaps add a shortcut. An overflow rebuilds the cache and starts another round. On
// failure with both sides the method is left unknown.
int lookup_convert_tables(rscpCObj_t *o, int reset, int in, int out, int errmask) {
  if (o == nullptr)
    return Error(RSCPEINVAL, __LINE__, cU("missing converter object address"), cU("F38"), cU("0"),
                 errmask);
  if (in == 0 && out == 0)
    return Error(RSCPEINVAL, __LINE__, cU("use rscpcpe_code_page_exists"), cU("CP9"),
                 cU("rscpcpe_code_page_exists"), errmask);
  // The warning names the line its readers have always been told to look
  // up, wherever the check stands in this file.
  if (errmask != RSCP_EXPECT_ALL)
    fprintf(stderr, "rscpc(%d): p_errmask = %lx / h_errmask = %lx ?\n", 16173,
            static_cast<long>(errmask), -1L);
  if (rscph_function_trace_on()) Trace(o);
  // A reset clears both sides and the shift states, even if one side is asked for. Without it just
  // the requested side is cleared and the shift states stay, which LookupSide then checks.
  if (reset != 0) {
    o->in_set = o->out_set = 0;
    o->in_no = o->out_no = 0;
    o->in_maxln = o->out_maxln = 0;
    o->in_major = o->in_minor = 0;
    o->langu_dep_in_major = 0;
    o->use_other_in = 0;
    o->out_major = o->out_minor = 0;
    o->in_space.len = o->out_space.len = 0;
    o->in_ambiguous = 0;
    o->active_major = 0;
    o->out_ambiguous = 0;
    o->use_other_out = 0;
    Cp(o->used_outcode, kNone);
    o->iso2022 &= ~((0xFu << 10) | (0xFu << 24));
    // A language or third code page set explicitly survives the reset; one found by an earlier
    // lookup is dropped.
    if (o->ccci_explicit_langu == 0) {
      o->ccci_langu = 0;
      o->ccci_ambig_langu = 0;
    }
    if (o->ccci_explicit_3rdCP == 0) Cp(o->ccci_3rdCP, kNone);
  } else {
    if (in != 0) {
      o->in_set = 0;
      o->in_no = 0;
      o->in_maxln = 0;
      o->in_major = o->in_minor = 0;
      o->langu_dep_in_major = 0;
      o->use_other_in = 0;
      o->in_space.len = 0;
      o->in_ambiguous = 0;
    }
    if (out != 0) {
      o->out_set = 0;
      o->out_no = 0;
      o->out_maxln = 0;
      o->out_major = o->out_minor = 0;
      o->out_space.len = 0;
      o->out_ambiguous = 0;
      o->use_other_out = 0;
      Cp(o->used_outcode, kNone);
    }
  }
  const bool both = in != 0 && out != 0;
  // Comes before the cache is checked, so a plain copy works without one. A filter rules it out,
  // because then characters have to be looked at.
  if (both && o->do_filter == 0 && Same(o->incode, o->outcode)) {
    o->method = rscpm_direct;
    return 0;
  }
  if (!rscpCCCUsable()) return NotInitialized(__LINE__, errmask);
  bool stale;
  {
    // The reader lives in its own block so that it is gone before Reorg is called.
    rscpCCCReader reader;
    if (reader.get() == nullptr) return NotInitialized(__LINE__, errmask);
    stale = rscpReorgDone(reader.get()) == 0;
  }
  if (stale) {
    const int rc = Reorg(0, errmask);
    if (rc != 0) return rc;
    // The reorganisation can end without error and still leave the cache in another state, so the
    // state is asked again.
    if (h_ccc_state.load() != CCC_initialized) return NotInitialized(__LINE__, errmask);
  }
  if (o->ccci_explicit_langu == 0) rscpHook_GetUserUsingLang(&o->ccci_langu);

  // Fixed methods without tables for ASCII-based and 2-4 byte Unicode pages,
  // when the profile asks for them.
  if (both) {
    const ZOR_UC *many = rscpHook_zorgparam(cU("rscp/shortcut_many_converters"));
    int n = 0;
    if (many != nullptr && rscpParseInt(many, &n) && n != 0) {
      // "1..." and "4110" count as ASCII-based here, "4100" to "4105" as wide Unicode. An even
      // last digit means big-endian and an odd one little-endian: "1100" to "4102" gets
      // BRUTE_A_U2B, "4102" to "4103" gets U2_swap.
      auto ascii = [](const ZOR_UC *cp) { return cp[0] == cU('1') || Is(cp, "4110"); };
      auto uni = [](const ZOR_UC *cp) {
        return cp[0] == cU('4') && cp[1] == cU('1') && cp[2] == cU('0') && cp[3] >= cU('0') &&
               cp[3] <= cU('5');
      };
      auto even = [](const ZOR_UC *cp) { return (cp[3] - cU('0')) % 2 == 0; };
      const rscpA7 in7 = rscpToA7(o->incode, 4), out7 = rscpToA7(o->outcode, 4);
      int m = rscpm_unknownMeth;
      if (ascii(o->incode) && ascii(o->outcode)) {
        m = rscpm_direct;
        Announce("rscpc: %4.4s->%4.4s: ZORCCM_direct\n", in7.c, out7.c);
      } else if (ascii(o->incode) && uni(o->outcode) && even(o->outcode)) {
        m = rscpm_BRUTE_A_U2B;
        Announce("rscpc: %4.4s->%4.4s: ZORCCM_BRUTE_A_U2B\n", in7.c, out7.c);
      } else if (ascii(o->incode) && uni(o->outcode)) {
        m = rscpm_BRUTE_A_U2L;
        Announce("rscpc: %4.4s->%4.4s: ZORCCM_BRUTE_A_U2L\n", in7.c, out7.c);
      } else if (uni(o->incode) && ascii(o->outcode) && even(o->incode)) {
        m = rscpm_BRUTE_U2B_A;
        Announce("rscpc: %4.4s->%4.4s: ZORCCM_BRUTE_U2B_A\n", in7.c, out7.c);
      } else if (uni(o->incode) && ascii(o->outcode)) {
        m = rscpm_BRUTE_U2L_A;
        Announce("rscpc: %4.4s->%4.4s: ZORCCM_BRUTE_U2L_A\n", in7.c, out7.c);
      } else if (uni(o->incode) && uni(o->outcode) && even(o->incode) == even(o->outcode)) {
        m = rscpm_direct;
        Announce("rscpc: %4.4s->%4.4s: ZORCCM_direct\n", in7.c, out7.c);
      } else if (uni(o->incode) && uni(o->outcode)) {
        m = rscpm_U2_swap;
        Announce("rscpc: %4.4s->%4.4s: ZORCCM_U2_swap\n", in7.c, out7.c);
      }
      if (m != rscpm_unknownMeth) {
        o->method = m;
        return 0;
      }
    }
  }

  // F1 decision.
  bool useF1 = false;
  const unsigned char *f1map = nullptr;
  const char *f1name = nullptr;
  {
    // Four characters without a terminator, as in the object.
    char src[4], dst[4];
    for (int i = 0; i < 4; ++i) {
      src[i] = static_cast<char>(o->incode[i]);
      dst[i] = static_cast<char>(o->outcode[i]);
    }
    const bool utf8 = Is(o->incode, "4110") || Is(o->outcode, "4110");
    // -1 means that F1 is not asked at all; 1 goes with the settings "only" and "enforce", 0 with
    // "try" and "customizable".
    int flag = -1;
    if (o->enforce_f1 == useF1_only || o->enforce_f1 == useF1_enforce)
      flag = 1;
    else if (o->enforce_f1 == useF1_try || o->enforce_f1 == useF1_customizable)
      flag = 0;
    // With "4110" on either side F1 is passed over, unless the setting allows nothing else; then
    // `a` stays -1 and the call ends in the error below.
    if (flag >= 0 && !(utf8 && o->enforce_f1 != useF1_only)) {
      const int a = utf8 ? -1 : rscpfacc2_ask_codeconv(src, dst, &f1map, &f1name, flag);
      if (a == 0 || a == 16 || a == 32 || a == 64) {
        o->method = rscpm_direct;
        return 0;
      }
      // These answers come with a 256-byte map. It is not stored here but inside the rounds, where
      // the locks are held.
      if ((a == 17 || a == 49 || a == 81) && f1map != nullptr && f1name != nullptr) {
        useF1 = true;
      } else if (o->enforce_f1 == useF1_only) {
        ZOR_UC p[64];
        snprintf_sUc(p, 64, cU("%*.*s&%*.*s&%s&%s&"), 4, 4, o->incode, 4, 4, o->outcode, cU("F1"),
                     cU("F1"));
        return Error(RSCPEINVAL, __LINE__, cU("F1 cannot handle pair"), cU("CPR"), p, errmask);
      }
    }
  }

  // After the semaphore is taken no path returns directly: errors leave the loop and reach the
  // single Release at the end.
  Locks locks;
  int rc = locks.Sema();
  if (rc != 0) return rc;
  {
    int st = 1;
    rc = rscpuaa__update_attach_address(1, 0, &st);
    // The attach update can come back with the write permission as well, so the lock state has to
    // follow it or the wrong release would be called.
    if (st == 2) locks.state = 2;
  }
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  if (rc == 0) {
    rscpCCC_t *ccc = rscpmpGet();
    // The shared counter may be changed under the write permission alone. Lookups without it count
    // in thread memory, and the next one that has it adds them: after three pending ones it adds 1
    // + 3 = 4.
    if (locks.state == 2) {
      ccc->create_objects += 1 + mem->pendingObjects;
      mem->pendingObjects = 0;
    } else {
      ++mem->pendingObjects;
    }
    h_mbc_copy.store(ccc->mbc_copy);
    // The object's version stamp is taken at the end, once its tables are
    // in place, not here: a retry after an overflow rebuilds the tables
    // under a newer stamp, and a lookup that fails has cleared the object's
    // table references, which a current stamp would have every later
    // conversion take as ready and refuse instead of looking them up again.
    //
    // An overflow left by an earlier lookup whose retry was used: recorded,
    // then the tables are rebuilt and the lookup goes on. Ending the lookup
    // on the flag would fail this and every later activation of the process
    // until something else rebuilt the tables: one page too large for the
    // cache would stop all conversion.
    if (ccc->overflow != 0) {
      Error(RSCPEINTERN, __LINE__, cU("'overflow' still not solved"), cU("CQ4"),
            cU("overflow&TRUE&&&&"), errmask);
      rc = InvalidateAndRebuild(cU("'overflow' still not solved"), &locks, errmask);
    }
  }
  // Each retry flag allows one rebuild, so a page that does not fit even in an empty cache ends in
  // an error. Input, F1 and shortcut share the first flag; output has its own.
  bool sharedRetry = false, outRetry = false, chosen = false, repeatIn = false, repeatOut = false;
  int firstMethod = rscpm_unknownMeth;
  // The limit ends the loop should the rounds keep asking for another.
  for (int round = 0; rc == 0 && round < 16; ++round) {
    rscpCCC_t *ccc = rscpmpGet();
    if (rscpReorgDone(ccc) == 0) {
      // The block is fetched anew after a reorganisation, and the mode tells it which locks are
      // held.
      if ((rc = Reorg(locks.state, errmask)) != 0) break;
      ccc = rscpmpGet();
    }
    // An overflow invalidates every table and tries once more.
    auto overflow = [&](const ZOR_UC *reasonText, bool *retry) {
      const ZOR_UC *reason = rscpmpGet()->overflow == 2 ? cU("CCCC seems damaged.") : reasonText;
      *retry = true;
      return InvalidateAndRebuild(reason, &locks, errmask);
    };
    // Writes into the caller's buffer of 80 characters and returns it, so the call can stand as an
    // argument. The replacement page is named in brackets after the requested one.
    auto loading = [&](ZOR_UC *reason, const ZOR_UC *code, const ZOR_UC *used, bool other,
                       const ZOR_UC *side) {
      if (other)
        snprintf_sUc(reason, 80, cU("Overflow. Loading %*.*s(%*.*s) for %s."), 4, 4, code, 4, 4,
                     used, side);
      else
        snprintf_sUc(reason, 80, cU("Overflow. Loading %*.*s for %s."), 4, 4, code, side);
      return reason;
    };
    if (useF1) {
      const ZOR_UC *text = nullptr;
      rc = F1Table(o, f1map, f1name, &locks, &text, errmask);
      // The tables are rebuilt once and the round is repeated. F1Table's text is just a marker
      // here, since the name has to be filled in first.
      if (rc == RSCPETOOLONG && text != nullptr && !sharedRetry) {
        ZOR_UC reason[80], name[40];
        int i = 0;
        for (; i < 39 && f1name[i] != 0 && f1name[i] != ' '; ++i)
          name[i] = static_cast<unsigned char>(f1name[i]);
        name[i] = 0;
        if (text[0] == cU('T'))
          snprintf_sUc(reason, 80, cU("Too many F1 tabs. Loading %s."), name);
        else
          snprintf_sUc(reason, 80, cU("Overflow. Loading F1 tab %s."), name);
        sharedRetry = true;
        if ((rc = InvalidateAndRebuild(reason, &locks, errmask)) != 0) break;
        continue;
      }
      if (rc != 0) {
        // Without a text the failure was not an overflow, and its own code is returned.
        if (text != nullptr)
          rc = Error(RSCPETOOLONG, __LINE__, cU("ZORPARAM(rsts/ccc/cache07) small"), cU("F1A"),
                     cU("cache07&?&?&"), errmask);
        break;
      }
      o->timestamp = rscpReorgVersion(rscpmpGet());
      break;
    }
    // After a language step `in` says whether the input has a replacement page, so a side without
    // one is not looked up twice. repeatIn brings the input back after an overflow has thrown its
    // tables away.
    if (in != 0 || (repeatIn && o->in_no != 0)) {
      const ZOR_UC *cp = o->use_other_in != 0 ? o->used_incode : o->incode;
      rc = lookup_in(o, cp, nullptr, &locks.state, errmask);
      if (rc == RSCPETOOLONG && !sharedRetry) {
        repeatIn = true;
        ZOR_UC reason[80];
        rc = overflow(loading(reason, o->incode, cp, o->use_other_in != 0, cU("input")),
                      &sharedRetry);
        if (rc != 0) break;
        continue;
      }
      if (rc != 0) break;
    }
    if (out != 0 || (repeatOut && o->out_no != 0)) {
      const ZOR_UC *cp = o->use_other_out != 0 ? o->used_outcode : o->outcode;
      if (o->use_1_subst != 0) {
        const ZOR_UC *t = cU("rscpCObj_t-->ccci_use_1_subst ignored.");
        rscptf2(t, rscpLen(t));
      }
      rc = lookup_out(o, cp, nullptr, &locks.state, errmask);
      if (rc == RSCPETOOLONG && !outRetry) {
        repeatOut = true;
        ZOR_UC reason[80];
        rc = overflow(loading(reason, o->outcode, cp, o->use_other_out != 0, cU("output")),
                      &outRetry);
        if (rc != 0) break;
        continue;
      }
      if (rc != 0) break;
    }
    // With one side there is no pair to choose a method for, so the object is stamped and done.
    if (!both) {
      o->timestamp = rscpReorgVersion(rscpmpGet());
      break;
    }
    bool again = false;
    if (!chosen) {
      // The two wishes exclude each other. The conflict is reported, the substitution is dropped,
      // and the lookup goes on.
      if (o->use_1_copy != 0 && (o->use_c_subst != 0 || o->use_1_subst != 0)) {
        Error(RSCPENOCONV, __LINE__, cU("Either subst or 1_copy"), cU("F1B"), nullptr, errmask);
        o->use_c_subst = 0;
        o->use_1_subst = 0;
      }
      if (o->use_c_subst != 0 && o->subst_code == 0) o->subst_code = 35;
      const Choice c = Choose(o, Find(rscpmpGet(), o->incode));
      // A pair without a method is refused as an unsupported pair, GOF to
      // UTF-8 too: let through with its method unknown, its activation
      // would succeed and every conversion of the object then refuse.
      if (c.unsupported || c.method == rscpm_unknownMeth) {
        rc = Unsupported(o, errmask);
        break;
      }
      int m = c.method;
      // With ISO-2022 input some methods cannot follow the shifts and are refused; the plain table
      // methods are exchanged for their 2022 forms.
      if (rscpIn2022All(o) != 0 && m <= 28) {
        if ((m >= 7 && m <= 11) || m == 27 || m == 28) {
          ZOR_UC text[128];
          snprintf_sUc(text, 128, cU("'%*.*s'->'%*.*s': %s->%s cannot combine %s with ISO-2022"), 4,
                       4, o->incode, 4, 4, o->outcode, rscpnn__name_nlsmajor(o->in_major),
                       rscpnn__name_nlsmajor(o->out_major), rscpnm__name_method(m));
          rc = Error(RSCPENOCONV, __LINE__, text, cU("CPR"), nullptr, errmask);
          break;
        }
        if (m == rscpm_mbconv_tab)
          m = rscpm_mbconv_2022tab;
        else if (m == rscpm_tab || m == rscpm_l_tab)
          m = rscpm_2022_tab;
      }
      // Kept outside the object because each lookup sets the object's method back to unknown. It
      // is put back below in every round.
      firstMethod = m;
      chosen = true;
      // The resets come before the steps, since LanguageStep compares its page with the
      // replacement in use and would otherwise skip or keep the wrong one.
      if (c.outReset) {
        o->use_other_out = 0;
        o->langu_dep_in_major = o->in_major;
        Cp(o->used_outcode, o->outcode);
      }
      if (c.inReset) {
        o->use_other_in = 0;
        o->langu_dep_in_major = o->in_major;
        Cp(o->used_incode, o->incode);
      }
      if (c.inStep) LanguageStep(o, true, &again);
      if (c.outStep) LanguageStep(o, false, &again);
    }
    o->method = firstMethod;
    o->active_major = o->in_major;
    if (o->in_major == NLS_ZOR16 || (o->in_major == 0 && h_expect_dbc.load() != 0))
      fprintf(stderr, "rscpc(%d): No h_last_NLS_to_4000. I have to guess %s\n", 18668,
              rscpToA7(rscpnn__name_nlsmajor(o->in_major)).c);
    if (again) {
      in = o->use_other_in;
      out = o->use_other_out;
      // The next round fetches just the replaced sides. `chosen` stays true, so the method still
      // follows the pages asked for and not their replacements.
      if (in == 0 && out == 0) {
        o->timestamp = rscpReorgVersion(rscpmpGet());
        break;
      }
      continue;
    }
    // Shortcuts are limited to plain table conversion without ambiguity, with control codes on
    // "try" and own characters ignored. In addition, each of the two rows must carry at least one
    // of the three flags.
    if (o->in_ambiguous == 0 && o->out_ambiguous == 0 && o->enforce_f1 < 2 &&
        o->method == rscpm_tab && o->ctrlcodes == rscpCtrlCodeCv_try &&
        o->ownCh == rscpZOROwnChCv_ignore) {
      rscpLookupRow_t *ir = Find(rscpmpGet(), o->incode), *orow = Find(rscpmpGet(), o->outcode);
      const uint16_t flags = RSCP_ROW_FIRST_FLAG | RSCP_ROW_1160_8341 | RSCP_ROW_7BIT_ASCII;
      if (ir != nullptr && orow != nullptr && (ir->iso2022 & flags) != 0 &&
          (orow->iso2022 & flags) != 0) {
        rc = Shortcut(o, &locks, errmask);
        if (rc == RSCPETOOLONG && !sharedRetry) {
          ZOR_UC reason[80];
          snprintf_sUc(reason, 80, cU("Overflow. Enter T1shortcut %*.*s->%*.*s."), 4, 4, o->incode,
                       4, 4, o->outcode);
          sharedRetry = true;
          // The rebuild removed the tables of both sides, so both are looked up again and the
          // method is chosen afresh.
          repeatIn = repeatOut = true;
          in = out = 1;
          if ((rc = InvalidateAndRebuild(reason, &locks, errmask)) != 0) break;
          chosen = false;
          continue;
        }
        if (rc != 0) break;
      }
    }
    o->timestamp = rscpReorgVersion(rscpmpGet());
    break;
  }
  // A half-finished pair must not look usable.
  if (rc != 0 && both) o->method = rscpm_unknownMeth;
  const int rel = locks.Release();
  // An error of the lookup goes before one of the release.
  return rc != 0 ? rc : rel;
}

// ------------------------------------------------------------- queries

namespace {

// A query that reads the cache, its entry and result traced through the
// function-trace hooks (the result as the int the return hook takes).
template <typename R = int, typename F>
R Traced(const ZOR_UC *name, F body) {
  // The trace shows the result as an int; the caller gets it in full width.
  rscpFnTrace trace(name);
  const R r = body();
  trace.Result(static_cast<int>(r));
  return r;
}

}  // namespace

// Copies the row of a code page to `out`, which may be null when just its existence matters. For
// an unknown page `out` is left untouched. The cache is reconnected or reorganised first if its
// state calls for it.
int GetCPInfo(const ZOR_UC *cp, rscpLookupRow_t *out) {
  return Traced(cU("GetCPInfo"), [&]() -> int {
    if (!rscpCCCUsable()) return NotInitialized(__LINE__, RSCP_EXPECT_ALL);
    if (h_ccc_state.load() == CCC_reinitialize) {
      const int rc = rscpr__reconnect(RSCP_EXPECT_ALL);
      if (rc != 0) return rc;
    }
    if (rscpmpGet() != nullptr && rscpReorgDone(rscpmpGet()) == 0) {
      const int rc = Reorg(0, RSCP_EXPECT_ALL);
      if (rc != 0) return rc;
    }
    // Asked after both repairs, as either can leave the cache in another state.
    if (h_ccc_state.load() != CCC_initialized) return NotInitialized(__LINE__, RSCP_EXPECT_ALL);
    int rc = rscpHook_GetSemaphore(65, 0);
    if (rc != 0) return rc;
    rscpCCC_t *ccc = rscpmpGet();
    h_mbc_copy.store(ccc != nullptr ? ccc->mbc_copy : 0);
    int st = 1;
    rscpuaa__update_attach_address(1, 0, &st);
    ++rscpgtm__get_thread_mem()->pendingLookups;
    const rscpLookupRow_t *row = Find(ccc, cp);
    // The copy is made while the semaphore is held, so the caller can use it after the release.
    if (row != nullptr && out != nullptr) *out = *row;
    // The release must match what the attach update left held, as in lookup_convert_tables. The
    // locks go before the error text is built.
    const int rel = st == 2 ? rscpReleaseWritePermissionAndSema(66) : rscpHook_RelSemaphore(66, 0);
    if (row == nullptr) {
      ZOR_UC text[64], p[8] = {cp[0], cp[1], cp[2], cp[3], 0};
      snprintf_sUc(text, 64, cU("character code \"%*.*s\" unknown"), 4, 4, cp);
      return Error(RSCPENOCONV, __LINE__, text, cU("F43"), p);
    }
    return rel;
  });
}

int rscpcpe_code_page_exists(const ZOR_UC *cp) {
  // 0 when the page exists, otherwise the error that GetCPInfo reports.
  return Traced(cU("rscpcpe_code_page_exists"), [&] { return GetCPInfo(cp, nullptr); });
}

int rscpcpe__w_lock(const ZOR_UC *cp) {
  // Takes no semaphore, attaches nothing and starts no reorganisation; the reader alone gives
  // access.
  rscpCCCReader reader;
  if (Find(reader.get(), cp) != nullptr) return 0;
  ZOR_UC text[64], p[8] = {cp[0], cp[1], cp[2], cp[3], 0};
  snprintf_sUc(text, 64, cU("character code \"%*.*s\" unknown"), 4, 4, cp);
  return Error(RSCPENOCONV, __LINE__, text, cU("F43"), p);
}

int rscpKindiOfCP(const ZOR_UC *cp) {
  return Traced(cU("rscpKindiOfCP"), [&]() -> int {
    rscpCCCReader reader;
    const rscpLookupRow_t *r = Find(reader.get(), cp);
    if (r == nullptr) return 0;
    const int m = r->major;
    // Major 0 does not tell ASCII from EBCDIC, so the code of the blank decides: 0x20 is ASCII and
    // gives 3, 0x40, which is '@', is EBCDIC and gives 2.
    if (m == 0) {
      if (r->space_len <= 0) return 0;
      if (r->space_len > 1) return 1;
      if (r->balg[0] == ' ') return 3;
      if (r->balg[0] == '@') return 2;
      return 1;
    }
    if (m == NLS_JIS) return r->minor != 0 ? 1 : 3;
    if (m == NLS_GOF_E) return 2;
    if (m == 1 || (m >= 3 && m <= 8) || m == 20 || m == 25 || m == 30 || (m >= 34 && m <= 36) ||
        m == 39)
      return 3;
    switch (m) {
      case 12: return 4;
      case 10:
      case 13:
      case 19: return 5;
      case 14:
      case 16: return 6;
      case 11: return 7;
      case 15: return 8;
      default: return 0;
    }
  });
}

int rscpIsStacking(const ZOR_UC *cp) {
  return Traced(cU("rscpIsStacking"), [&]() -> int {
    rscpCCCReader reader;
    const rscpLookupRow_t *r = Find(reader.get(), cp);
    // An unknown code page and a row with 0 cannot be told apart by the caller.
    return r != nullptr ? r->piled : 0;
  });
}

int rscpCtrlCodeKindOfLookup(const rscpLookupRow_t *r) {
  const int m = r->major;
  // The length of the blank and the place of its 0x20 byte give width and byte order: 20 00 yields
  // 6 and 00 20 yields 7, or 1 for major 19. With four bytes, 20 first yields 8 and 20 last yields
  // 9. The row must not be null.
  switch (r->space_len) {
    case 1:
      if (r->balg[0] == ' ') {
        if ((m >= 1 && m <= 3) || m == 30 || (m >= 34 && m <= 36) || m == 39) return 2;
        return m == 12 ? 5 : 3;
      }
      return r->balg[0] == '@' ? 4 : 0;
    case 2:
      if (r->balg[0] == ' ') return 6;
      if (r->balg[1] == ' ') return m == 19 ? 1 : 7;
      return 0;
    case 4:
      if (r->balg[0] == ' ') return 8;
      if (r->balg[3] == ' ') return 9;
      return 0;
    default: return 0;
  }
}

uint64_t getSpaceOfCP(const ZOR_UC *cp) {
  return Traced<uint64_t>(cU("getSpaceOfCP"), [&]() -> uint64_t {
    rscpCCCReader reader;
    const rscpLookupRow_t *r = Find(reader.get(), cp);
    if (r == nullptr) return 0;
    uint32_t b = 0;
    memcpy(&b, r->balg, 4);
    // The length is in the upper 32 bits and the four bytes of the blank are in the lower, in the
    // machine's byte order. On a little-endian machine a one-byte 0x20 followed by zeros gives
    // 0x0000000100000020. An unknown page gives 0.
    return static_cast<uint64_t>(static_cast<uint32_t>(r->space_len)) << 32 | b;
  });
}

int rscpDBKindOfCP(const ZOR_UC *raw) {
  return Traced(cU("rscpKindiOfCP"), [&]() -> int {
    unsigned char bytes[8] = {};
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(raw[i]);
    const uint32_t packed = rscpUnderstandCodePageNumber(bytes);
    ZOR_UC cp[4];
    // The packed number holds the first character in its lowest byte.
    for (int i = 0; i < 4; ++i) cp[i] = static_cast<ZOR_UC>((packed >> (8 * i)) & 0xFF);
    rscpCCCReader reader;
    const rscpLookupRow_t *r = Find(reader.get(), cp);
    if (r != nullptr) {
      const int m = r->major;
      if (m == 0) {
        if (r->space_len != 1) return 0;
        return r->balg[0] == ' ' ? 'A' : r->balg[0] == '@' ? 'E' : 0;
      }
      if ((m >= 1 && m <= 7) || m == 20 || m == 25 || m == 30 || (m >= 34 && m <= 36) || m == 39)
        return 'A';
      if (m >= 10 && m <= 16) return 'U';
      if (m == 21) return 'E';
      return 0;
    }
    // A page without a row is judged by its number: "1100" gives 'A' and "4110" gives 'U', but
    // "4500" gives 0.
    switch (cp[0]) {
      case cU('0'): return 'E';
      case cU('1'):
      case cU('6'):
      case cU('8'): return 'A';
      case cU('4'): return cp[1] >= cU('1') && cp[1] <= cU('4') ? 'U' : 0;
      default: return 0;
    }
  });
}

namespace {

// Case counts: 'D' and 'd' are different languages in the sets below.
bool In(ZOR_UC c, const char *set) {
  for (; *set != 0; ++set)
    if (c == static_cast<ZOR_UC>(*set)) return true;
  return false;
}
void Set(ZOR_UC *r, const char *s) {
  for (int i = 0; i < 4; ++i) r[i] = static_cast<ZOR_UC>(s[i]);
}

// Front-end rules A, B and C: the user's front-end code page decides.
void FrontEnd(char rule, uint8_t *ambig, ZOR_UC *third, ZOR_UC *r) {
  // Set even when the query below fails, since the result then rests on a default and not on the
  // language.
  if (ambig != nullptr) *ambig = 1;
  ZOR_UC f[4];
  if (rscpHook_GetUserFrontCodePage(f) != 0) {
    // Each rule has its own default, and `third` keeps its old value.
    Set(r, rule == 'A' ? "6110" : rule == 'B' ? "6101" : "6510");
    return;
  }
  if (third != nullptr) Cp(third, f);
  auto is3 = [&](const char *s) { return f[0] == s[0] && f[1] == s[1] && f[2] == s[2]; };
  auto is2 = [&](const char *s) { return f[0] == s[0] && f[1] == s[1]; };
  // The front-end page is matched by its first two or three digits: under rule A "1401" leads to
  // "6120" and "1610" to "6190". A page without a match gets the rule's default.
  if (rule == 'A') {
    if (is3("611") || is2("11"))
      Set(r, "6110");
    else if (is3("612") || is2("14"))
      Set(r, "6120");
    else if (is3("613"))
      Set(r, "6130");
    else if (is3("614") || is2("19"))
      Set(r, "6140");
    else if (is3("617") || is2("17"))
      Set(r, "6170");
    else if (is2("80"))
      Set(r, "6180");
    else if (is3("619") || is3("161"))
      Set(r, "6190");
    else
      Set(r, "6110");
  } else if (rule == 'B') {
    if (is2("80"))
      Set(r, "6280");
    else if (is2("83"))
      Set(r, "6230");
    else if (is2("84"))
      Set(r, "6240");
    else if (is2("85"))
      Set(r, "6250");
    else
      Set(r, "6101");
  } else {
    if (is3("651") || is2("11"))
      Set(r, "6510");
    else if (is3("657") || is2("17"))
      Set(r, "6570");
    else
      Set(r, "6510");
  }
}

// Leaves r alone for a language it does not list, so the caller must have put the unchanged page
// there first.
void Lang62(ZOR_UC l, uint8_t *ambig, ZOR_UC *third, ZOR_UC *r) {
  if (l == cU('1'))
    Set(r, "6240");
  else if (l == cU('3'))
    Set(r, "6250");
  else if (l == cU('J'))
    Set(r, "6280");
  else if (l == cU('M'))
    Set(r, "6230");
  else if (In(l, "7Ei"))
    FrontEnd('B', ambig, third, r);
}

}  // namespace

// Turns an ambiguous input page into the one for the language: "6100" with 'C' gives "6120". Pages
// that do not start with '6' come back unchanged, and then ambig is not touched either. `third` is
// written when the front-end page was asked for and found.
void InCodepagePlusLangu(const ZOR_UC *cp, const ZOR_UC *langu, uint8_t *ambig, ZOR_UC third[4],
                         ZOR_UC result[4]) {
  Cp(result, cp);
  if (cp[0] != cU('6')) return;
  // Cleared before the choice, because FrontEnd sets it to 1 when the language alone does not
  // decide.
  if (ambig != nullptr) *ambig = 0;
  // A missing language becomes a blank, which is in none of the sets, so the page stays as it is.
  const ZOR_UC l = langu != nullptr ? *langu : cU(' ');
  if (cp[1] == cU('1')) {
    if (In(l, "456CHLQd"))
      Set(result, "6120");
    else if (In(l, "FIKNOPSUVabc"))
      Set(result, "6110");
    else if (l == cU('G'))
      Set(result, "6170");
    else if (l == cU('J'))
      Set(result, "6101");
    else if (l == cU('T'))
      Set(result, "6190");
    else if (In(l, "7DEi"))
      FrontEnd('A', ambig, third, result);
  } else if (cp[1] == cU('2')) {
    Lang62(l, ambig, third, result);
  } else if (cp[1] == cU('5')) {
    if (In(l, "FIKNOPSUVabc"))
      Set(result, "6510");
    else if (l == cU('G'))
      Set(result, "6570");
    else if (l == cU('J'))
      Set(result, "6101");
    else if (In(l, "7DEi"))
      FrontEnd('C', ambig, third, result);
  }
}

// The output counterpart, with fewer targets: in the 61 group most listed languages share "6102"
// and 'T' gets "6103". The 62 group follows the same rules as for input.
void OutCodepagePlusLangu(const ZOR_UC *cp, const ZOR_UC *langu, uint8_t *ambig, ZOR_UC third[4],
                          ZOR_UC result[4]) {
  Cp(result, cp);
  if (cp[0] != cU('6')) return;
  const ZOR_UC l = langu != nullptr ? *langu : cU(' ');
  if (cp[1] == cU('1')) {
    if (ambig != nullptr) *ambig = 0;
    if (In(l, "4567CDEFGHIJKLNOPQSUVabcdi"))
      Set(result, "6102");
    else if (l == cU('T'))
      Set(result, "6103");
  } else if (cp[1] == cU('2')) {
    if (ambig != nullptr) *ambig = 0;
    Lang62(l, ambig, third, result);
  } else if (cp[1] == cU('5')) {
    if (ambig != nullptr) *ambig = 0;
    // Holds for every language, so this group has no use for `l`.
    Set(result, "6502");
  }
}
