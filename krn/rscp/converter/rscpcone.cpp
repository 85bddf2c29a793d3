// Single-character and unit-wise conversion on converter objects (see
// rscpcone.h).
#include "krn/rscp/converter/rscpcone.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "krn/rscp/converter/rscpctab.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpnm.h"
#include "zoruc.h"

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpcone.cpp#1 $ ZOR, withTHREAD_SAFE");

constexpr uint16_t kHash = 35;  // ZOR character number of "#"

int Fail(int rc, int line, const ZOR_UC *text, const ZOR_UC *key) {
  return rscpe__error(rc, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, line, text, key, nullptr, 0, nullptr,
                      0);
}

// The cache semaphore's call sites of the two unit-wise conversions.
struct Sites {
  int take, release;
};
constexpr Sites kOneCharSites{254, 255};
constexpr Sites kBaseCharsSites{256, 257};

// A side's tables and blank looked up again under the cache semaphore; the
// object's method stays what it was. The look-up may load the side's tables
// and then holds the write permission as well.
int LoadSide(rscpCObj_t *obj, bool input, Sites at) {
  const int method = obj->method;
  const ZOR_UC *cp = input ? (obj->use_other_in != 0 ? obj->used_incode : obj->incode)
                           : (obj->use_other_out != 0 ? obj->used_outcode : obj->outcode);
  int rc = rscpHook_GetSemaphore(at.take, 0);
  if (rc != 0) return rc;
  int state = 1;
  rc = input ? lookup_in(obj, cp, nullptr, &state, RSCP_EXPECT_ALL)
             : lookup_out(obj, cp, nullptr, &state, RSCP_EXPECT_ALL);
  obj->method = method;
  const int rel = state == 2 ? rscpReleaseWritePermissionAndSema(at.release)
                             : rscpHook_RelSemaphore(at.release, 0);
  return rc != 0 ? rc : rel;
}

// The blanks of the object's sides (the output's only when outLen is
// given). A stale object is looked up again first; a side whose blank is not
// known yet is looked up under the cache semaphore. A cache too full for
// that side's tables is emptied once (every loaded table invalidated) and
// the whole step repeated; the second overflow is returned. 512 when a side
// still has no blank.
int Blanks(rscpCObj_t *obj, Sites at, int *inLen, int *outLen) {
  if (!rscpCCCUsable())
    return Fail(RSCPENOCONV, __LINE__, cU("CCC not proper initialized"), cU("F34"));
  for (bool retried = false;; retried = true) {
    int rc = rscpctRefresh(obj, true, false);
    if (rc != 0) return rc;
    bool input = true;
    if (obj->in_space.len <= 0) rc = LoadSide(obj, true, at);
    if (rc == 0 && outLen != nullptr && obj->out_space.len <= 0) {
      input = false;
      rc = LoadSide(obj, false, at);
    }
    if (rc == RSCPETOOLONG && !retried) {
      const ZOR_UC *code = input ? obj->incode : obj->outcode;
      const ZOR_UC *used = input ? (obj->use_other_in != 0 ? obj->used_incode : obj->incode)
                                 : (obj->use_other_out != 0 ? obj->used_outcode : obj->outcode);
      ZOR_UC reason[80];
      snprintf_sUc(reason, 80, cU("Overflow. Loading %*.*s(%*.*s) for %s."), 4, 4, code, 4, 4, used,
                   input ? cU("input") : cU("output"));
      rc = rscpict3_invalidate_convert_tables(nullptr, nullptr, reason, rscpLen(reason),
                                              RSCP_EXPECT_ALL);
      if (rc != 0) return rc;
      continue;
    }
    if (rc != 0) return rc;
    break;
  }
  if (obj->in_space.len <= 0)
    return Fail(RSCPEUNIQ, __LINE__, cU("self->ccci_in_space.balg no set"), cU("CPX"));
  *inLen = obj->in_space.len;
  if (outLen == nullptr) return 0;
  if (obj->out_space.len <= 0)
    return Fail(RSCPEUNIQ, __LINE__, cU("self->ccci_out_space.balg no set"), cU("CPX"));
  *outLen = obj->out_space.len;
  return 0;
}

// One engine call on copies of the cursors from the given starts.
struct Try {
  int rc;
  ZOR_RAW *out;
  const ZOR_RAW *in;
};
Try Convert(rscpCObj_t *obj, ZOR_RAW *out, ZOR_RAW *outEnd, const ZOR_RAW *in,
            const ZOR_RAW *inEnd) {
  Try t{0, out, in};
  t.rc = rscpCConvert(obj, &t.out, outEnd, &t.in, inEnd);
  return t;
}

