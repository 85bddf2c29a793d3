// The system-character forms of the public calls, and the thin thunks
// through which SNC reaches the kernel's loader, profile parameters and
// error information. SNC's own texts are 8-bit; in the 8-bit build the
// conversions below are copies.
#include <cstring>
#include <new>

#include "flat/pf.h"
#include "krn/dptrc/err.h"
#include "krn/snc/sncint.h"
#include "zorresult.h"

namespace {

// 8-bit text into system characters (bytes kept as code units), at most
// size-1 characters, always terminated.
void ToUc(ZOR_UC *dst, size_t size, const char *src) {
  size_t i = 0;
  for (; src != nullptr && src[i] != '\0' && i + 1 < size; ++i)
    dst[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(src[i]));
  dst[i] = 0;
}

// System characters into 8-bit text: the low byte of every code unit.
void FromUc(char *dst, size_t size, const ZOR_UC *src) {
  size_t i = 0;
  for (; src != nullptr && src[i] != 0 && i + 1 < size; ++i)
    dst[i] = static_cast<char>(src[i] & 0xFF);
  dst[i] = '\0';
}

// Room of the per-thread copies: every text a caller can set through the
// system-character forms (a library name narrowed into 1024 characters)
// comes back whole.
constexpr size_t kHeldRoom = 1025;

// Two copies a thread: a caller may hold the last two texts it asked for.
struct HeldUcRing {
  ZOR_UC copy[2][kHeldRoom];
  int next = 0;
};
// A slot outlives its thread: a text handed out stays readable until a
// later call overwrites it.
ZorLasting<ZorResultStore<HeldUcRing>> gHeldUc;

// A constant 8-bit text as system characters: the text itself in the
// 8-bit build, else a per-thread copy (an empty text without memory for
// the thread's first copy).
const ZOR_UC *AsUc(const char *text) {
  if constexpr (sizeof(ZOR_UC) == 1) {
    return reinterpret_cast<const ZOR_UC *>(text);
  } else {
    HeldUcRing *ring = gHeldUc.value.MineOrNull();
    if (ring == nullptr) return cU("");
    ZOR_UC *out = ring->copy[ring->next ^= 1];
    ToUc(out, kHeldRoom, text);
    return out;
  }
}

}  // namespace

// ------------------------------------------------------------ wrappers

const ZOR_UC *SncErrorNameU(int rc) { return AsUc(SncErrorName(rc)); }
const ZOR_UC *SncErrorDescriptionU(int rc) { return AsUc(SncErrorDescription(rc)); }

ZOR_UC *SncErrorNameU_r(int rc, ZOR_UC *buffer, unsigned len) {
  if (buffer == nullptr || len == 0) return nullptr;
  ToUc(buffer, len, SncErrorName(rc));
  return buffer;
}

ZOR_UC *SncErrorDescriptionU_r(int rc, ZOR_UC *buffer, unsigned len) {
  if (buffer == nullptr || len == 0) return nullptr;
  ToUc(buffer, len, SncErrorDescription(rc));
  return buffer;
}

int SncErrorInformationU(SNC_HDL hdl, int rc, SNC_ERROR_INFO *info) {
  if (info == nullptr) return SNCERR_FUNC_ARGS;
  *info = SNC_ERROR_INFO{};
  SNC_ERROR_INFO own{};
  int result = SncErrorInformation(hdl, rc, &own);
  *info = own;
  return result;
}

unsigned char SncGetErrorTextU(SNC_HDL hdl, int number, ZOR_UC *buffer, unsigned len) {
  if (buffer == nullptr || len == 0) return 0;
  buffer[0] = 0;
  if constexpr (sizeof(ZOR_UC) == 1) {
    return SncGetErrorText(hdl, number, reinterpret_cast<char *>(buffer), len);
  } else {
    char narrow[1024];
    unsigned n = len < sizeof narrow ? len : static_cast<unsigned>(sizeof narrow);
    unsigned char copied = SncGetErrorText(hdl, number, narrow, n);
    if (copied) ToUc(buffer, len, narrow);
    buffer[len - 1] = 0;  // as the 8-bit call leaves its buffer
    return copied;
  }
}

int SncSetTraceFileU(FILE *fp) { return SncSetTraceFile(fp); }

namespace {

// An 8-bit text as system characters, held per thread (ring of two).
const ZOR_UC *HeldUc(const char *text) {
  if (text == nullptr) return nullptr;
  return AsUc(text);
}

// A system-character text narrowed into an 8-bit copy (the text itself in
// the 8-bit build); null stays null. Each character becomes its low byte,
// so a character above 0xFF has no 8-bit form: its low byte would name
// someone else (U+0141 would become "A"), so such a text is refused with
// SNCERR_UNICODE_CONVERSION, and one longer than the copy with
// SNCERR_NAME_TOO_LONG, since cut it would be another name too.
struct Narrow {
  explicit Narrow(const ZOR_UC *text) {
    if (text == nullptr) return;
    if constexpr (sizeof(ZOR_UC) == 1) {
      ptr = reinterpret_cast<const char *>(text);
    } else {
      size_t i = 0;
      for (; text[i] != 0; ++i) {
        if (static_cast<uint32_t>(text[i]) > 0xFFu) {
          rc = SNCERR_UNICODE_CONVERSION;
          return;
        }
        if (i + 1 >= sizeof copy) {
          rc = SNCERR_NAME_TOO_LONG;
          return;
        }
        copy[i] = static_cast<char>(text[i]);
      }
      copy[i] = '\0';
      ptr = copy;
    }
  }
  const char *ptr = nullptr;
  int rc = SNCERR_OK;
  char copy[sizeof(ZOR_UC) == 1 ? 1 : 1025];
};

// Calls call with the 8-bit copy of text; a text that has none is refused
// before the call and recorded in the thread's error information.
template <typename F>
int WithNarrow(const ZOR_UC *text, F call) {
  const Narrow n(text);
  if (n.rc != SNCERR_OK) {
    SncErrSet(n.rc);
    return n.rc;
  }
  return call(n.ptr);
}

}  // namespace

int SncInitU(unsigned prg, const ZOR_UC *ini_filename, unsigned char *sec_avail) {
  if constexpr (sizeof(ZOR_UC) == 1) {
    return SncInit(prg, reinterpret_cast<const char *>(ini_filename), sec_avail);
  } else {
    // One character more than the 8-bit call keeps: a longer name reaches
    // it long enough to be refused, not cut to one it would keep.
    char narrow[SNC_INI_NAME_MAX + 2];
    FromUc(narrow, sizeof narrow, ini_filename);
    return SncInit(prg, ini_filename ? narrow : nullptr, sec_avail);
  }
}

int SncSetParamU(int id, const ZOR_UC *value) {
  return WithNarrow(value, [&](const char *n) { return SncSetParam(id, n); });
}

namespace {

// A parameter's text handed out as system characters. A library name set
// through the 8-bit call or the environment may be longer than the copy
// holds: it is refused with SNCERR_NAME_TOO_LONG rather than handed out cut
// as another library's name.
int HeldParam(int rc, const char *own, const ZOR_UC **text) {
  if (text == nullptr) return rc;
  *text = nullptr;
  if constexpr (sizeof(ZOR_UC) > 1) {
    if (own != nullptr && strlen(own) >= kHeldRoom) {
      if (rc != SNCERR_OK) return rc;
      SncErrSet(SNCERR_NAME_TOO_LONG);
      return SNCERR_NAME_TOO_LONG;
    }
  }
  *text = HeldUc(own);
  return rc;
}

}  // namespace

int SncGetParamU(int id, const ZOR_UC **text, int *value) {
  const char *own = nullptr;
  const int rc = SncGetParam(id, &own, value);
  return HeldParam(rc, own, text);
}