// The output windows of one character: d, 2d, ... bytes while they fit.
int OneCharInto(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                const ZOR_RAW *inWinEnd, int d, bool *widenInput) {
  *widenInput = false;
  const ZOR_RAW *in0 = *in;
  ZOR_RAW *out0 = *out;
  const long room = out_end - out0;
  for (long win = std::min<long>(d, room);; win += d) {
    if (win > room) return RSCPETOOLONG;
    const Try t = Convert(obj, out0, out0 + win, in0, inWinEnd);
    const bool consumed = t.in != in0;
    if (t.rc == 0 || ((t.rc == RSCPETOOLONG || t.rc == RSCPEUNIQ) && consumed)) {
      *out = t.out;
      *in = t.in;
      return 0;
    }
    if (t.rc == RSCPETOOLONG) continue;
    if (t.rc == RSCPEUNIQ && win <= d) {
      *widenInput = true;
      return RSCPEUNIQ;
    }
    *out = t.out;
    *in = t.in;
    return t.rc;
  }
}

// "#" by its ZOR character number; when the cache's character map does not
// know that number, by its Unicode value, so the unit is still marked.
int WriteHash(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end) {
  ZOR_RAW *const start = *out;
  int e = rscpCEncodeZor(obj, out, out_end, kHash);
  if (e == RSCPENOCONV) {
    *out = start;
    e = rscpCEncodeU4(obj, out, out_end, 0x23);
  }
  return e;
}

}  // namespace

int rscpCConvertInfoSubst(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                          const ZOR_RAW *in_end, int *subst_added, int *in_done, int *out_done,
                          void *bad_copy, unsigned *bad_len) {
  if (obj == nullptr || out == nullptr || in == nullptr || *out == nullptr || *in == nullptr)
    return Fail(RSCPEINVAL, __LINE__, cU("rscpCConvertInfoSubst: missing parameter"), cU("CP9"));
  ZOR_RAW *const out0 = *out;
  const ZOR_RAW *const in0 = *in;
  obj->use_c_subst = obj->use_1_subst = obj->use_1_copy = 0;
  // Both conversions stop at a cut character; only a caller that chose the
  // restartable mode has a text go on in the shift its last piece ended in.
  // Left in that mode, the object would hold this text's input shift into
  // the next, unrelated text of a caller that never asked for it, so the
  // caller's mode comes back before any return.
  const int32_t broken = obj->broken;
  obj->broken = broken == rscpbroken_stop_restartable ? broken : rscpbroken_stop_finally;
  // The restartable mode holds the input's shift in the object: the second
  // conversion reads the text again from its start, in the shift it began in.
  const uint32_t shift0 = obj->iso2022;
  int rc = rscpCConvert(obj, out, out_end, in, in_end);
  if (rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ) {
    if (bad_len != nullptr) *bad_len = 0;
    obj->broken = broken;
    return rc;
  }
  if (in_done != nullptr) *in_done = static_cast<int>(*in - in0);
  if (out_done != nullptr) *out_done = static_cast<int>(*out - out0);
  if (bad_len != nullptr) {
    const size_t rest = static_cast<size_t>(in_end - *in);
    const size_t n = bad_copy != nullptr ? std::min<size_t>(rest, *bad_len) : 0;
    if (n > 0) std::memmove(bad_copy, *in, n);
    *bad_len = static_cast<unsigned>(n);
  }
  obj->use_c_subst = 1;
  const uint32_t before = obj->noof_subst;
  *out = out0;
  *in = in0;
  obj->iso2022 = shift0;
  rc = rscpCConvert(obj, out, out_end, in, in_end);
  if (subst_added != nullptr) *subst_added += static_cast<int>(obj->noof_subst - before);
  obj->broken = broken;
  return rc;
}

int rscpCConvOneChar(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                     const ZOR_RAW *in_end) {
  if (obj == nullptr || out == nullptr || in == nullptr || *out == nullptr || *in == nullptr)
    return Fail(RSCPEINVAL, __LINE__, cU("rscpCConvOneChar: missing parameter"), cU("CP9"));
  if (obj->fill_rest == rscpfill_and_trunc_spaces || obj->fill_rest == 4)
    return Fail(RSCPECALL, __LINE__, cU("cannot count characters in trunc mode"), cU("C??"));
  int c = 0, d = 0;
  int rc = Blanks(obj, kOneCharSites, &c, &d);
  if (rc != 0) return rc;
  const int32_t broken = obj->broken;
  if (broken != rscpbroken_stop_finally && broken != rscpbroken_stop_restartable)
    obj->broken = rscpbroken_stop_restartable;
  for (long win = c;; win += c) {
    if (win > in_end - *in) {
      rc = Fail(RSCPEUNIQ, __LINE__, cU("Not enough bytes for a single char"), cU("CPW"));
      break;
    }
    bool widen = false;
    rc = OneCharInto(obj, out, out_end, in, *in + win, d, &widen);
    if (!widen) break;
  }
  obj->broken = broken;
  return rc;
}