int SncGetSessionParamU(SNC_HDL hdl, int id, const ZOR_UC **text, int *value) {
  const char *own = nullptr;
  const int rc = SncGetSessionParam(hdl, id, &own, value);
  return HeldParam(rc, own, text);
}

namespace {

// An 8-bit result copied into a caller's buffer of system characters.
template <typename F>
int IntoUc(ZOR_UC *buf, size_t max, F call) {
  if constexpr (sizeof(ZOR_UC) == 1) {
    return call(reinterpret_cast<char *>(buf), max);
  } else {
    if (buf == nullptr || max == 0) return call(nullptr, 0);
    char narrow[1025];
    const size_t n = max < sizeof narrow ? max : sizeof narrow;
    int rc = call(narrow, n);
    ToUc(buf, max, rc == SNCERR_OK ? narrow : "");
    return rc;
  }
}

}  // namespace

int SncSessionInitiatorU(SNC_HDL hdl, unsigned auth_type, size_t hint, const ZOR_UC *target) {
  return WithNarrow(target,
                    [&](const char *n) { return SncSessionInitiator(hdl, auth_type, hint, n); });
}
int SncSessionAcceptFromU(SNC_HDL hdl, size_t hint, const ZOR_UC *from_name) {
  return WithNarrow(from_name, [&](const char *n) { return SncSessionAcceptFrom(hdl, hint, n); });
}
int SncSetMyNameU(SNC_HDL hdl, const ZOR_UC *myname) {
  return WithNarrow(myname, [&](const char *n) { return SncSetMyName(hdl, n); });
}
int SncNameToAclKeyU(const ZOR_UC *name, const void **aclkey, int *aclkey_len) {
  return WithNarrow(name, [&](const char *n) { return SncNameToAclKey(n, aclkey, aclkey_len); });
}
int SncNameToAclKeyU_r(const ZOR_UC *name, void *buf, size_t buf_max, size_t *buf_len) {
  return WithNarrow(name,
                    [&](const char *n) { return SncNameToAclKey_r(n, buf, buf_max, buf_len); });
}
int SncAclKeyToNameU(const void *aclkey, int aclkey_len, const ZOR_UC **name) {
  const char *own = nullptr;
  int rc = SncAclKeyToName(aclkey, aclkey_len, name ? &own : nullptr);
  if (name != nullptr) *name = HeldUc(own);
  return rc;
}
int SncAclKeyToNameU_r(const void *aclkey, size_t aclkey_len, ZOR_UC *buf, size_t buf_max) {
  return IntoUc(buf, buf_max,
                [&](char *b, size_t m) { return SncAclKeyToName_r(aclkey, aclkey_len, b, m); });
}
int SncGetPeerNameU(SNC_HDL hdl, const ZOR_UC **peer_name) {
  const char *own = nullptr;
  int rc = SncGetPeerName(hdl, peer_name ? &own : nullptr);
  if (peer_name != nullptr) *peer_name = HeldUc(own);
  return rc;
}
int SncGetMyNameU(SNC_HDL hdl, const ZOR_UC **myname) {
  const char *own = nullptr;
  int rc = SncGetMyName(hdl, myname ? &own : nullptr);
  if (myname != nullptr) *myname = HeldUc(own);
  return rc;
}
int SncGetMyNameU_r(SNC_HDL hdl, ZOR_UC *buf, size_t buf_max) {
  return IntoUc(buf, buf_max, [&](char *b, size_t m) { return SncGetMyName_r(hdl, b, m); });
}
int SncGetIdentityU(SNC_HDL hdl, ZOR_UC *name_buf, size_t max, int role, int check, int *lifetime) {
  return IntoUc(name_buf, max, [&](char *b, size_t m) {
    return SncGetIdentity(hdl, b, m, role, check, lifetime);
  });
}
int SncGetPeerAdapterNameU(SNC_HDL hdl, ZOR_UC *name, size_t max_len) {
  return IntoUc(name, max_len, [&](char *b, size_t m) { return SncGetPeerAdapterName(hdl, b, m); });
}
int SncGetAdapterNameU(SNC_HDL hdl, unsigned slot, ZOR_UC *name, size_t max_len) {
  return IntoUc(name, max_len,
                [&](char *b, size_t m) { return SncGetAdapterName(hdl, slot, b, m); });
}

// ------------------------------------------------------------ thunks

int SncPDlLoadLib(const char *name, DL_HDL *handle) {
  ZOR_UC path[DL_MAX_PATH + 2];
  // A name longer than the loader takes must fail as too long, not load a
  // cut name.
  if (name == nullptr || strlen(name) > DL_MAX_PATH) {
    *handle = -1;
    return DLEINVAL;
  }
  ToUc(path, sizeof path / sizeof path[0], name);
  return DlLoadLib(path, handle);
}

int SncPDlLoadFunc(DL_HDL handle, const char *name, int unused, SNC_GSS_FUNC *function) {
  DL_FUNC f = nullptr;
  int rc = DlLoadFunc(handle, name, unused, &f);
  if (rc == DL_OK) *function = reinterpret_cast<SNC_GSS_FUNC>(f);
  return rc;
}

namespace {

bool Narrowed(const ZOR_UC *v, std::string *value) {
  if (v == nullptr) return false;
  try {
    value->clear();
    for (; *v != 0; ++v) value->push_back(static_cast<char>(*v & 0xFF));
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

}  // namespace

bool SncPzorgparam(const char *name, std::string *value) {
  ZOR_UC wide[128];
  ToUc(wide, 128, name);
  return Narrowed(zorgparam(wide), value);
}

bool SncPzorgdefparam(const char *name, std::string *value) {
  ZOR_UC wide[128];
  ToUc(wide, 128, name);
  return Narrowed(zorgdefparam(wide), value);
}

void SncPErrSetSys(const char *module, int line, int log_flag, const char *text, int rc,
                   const char *detail, const char *system_call) {
  if (text == nullptr) {
    text = SncErrorName(rc);
    if (detail == nullptr) detail = SncErrorDescription(rc);
  }
  // Every text reaches the recorder as a "%s" argument: names, library
  // messages and status texts from outside are never formats.
  ZOR_UC t[512], d[512], comp[64], mod[64], sc[64];
  ToUc(t, 512, text);
  ToUc(d, 512, detail ? detail : "");
  ToUc(comp, 64, SNC_COMPONENT);
  ToUc(mod, 64, module ? module : "");
  ToUc(sc, 64, system_call ? system_call : "");
  ErrSetSys(comp, SNC_COMPONENT_VERSION, module ? mod : nullptr, line,
            static_cast<unsigned char>(log_flag), cU("%s"), rc, cU("%s"),
            system_call ? sc : nullptr, 0, t, d);
}

void SncPErrSet(const char *module, int line, const char *text, int rc, const char *detail) {
  SncPErrSetSys(module, line, 0, text, rc, detail, nullptr);
}

char *SncPErrGetFld(int field, char *buffer, size_t size) {
  if (size == 0) return buffer;
  FromUc(buffer, size, ErrGetFld(field));
  return buffer;
}

bool SncPErrIsAInfo() { return ErrIsAInfo() != 0; }

bool SncPErrHasSncCode(int rc) {
  if (!SncPErrIsAInfo()) return false;
  char comp[64], code[16], want[16];
  SncPErrGetFld(ERR_FLD_COMPONENT, comp, sizeof comp);
  SncPErrGetFld(ERR_FLD_RC, code, sizeof code);
  if (rc == 0)
    want[0] = '\0';  // a zero code is stored as an empty field
  else
    snprintf(want, sizeof want, "%d", rc);
  return strcmp(comp, SNC_COMPONENT) == 0 && strcmp(code, want) == 0;
}