int rscpCConvBaseChars(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                       const ZOR_RAW *in_end) {
  if (obj == nullptr || out == nullptr || in == nullptr || *out == nullptr || *in == nullptr)
    return Fail(RSCPEINVAL, __LINE__, cU("rscpCConvBaseChars: missing parameter"), cU("CP9"));
  int a = 0;
  const int rc = Blanks(obj, kBaseCharsSites, &a, nullptr);
  if (rc != 0) return rc;
  if (in_end - *in < a) return Fail(RSCPEUNIQ, __LINE__, cU("less than one char"), cU("CPW"));
  while (in_end - *in >= a) {
    const ZOR_RAW *const unit = *in;
    const int r = rscpCConvert(obj, out, out_end, in, unit + a);
    if (r == 0) continue;
    if (r != RSCPEUNIQ && r != RSCPENOCONV) return r;
    const int e = WriteHash(obj, out, out_end);
    if (e != 0) return e;
    *in = unit + a;
  }
  if (*in != in_end)
    return Fail(RSCPEUNIQ, __LINE__, cU("half of base character unit?"), cU("CPW"));
  return 0;
}

int rscpc_convert(char *out, int *out_len, const char *in, int *in_len, rscpCObj_t *obj) {
  if (out_len == nullptr || in_len == nullptr || *out_len < 0 || *in_len < 0 ||
      (out == nullptr && *out_len > 0) || (in == nullptr && *in_len > 0))
    return Fail(RSCPEINVAL, __LINE__, cU("rscpc_convert: missing parameter"), cU("CP9"));
  ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(out);
  const ZOR_RAW *i = reinterpret_cast<const ZOR_RAW *>(in);
  const int rc = rscpCConvert(obj, &o, o + *out_len, &i, i + *in_len);
  *out_len = static_cast<int>(o - reinterpret_cast<ZOR_RAW *>(out));
  *in_len = static_cast<int>(i - reinterpret_cast<const ZOR_RAW *>(in));
  return rc;
}

namespace {

// A side's blank, taken from its code page when the object has none yet.
rscpSpace_t SideBlank(rscpCObj_t *obj, bool in) {
  rscpSpace_t &s = in ? obj->in_space : obj->out_space;
  if (s.len <= 0) {
    const uint64_t v = getSpaceOfCP(in ? obj->incode : obj->outcode);
    for (int i = 0; i < 4; ++i) s.balg[i] = static_cast<uint8_t>(v >> (8 * i));
    s.len = static_cast<int32_t>(v >> 32);
  }
  return s;
}

// A copy buffer of the neutral forms, from the storage hook so that a
// host's storage manager sees it; given back at the end of the call.
struct Buffer {
  ZOR_RAW *block = nullptr;
  Buffer() = default;
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  ~Buffer() {
    if (block != nullptr) rscpHook_rstg_free(2, block, 254, 0);
  }
  ZOR_RAW *Get(size_t n) {
    block = static_cast<ZOR_RAW *>(rscpHook_rstg_get(2, 0, cU("RSCPCONE"), n == 0 ? 1 : n, 222, 0));
    return block;
  }
};

// The record of a failed copy buffer: its length as the parameter.
int NoMemory(int line, size_t n) {
  ZOR_UC p1[24];
  snprintf_sUc(p1, 24, cU("%ld&"), static_cast<long>(n));
  return rscpe__error(RSCPEINTERN, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, line,
                      cU("not enough memory"), cU("CP8"), p1, -1, nullptr, 0);
}

bool Odd(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 1) != 0; }

// The two neutral forms name themselves in their records.
enum class Neutral { kA, kPlain };

// The checks and the input copy both neutral forms share; 0 and the input
// range to convert (a copy when the caller's input is unaligned UTF-16:
// into local when it holds local_size bytes or fewer, then *in_local is
// set, else into copy).
int NeutralStart(rscpCObj_t *obj, ZOR_RAW **out, const ZOR_RAW **in, const ZOR_RAW *in_end,
                 Neutral form, rscpSpace_t *inB, rscpSpace_t *outB, Buffer *copy, ZOR_RAW *local,
                 size_t local_size, bool *in_local, const ZOR_RAW **ip, const ZOR_RAW **ipEnd) {
  if (obj == nullptr || out == nullptr || in == nullptr || *out == nullptr || *in == nullptr)
    return Fail(RSCPEINVAL, __LINE__, cU("missing parameter"), cU("CP9"));
  if (static_cast<const void *>(*out) == static_cast<const void *>(*in)) {
    ZOR_UC p1[80];
    if (form == Neutral::kA)
      snprintf_sUc(p1, 80, cU("rscpCConvertNeutralA&%p&==&%p&"), static_cast<const void *>(*out),
                   static_cast<const void *>(*in));
    else
      snprintf_sUc(p1, 80, cU("rscpCConvertNeutral&%p&==&%p&"), static_cast<const void *>(*out),
                   static_cast<const void *>(*in));
    return rscpe__error(RSCPEINVAL, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, __LINE__,
                        cU("overlapping buffers"), cU("CP9"), p1, -1, nullptr, 0);
  }
  *inB = SideBlank(obj, true);
  *outB = SideBlank(obj, false);
  if (inB->len == 4 || outB->len == 4)
    return rscpe__error(RSCPENOCONV, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, __LINE__,
                        form == Neutral::kA ? cU("rscpCConvertNeutralA with UCS4 (not impl)")
                                            : cU("rscpCConvertNeutral with UCS4 (not impl)"),
                        cU("F2K"), cU("UCS4"), -1, cU("... "), -1);
  *ip = *in;
  *ipEnd = in_end;
  *in_local = false;
  const size_t n = static_cast<size_t>(in_end - *in);
  if (inB->len != 2) return 0;
  if (n % 2 != 0) {
    ZOR_UC p1[24];
    snprintf_sUc(p1, 24, cU("%ld&"), static_cast<long>(n));
    return rscpe__error(RSCPEINVAL, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, __LINE__,
                        cU("Unicode and odd bytes"), cU("CP7"), p1, -1, nullptr, 0);
  }
  if (!Odd(*in)) return 0;
  ZOR_RAW *c = local;
  if (n <= local_size) {
    *in_local = true;
  } else {
    c = copy->Get(n);
    if (c == nullptr) return NoMemory(__LINE__, n);
  }
  std::memcpy(c, *in, n);
  *ip = c;
  *ipEnd = c + n;
  return 0;
}

}  // namespace

int rscpCConvertNeutralA(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                         const ZOR_RAW *in_end) {
  rscpSpace_t inB, outB;
  Buffer copy;
  bool in_local = false;
  const ZOR_RAW *ip = nullptr, *ipEnd = nullptr;
  if (in != nullptr && *in != nullptr && *in == in_end && out != nullptr && *out != *in) return 0;
  int rc = NeutralStart(obj, out, in, in_end, Neutral::kA, &inB, &outB, &copy, nullptr, 0,
                        &in_local, &ip, &ipEnd);
  if (rc != 0) return rc;
  ZOR_RAW *o = *out;
  if (outB.len == 2 && Odd(o)) {
    if (o >= out_end)
      return Fail(RSCPETOOLONG, __LINE__, cU("convert output buffer overflow"), cU("CPW"));
    ++o;
  }
  ZOR_RAW *const o0 = o;
  const ZOR_RAW *const ip0 = ip;
  rc = rscpCConvert(obj, &o, out_end, &ip, ipEnd);
  const long consumed = ip - ip0;
  if (inB.len > 0 && outB.len > 0) {
    const long want = outB.len * consumed / inB.len;
    while (o - o0 + outB.len <= want && out_end - o >= outB.len) {
      std::memcpy(o, outB.balg, static_cast<size_t>(outB.len));
      o += outB.len;
    }
  }
  *out = o;
  *in += consumed;
  return rc;
}

int rscpCConvertNeutral(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end) {
  rscpSpace_t inB, outB;
  Buffer copy, result;
  // Small copies stay on the stack: one buffer, for the input or else for
  // an output that must be moved to an odd address.
  constexpr size_t kLocal = 2048;
  ZOR_RAW local[kLocal];
  bool in_local = false;
  const ZOR_RAW *ip = nullptr, *ipEnd = nullptr;
  if (in != nullptr && *in != nullptr && *in == in_end && out != nullptr && *out != *in) return 0;
  int rc = NeutralStart(obj, out, in, in_end, Neutral::kPlain, &inB, &outB, &copy, local, kLocal,
                        &in_local, &ip, &ipEnd);
  if (rc != 0) return rc;
  const ZOR_RAW *const ip0 = ip;
  if (outB.len == 2 && Odd(*out)) {
    const size_t room = static_cast<size_t>(out_end - *out);
    ZOR_RAW *r = local;
    if (in_local || room > kLocal) {
      r = result.Get(room);
      if (r == nullptr) return NoMemory(__LINE__, room);
    }
    ZOR_RAW *o = r;
    rc = rscpCConvert(obj, &o, r + room, &ip, ipEnd);
    std::memcpy(*out, r, static_cast<size_t>(o - r));
    *out += o - r;
  } else {
    rc = rscpCConvert(obj, out, out_end, &ip, ipEnd);
  }
  *in += ip - ip0;
  return rc;
}
