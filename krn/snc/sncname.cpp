// SNC names in both forms: parsing printable names, ACL keys, turning them
// into GSS-API names and back, comparing them; display texts of mechanism
// ids, lifetimes and name types.
#include <cstring>
#include <string>

#include "krn/snc/sncint.h"
#include "zorresult.h"

namespace {

// A second spelling for the adapter with mechanism id 3. ParseMech accepts it where no adapter's
// own short_name matches, and SncPSetName writes it back into the printable form, so a name keeps
// the spelling it came with.
constexpr const char *kTessik = "tessik";
constexpr int kTessikMechId = 3;
constexpr int kRecordFlags = SNC_ERR_TRACE | SNC_ERR_ARGTEXT | SNC_ERR_ERRINFO;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims blanks at both ends and, once, a pair of matching quotes; never
// below one character.
void Trim(const char *text, size_t n, size_t *start, size_t *len) {
  size_t s = 0;
  bool unquoted = false;
  // With at least two characters left, the opening and the closing quote are two different
  // characters, so a lone quote stays as text. Blanks inside the quotes go too, because the loop
  // continues after unquoting: a quoted " ab " ends as ab. A second pair of quotes is kept.
  while (n > 1) {
    if (IsBlank(text[s])) {
      ++s;
      --n;
    } else if (IsBlank(text[s + n - 1])) {
      --n;
    } else if (!unquoted && (text[s] == '"' || text[s] == '\'') && text[s + n - 1] == text[s]) {
      ++s;
      n -= 2;
      unquoted = true;
    } else {
      break;
    }
  }
  *start = s;
  *len = n;
}

// The result is nullptr for an index outside the table, and callers must deal with it: SncPSetName
// then writes mechanism id 0 or an empty prefix, while SncPGSSImportName and SncPExportGSSName
// give SNCERR_INTERNAL.
SNC_ADAPTER *AdapterAt(unsigned i) {
  return i < static_cast<unsigned>(snc_ads_count) ? snc_ads[i] : nullptr;
}

// An invalid handle or an index outside the table falls back to adapter 0, so a name without a
// mechanism prefix can be parsed before a session has chosen its adapter.
unsigned SessionIndex(const SNC_HDL_DESC *hdl) {
  return (SncPValidHdl(hdl) && hdl->idx < static_cast<uint32_t>(snc_ads_count)) ? hdl->idx : 0;
}

// The types whose text may stand in rec->printable. Exported names have their own block and CNAME
// is refused; type 0, which SncPImportPrName passes when no type fits, is turned down here as
// well.
bool PrintableType(uint32_t type) {
  return type == SNC_NT_NATIVE || type == SNC_NT_USER || type == SNC_NT_SERVICE ||
         (type >= SNC_NT_PRIVATE1 && type <= SNC_NT_PRIVATE4);
}

// A record with neither form stands for the default name, which SncPGSSImportName turns into a
// null gss_name_t with a good return code.
bool HasForm(const SNC_NAME_ID *rec) {
  return (rec->xp_type == SNC_XP_EXPORTED && rec->xp_name != nullptr) || rec->nt != 0;
}

// Parses the mechanism part after "x/": the adapter it names (or none for
// an empty prefix) and where the name text starts.
int ParseMech(const char *p, size_t n, unsigned *idx, bool *with_mech, bool *tessik,
              size_t *text_at) {
  // The caller must have checked n > 2, or n - 2 would wrap or leave nothing to search. For
  // "p/krb5:x" the prefix length is 4 and *text_at becomes 7, the offset of "x".
  const void *colon = memchr(p + 2, ':', n - 2);
  if (colon == nullptr) return SNCERR_BAD_MECH_PREFIX;
  const size_t plen = static_cast<const char *>(colon) - (p + 2);
  *text_at = 2 + plen + 1;
  // "p/:x" means the same as "p:x": *idx keeps the session's adapter that the caller put there,
  // and *with_mech stays false.
  if (plen == 0) return SNCERR_OK;
  for (int i = 0; i < snc_ads_count; ++i) {
    const char *prefix = snc_ads[i]->short_name;
    if (strlen(prefix) == plen && memcmp(prefix, p + 2, plen) == 0) {
      *idx = static_cast<unsigned>(i);
      *with_mech = true;
      return SNCERR_OK;
    }
  }
  // Tried only after all short names, so an adapter really named this way wins and is stored
  // without the tessik flag.
  if (plen == strlen(kTessik) && memcmp(p + 2, kTessik, plen) == 0) {
    for (int i = 0; i < snc_ads_count; ++i)
      if (snc_ads[i]->pub.mech_id == kTessikMechId) {
        *idx = static_cast<unsigned>(i);
        *with_mech = *tessik = true;
        return SNCERR_OK;
      }
  }
  return SNCERR_UNKNOWN_MECH;
}

// An exported name as RFC 2743 lays it out: 04 01, the length of the DER
// mechanism OID, the OID, a 4-byte name length and exactly that many bytes.
// GSS-API libraries trust these lengths; a key from outside must not reach
// them malformed.
bool WellFormedExport(const unsigned char *p, size_t n) {
  // Ten bytes are the smallest frame: 2 for the token id, 2 for the OID length, 2 for the OID's
  // tag and length, 4 for the name length. The test also keeps n - 8 below from wrapping.
  if (n < 10 || p[0] != 0x04 || p[1] != 0x01) return false;
  const size_t oid_len = (size_t{p[2]} << 8) | p[3];
  // oid_len <= n - 8 guarantees that the four length bytes at q lie inside the buffer. The OID
  // must use the one-byte DER length form, hence p[5] < 0x80, and both lengths must agree: with
  // oid_len 11, p[5] has to be 9.
  if (oid_len < 2 || oid_len > n - 8 || p[4] != 0x06 || p[5] != oid_len - 2 || p[5] >= 0x80)
    return false;
  const unsigned char *q = p + 4 + oid_len;
  const size_t name_len = (size_t{q[0]} << 24) | (size_t{q[1]} << 16) | (size_t{q[2]} << 8) | q[3];
  // Equality, not just a bound, so trailing bytes are refused too. An 11-byte OID and a 5-byte
  // name need n = 24.
  return name_len == n - 8 - oid_len;
}

// High byte first, the order in which SncPImportAclKey reads the id back: 3 is stored as 00 03.
void PutBE16(unsigned char *p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

}  // namespace

// Null is a valid answer for the native type, so callers must look at *known, not at the pointer,
// to learn whether the adapter supports a type.
gss_OID SncPNameTypeOID(const SNC_ADAPTER *ad, uint32_t type, bool *known) {
  *known = false;
  if (type == SNC_NT_NATIVE) {
    *known = true;  // the mechanism's default syntax: no OID at all
    return nullptr;
  }
  if (ad == nullptr) return nullptr;
  gss_OID oid = nullptr;
  // std_nametypes is indexed by the type itself, mech_nametypes by the distance from SNC_NT_CNAME.
  // CNAME matches neither range and therefore stays unknown.
  if (type >= SNC_NT_USER && type <= SNC_NT_SERVICE)
    oid = ad->std_nametypes[type];
  else if (type >= SNC_NT_PRIVATE1 && type <= SNC_NT_PRIVATE4)
    oid = ad->mech_nametypes[type - SNC_NT_CNAME];
  *known = oid != nullptr;
  return oid;
}

// A length of 0 means NUL-terminated text. The result points into the caller's buffer, which is
// neither copied nor changed, so it lives only as long as that buffer.
const char *SncPStripQuotesTrBlanks(const char *text, size_t length, const char **start) {
  if (text == nullptr) {
    if (start) *start = nullptr;
    return nullptr;
  }
  size_t s = 0, n = 0;
  Trim(text, length ? length : strlen(text), &s, &n);
  if (start) *start = text + s;
  return text + s;
}

// Fills one of the two forms of rec. The printable branch leaves xp_name alone, which lets
// SncPExportGSSName store the exported form first and then add the display text to the same
// record. The printable branch reads with_mech and tessik_mech, so they must be set before the
// call.
int SncPSetName(uint32_t type, unsigned i, const char *text, size_t n, SNC_NAME_ID *rec) {
  static const char *const kFn = "SncPSetName";
  if (type == SNC_NT_EXPORTED) {
    if (n == 0)
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): setting an empty name? expect trouble!", kFn);
    // The old name is released before the checks below, so a failure here does not leave the
    // previous exported name in place.
    SncPFreeName(rec);
    // The limit covers the two-byte mechanism id in front of the token, as xp_len does.
    if (n + 2 > SNC_XPNAME_MAX) return SNCERR_NAME_TOO_LONG;
    auto *block = static_cast<unsigned char *>(SncPXAlloc(n + 3, true));
    if (block == nullptr) return SNCERR_NO_RESOURCE;
    const SNC_ADAPTER *ad = AdapterAt(i);
    // The block is the mechanism id followed by the token. xp_offset 2 skips the id, so
    // SncPGetName hands GSS-API the bare token, while SncPCompareXPName compares the id as well.
    PutBE16(block, ad ? static_cast<unsigned>(ad->pub.mech_id) : 0u);
    if (n > 0) memcpy(block + 2, text, n);
    rec->xp_name = block;
    rec->xp_type = SNC_XP_EXPORTED;
    rec->xp_offset = 2;
    rec->xp_len = static_cast<uint16_t>(n + 2);
    rec->idx = static_cast<uint16_t>(i);
    return SNCERR_OK;
  }
  if (!PrintableType(type)) return SNCERR_INVALID_NAMETYPE;
  // Clearing the whole field supplies the terminating NUL, since the memcpy calls below write
  // none.
  memset(rec->printable, 0, sizeof rec->printable);
  char mech[16] = ":";
  if (rec->with_mech && rec->tessik_mech) {
    snprintf(mech, sizeof mech, "/%s:", kTessik);
  } else if (rec->with_mech) {
    const SNC_ADAPTER *ad = AdapterAt(i);
    // At most 8 characters of the short name are taken, so the longest result, 10 characters and a
    // NUL, fits mech.
    snprintf(mech, sizeof mech, "/%.8s:", ad ? ad->short_name : "");
  }
  const size_t mlen = strlen(mech);
  // The 2 stands for the type letter and the terminating NUL.
  if (mlen + n + 2 > SNC_PRNAME_MAX) return SNCERR_NAME_TOO_LONG;
  rec->printable[0] = snc_nametype_prefix[type];
  memcpy(rec->printable + 1, mech, mlen);
  memcpy(rec->printable + 1 + mlen, text, n);
  rec->nt = type;
  rec->idx = static_cast<uint16_t>(i);
  // Offset of the bare name text: 2 after a plain ":", 9 after "/tessik:". SncPGetName uses it to
  // skip the prefix.
  rec->pr_offset = static_cast<uint16_t>(1 + mlen);
  return SNCERR_OK;
}

int SncPImportPrName(SNC_HDL hdl, const char *caller, const char *text, size_t length,
                     SNC_NAME_ID *out) {
  // out must be an initialised record, since its old contents are released first. After an error
  // it is an empty record.
  SncPFreeName(out);
  *out = SNC_NAME_ID{};
  // Length 0 means NUL-terminated text, of which no more than 4096 characters are looked at. A
  // null text gives length 0 and ends as SNCERR_BAD_NT_PREFIX.
  const size_t whole = text == nullptr ? 0 : (length ? length : strnlen(text, 4096));
  size_t s = 0, n = 0;
  if (whole > 0) Trim(text, whole, &s, &n);
  const char *p = text ? text + s : nullptr;
  int rc = SNCERR_OK;
  unsigned idx = SessionIndex(hdl);
  bool with_mech = false, tessik = false;
  size_t text_at = 2;
  if (n < 2) {
    rc = SNCERR_BAD_NT_PREFIX;
  } else if (p[1] == ':') {
    text_at = 2;
  } else if (p[1] == '/' && n > 2) {
    rc = ParseMech(p, n, &idx, &with_mech, &tessik, &text_at);
  } else {
    rc = SNCERR_BAD_NT_PREFIX;
  }
  // A prefix with nothing behind it, such as "p:", where text_at and n are both 2, is refused here
  // rather than stored as an empty name.
  if (rc == SNCERR_OK && text_at >= n) rc = SNCERR_INVALID_NAME;
  // A counted name with a NUL inside would be stored cut short, as another
  // (possibly empty, that is default) name.
  if (rc == SNCERR_OK && memchr(p, '\0', n) != nullptr) rc = SNCERR_INVALID_NAME;
  if (rc == SNCERR_OK) {
    uint32_t type = 0;
    // Takes the first type whose letter matches and for which the chosen adapter has an OID; a
    // matching letter without an OID lets the search go on. This must follow ParseMech, because
    // idx decides which OIDs exist. With no hit, type stays 0 and SncPSetName returns
    // SNCERR_INVALID_NAMETYPE.
    for (uint32_t t = SNC_NT_NATIVE; t <= SNC_NT_PRIVATE4 && type == 0; ++t) {
      bool known = false;
      if (t == SNC_NT_CNAME || snc_nametype_prefix[t] != p[0]) continue;
      SncPNameTypeOID(AdapterAt(idx), t, &known);
      if (known) type = t;
    }
    // Set before SncPSetName, which builds the mechanism prefix from these two flags.
    out->with_mech = with_mech;
    out->tessik_mech = tessik;
    rc = SncPSetName(type, idx, p + text_at, n - text_at, out);
  }
  if (rc != SNCERR_OK) {
    *out = SNC_NAME_ID{};
    SncPErrFunc(hdl, nullptr, rc, caller ? caller : "SncPImportPrName", nullptr, 0, 0,
                "SncPImportPrName() parsing error", "name", text ? text : "", whole, __FILE__,
                __LINE__, kRecordFlags);
  }
  return rc;
}

// The key has the layout of xp_name: two bytes of mechanism id, then the exported token. Only the
// id is checked here; the token is checked by WellFormedExport in SncPGSSImportName, so a two-byte
// key passes this step and fails there.
int SncPImportAclKey(SNC_HDL, SNC_NAME_ID *rec, const unsigned char *key, size_t n) {
  if (key == nullptr || n < 2) return SNCERR_INVALID_NAME;
  const int mech = (key[0] << 8) | key[1];
  for (int i = 0; i < snc_ads_count; ++i)
    if (snc_ads[i]->pub.mech_id == mech)
      return SncPSetName(SNC_NT_EXPORTED, static_cast<unsigned>(i),
                         reinterpret_cast<const char *>(key + 2), n - 2, rec);
  return SNCERR_UNKNOWN_MECH;
}

// The text returned points into rec and holds only until rec is changed or freed. If both forms
// are present, the exported one wins.
int SncPGetName(const SNC_NAME_ID *rec, const void **text, size_t *length, gss_OID *name_type,
                uint32_t *type, unsigned *index) {
  *text = nullptr;
  *length = 0;
  *name_type = nullptr;
  *type = 0;
  *index = 0;
  unsigned idx = rec->idx;
  if (idx >= static_cast<unsigned>(snc_ads_count)) {
    SncPDevTraceErr(__FILE__, __LINE__, "SncPGetName(): Bug? invalid p_id->idx (%d)",
                    static_cast<int>(idx));
    idx = 0;
  }
  // The minimum of 2 matches the xp_offset that SncPSetName stores, so the length below cannot
  // wrap for a block it built.
  if (rec->xp_type == SNC_XP_EXPORTED && rec->xp_name != nullptr && rec->xp_len >= 2) {
    *text = rec->xp_name + rec->xp_offset;
    *length = rec->xp_len - rec->xp_offset;
    *type = SNC_NT_EXPORTED;
  } else if (PrintableType(rec->nt)) {
    *text = rec->printable + rec->pr_offset;
    *length = strnlen(rec->printable + rec->pr_offset, sizeof rec->printable - rec->pr_offset);
    *type = rec->nt;
  } else {
    return SNCERR_INTERNAL;
  }
  bool known = false;
  *name_type = SncPNameTypeOID(AdapterAt(idx), *type, &known);
  *index = idx;
  return SNCERR_OK;
}

// On success the caller owns *name and must release it with the adapter of *index. Success with a
// null *name means the default name, so callers must test for it.
int SncPGSSImportName(SNC_HDL hdl, SNC_NAME_ID *rec, gss_name_t *name, unsigned *index) {
  static const char *const kFn = "SncPGSSImportName";
  *name = nullptr;
  if (!HasForm(rec)) {
    rec->idx = static_cast<uint16_t>(SessionIndex(hdl));
    *index = rec->idx;
    return SNCERR_OK;
  }
  const void *text = nullptr;
  size_t len = 0;
  gss_OID oid = nullptr;
  uint32_t type = 0;
  unsigned idx = 0;
  if (SncPGetName(rec, &text, &len, &oid, &type, &idx) != SNCERR_OK) return SNCERR_INTERNAL;
  SNC_ADAPTER *ad = AdapterAt(idx);
  if (ad == nullptr) return SNCERR_INTERNAL;
  // The check has to come before the library sees the bytes, as a key's token has not been
  // examined until now.
  if (type == SNC_NT_EXPORTED && !WellFormedExport(static_cast<const unsigned char *>(text), len)) {
    SncPErrFunc(hdl, ad, SNCERR_INVALID_NAME, kFn, nullptr, 0, 0, "Malformed exported name", "name",
                text, len, __FILE__, __LINE__, SNC_ERR_TRACE | SNC_ERR_ERRINFO);
    return SNCERR_INVALID_NAME;
  }
  gss_buffer_desc in{len, const_cast<void *>(text)};
  OM_uint32 minor = 0;
  gss_name_t raw = nullptr;
  const char *failed = nullptr;
  OM_uint32 maj = SncPFn<GSS_IMPORT_NAME_FN>(ad, SNC_FN_IMPORT_NAME)(&minor, &in, oid, &raw);
  if (GSS_ERROR(maj)) {
    failed = "gss_import_name";
  } else if (type != SNC_NT_EXPORTED) {
    maj = SncPFn<GSS_CANONICALIZE_NAME_FN>(ad, SNC_FN_CANONICALIZE_NAME)(&minor, raw, ad->mech_oid,
                                                                         name);
    if (GSS_ERROR(maj)) {
      failed = "gss_canonicalize_name";
      *name = nullptr;
    }
    SncPReleaseName(ad, kFn, __LINE__, &raw, hdl);
  } else {
    *name = raw;
  }
  if (failed != nullptr) {
    SncPReleaseName(ad, kFn, __LINE__, &raw, hdl);
    // An exported name is binary, so it is reported with its length and without SNC_ERR_ARGTEXT. A
    // printable one is reported with its prefix, as it stands in the record.
    if (type == SNC_NT_EXPORTED)
      SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, failed, maj, minor, "Import of a name failed",
                  "name", text, len, __FILE__, __LINE__, SNC_ERR_TRACE | SNC_ERR_ERRINFO);
    else
      SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, failed, maj, minor, "Import of a name failed",
                  "name", rec->printable, 0, __FILE__, __LINE__, kRecordFlags);
    return SNCERR_GSSAPI;
  }
  *index = idx;
  return SNCERR_OK;
}

// Adds the printable form to rec and leaves its exported form alone. The name must come from the
// adapter with index i.
int SncPDisplayGSSName(SNC_HDL hdl, unsigned i, gss_name_t name, SNC_NAME_ID *rec) {
  static const char *const kFn = "SncPDisplayGSSName";
  SNC_ADAPTER *ad = AdapterAt(i);
  if (name == nullptr || ad == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Huh? Got a NULL name!", kFn);
    return SNCERR_INTERNAL;
  }
  gss_buffer_desc out{0, nullptr};
  gss_OID nt = nullptr;
  OM_uint32 minor = 0;
  OM_uint32 maj = SncPFn<GSS_DISPLAY_NAME_FN>(ad, SNC_FN_DISPLAY_NAME)(&minor, name, &out, &nt);
  if (GSS_ERROR(maj)) {
    SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, "gss_display_name", maj, minor,
                "Conversion to printable name failed", nullptr, nullptr, 0, __FILE__, __LINE__,
                SNC_ERR_TRACE | SNC_ERR_ERRINFO);
    return SNCERR_GSSAPI;
  }
  // The buffer from gss_display_name need not end in a NUL, so the traces print it with an
  // explicit length, capped at 260.
  const int shown = static_cast<int>(out.length < 260 ? out.length : 260);
  const char *text = static_cast<const char *>(out.value);
  // Stays the result in the three cases below that only trace: no text, no name type OID, or an
  // OID the adapter does not list.
  int rc = SNCERR_STRANGE_GSSAPI;
  if (out.length == 0 || text == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Huh? no printable name!", kFn);
  } else if (nt == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Huh? no nametype OID for '%.*s'!", kFn, shown,
                    text);
  } else {
    // The first matching OID wins, so the order decides if an adapter uses one OID for two types.
    // 6 to 8 are the types SncINTName shows as PRIVATE 1 to PRIVATE 3. The exported type is left
    // out because its text is not printable.
    static const uint32_t kTried[] = {SNC_NT_USER, SNC_NT_SERVICE, 6, 7, 8, SNC_NT_PRIVATE4};
    uint32_t type = 0;
    for (uint32_t t : kTried) {
      bool known = false;
      gss_OID oid = SncPNameTypeOID(ad, t, &known);
      if (known && SncPCompareOID(oid, nt)) {
        type = t;
        break;
      }
    }
    if (type == 0)
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Huh? Unregcognized nametype OID for '%.*s'!",
                      kFn, shown, text);
    else
      rc = SncPSetName(type, i, text, out.length, rec);
  }
  // Only now, since text points into this buffer and is used by the traces and copied by
  // SncPSetName.
  SncPReleaseBuffer(ad, kFn, __LINE__, &out, hdl);
  return rc;
}

// *name is both input and output: after a successful canonicalization it holds the new name, which
// the caller releases, while the old one is released here.
int SncPExportGSSName(SNC_HDL hdl, unsigned i, gss_name_t *name, SNC_NAME_ID *rec,
                      bool canonicalise, bool display) {
  static const char *const kFn = "SncPExportGSSName";
  SncPFreeName(rec);
  SNC_ADAPTER *ad = AdapterAt(i);
  if (ad == nullptr || name == nullptr || *name == nullptr) return SNCERR_INTERNAL;
  OM_uint32 minor = 0;
  gss_name_t replaced = nullptr;
  if (canonicalise) {
    gss_name_t canon = nullptr;
    OM_uint32 maj = SncPFn<GSS_CANONICALIZE_NAME_FN>(ad, SNC_FN_CANONICALIZE_NAME)(
        &minor, *name, ad->mech_oid, &canon);
    if (GSS_ERROR(maj)) {
      // The export decides: it refuses a name that is no mechanism name.
      SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, "gss_canonicalize_name", maj, minor,
                  "Canonicalization of a name failed", "name", rec->printable, 0, __FILE__,
                  __LINE__, kRecordFlags);
      SncPReleaseName(ad, kFn, __LINE__, &canon, hdl);
    } else {
      // The old name is only remembered here and released at the end; replaced stays null when
      // nothing was exchanged.
      replaced = *name;
      *name = canon;
    }
  }
  gss_buffer_desc exported{0, nullptr};
  int rc = SNCERR_OK;
  OM_uint32 maj = SncPFn<GSS_EXPORT_NAME_FN>(ad, SNC_FN_EXPORT_NAME)(&minor, *name, &exported);
  if (GSS_ERROR(maj)) {
    SncPErrFunc(hdl, ad, SNCERR_GSSAPI, kFn, "gss_export_name", maj, minor,
                "Export of a name failed", "name", rec->printable, 0, __FILE__, __LINE__,
                kRecordFlags);
    rc = SNCERR_GSSAPI;
  } else {
    // The exported form goes first, because storing it releases what rec held; the display text is
    // added afterwards. If that second step fails, rec still owns the exported block and the
    // caller must free it.
    rc = SncPSetName(SNC_NT_EXPORTED, i, static_cast<const char *>(exported.value), exported.length,
                     rec);
    if (rc == SNCERR_OK && display) rc = SncPDisplayGSSName(hdl, i, *name, rec);
  }
  SncPReleaseBuffer(ad, kFn, __LINE__, &exported, hdl);
  SncPReleaseName(ad, kFn, __LINE__, &replaced, hdl);
  return rc;
}

// Sends the input through import, canonicalization, export and display, so the record ends with
// both forms as the mechanism itself writes them, not as they were typed. All work happens in tmp,
// so rec keeps its old name when a step fails.
int SncPSetNewName(SNC_HDL hdl, SNC_NAME_ID *rec, const void *text, size_t n, bool is_acl_key) {
  static const char *const kFn = "SncPSetNewName";
  const auto *bytes = static_cast<const unsigned char *>(text);
  // Length 0 has two meanings: null or empty text sets the default name, other text is
  // NUL-terminated and measured here. An ACL key is binary and must come with its length.
  if (n == 0) {
    if (is_acl_key) return SNCERR_INVALID_NAME;
    if (bytes == nullptr || bytes[0] == 0) {
      SncPFreeName(rec);
      *rec = SNC_NAME_ID{};
      // With several adapters a default name cannot be tied to one yet. SncPGSSImportName later
      // puts in the session's index.
      rec->idx = snc_ads_count >= 2 ? SNC_IDX_UNDECIDED : 0;
      return SNCERR_OK;
    }
    n = strnlen(static_cast<const char *>(text), 4096);
  }
  // A raw exported name (RFC 2743 token id 04 01) is taken as a key too.
  if (n > 2 && bytes[0] == 0x04 && bytes[1] == 0x01) is_acl_key = true;
  SNC_NAME_ID tmp{};
  int rc = is_acl_key ? SncPImportAclKey(hdl, &tmp, bytes, n)
                      : SncPImportPrName(hdl, kFn, static_cast<const char *>(text), n, &tmp);
  gss_name_t name = nullptr;
  unsigned i = 0;
  if (rc == SNCERR_OK) rc = SncPGSSImportName(hdl, &tmp, &name, &i);
  if (rc == SNCERR_OK) rc = SncPExportGSSName(hdl, i, &name, &tmp, true, true);
  SncPReleaseName(AdapterAt(i), kFn, __LINE__, &name, hdl);
  if (rc != SNCERR_OK) {
    SncPFreeName(&tmp);
    return rc;
  }
  // The assignment hands the exported block over to rec, so tmp must not be freed after it.
  SncPFreeName(rec);
  *rec = tmp;
  return SNCERR_OK;
}

// The return code tells whether the names could be compared, *equal the outcome; a caller must
// check both. The mechanism id is part of the block, so the same token under two mechanisms is
// unequal.
int SncPCompareXPName(const SNC_NAME_ID *a, const SNC_NAME_ID *b, bool *equal) {
  static const char *const kFn = "SncPCompareXPName";
  *equal = false;
  if (a == nullptr || b == nullptr || a->xp_name == nullptr || b->xp_name == nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Bug?! defect xp_name", kFn);
    return SNCERR_INTERNAL;
  }
  if (a->xp_type != SNC_XP_EXPORTED || b->xp_type != SNC_XP_EXPORTED) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Bug?! incomparable names!", kFn);
    return SNCERR_INTERNAL;
  }
  *equal = a->xp_len == b->xp_len && memcmp(a->xp_name, b->xp_name, a->xp_len) == 0;
  return SNCERR_OK;
}

int SncPCopyID(SNC_NAME_ID *dst, const SNC_NAME_ID *src) {
  return SncPCopyName(dst, src) ? SNCERR_OK : SNCERR_NO_RESOURCE;
}

// buffer must hold at least 32 bytes and is also the result. Id 3 gives "zorsso" in quotes, padded
// to the width of seven letters, then (0x0003); an id without a row, such as 7, gives mid0007
// (0x0007).
char *SncPMechPrefix(int mech_id, char *buffer) {
  struct Row {
    int id;
    const char *prefix;
  };
  // Row 27 has no prefix, so the loop passes over it and the id is shown as mid0027 (0x001b).
  static const Row kMechNames[] = {{2, "krb5"},     {3, "zorsso"}, {4, "zorntlm"}, {5, "spkm1"},
                                   {6, "spkm2"},    {8, "itsec"},  {9, "sdti"},    {10, "nec"},
                                   {11, "telekom"}, {12, "amdce"}, {14, "sagem"},  {15, "safelyr"},
                                   {16, "rsakeon"}, {17, "secui"}, {18, "isign"},  {19, "sisler"},
                                   {20, "ubsccss"}, {21, "cpro"},  {22, "lissi"},  {23, "kobil"},
                                   {25, "rscl"},    {26, "gis"},   {27, nullptr}};
  const int n = mech_id % 10000;
  for (const Row &r : kMechNames) {
    if (r.prefix != nullptr && r.id == mech_id) {
      const int pad = 7 - static_cast<int>(strlen(r.prefix));
      snprintf(buffer, 32, "\"%.7s\"%.*s (0x%04x)", r.prefix, pad > 0 ? pad : 0, "       ",
               static_cast<unsigned>(n));
      return buffer;
    }
  }
  snprintf(buffer, 32, "mid%04d (0x%04x)", n, static_cast<unsigned>(n) & 0xFFFFu);
  return buffer;
}

namespace {
// A lifetime's text, the calling thread's: two threads tracing lifetimes
// never share one text, and a text stays readable after its thread ended
// until a later thread takes the slot.
struct LifetimeText {
  char text[32];
};
ZorLasting<ZorResultStore<LifetimeText>> gLifetimeText;
}  // namespace

// The text stays valid until the same thread calls again, so two lifetimes in one trace call need
// a copy of the first. 3725 seconds give "01h 02m 05s".
const char *SncPCredLifetime(OM_uint32 seconds) {
  if (seconds == GSS_C_INDEFINITE) return "Indefinite";
  if (seconds == 0) return "Expired";
  LifetimeText *mine = gLifetimeText.value.MineOrNull();
  // Without a slot for this thread a fixed text is returned, so callers can print the result
  // without a null test.
  if (mine == nullptr) return "?";
  snprintf(mine->text, sizeof mine->text, "%02uh %02um %02us", seconds / 3600, (seconds / 60) % 60,
           seconds % 60);
  return mine->text;
}

const char *SncINTName(uint32_t type) {
  static const char *const kNames[] = {"native (NULL)",
                                       "USERNAME",
                                       "EXPORTED NAME",
                                       "HOSTBASED SERVICE NAME",
                                       "CNAME (DEPRECATED!)",
                                       "PRIVATE 1",
                                       "PRIVATE 2",
                                       "PRIVATE 3",
                                       "PRIVATE 4"};
  // The table starts at type 1, hence type - 1; its order must follow the SNC_NT_ values.
  return (type >= 1 && type <= 9) ? kNames[type - 1] : "????";
}

#ifndef _WIN32  // the Windows form asks the system's own name services (sncpnt.cpp)
void SncPShowCurrentUser() {
  if (ct_level < 1) return;
  unsigned long uid = 0;
  char account[128];
  // The backslash keeps the two question marks and the ">" from being read as the trigraph for
  // "}".
  if (!SncPUserAccount(&uid, account, sizeof account)) snprintf(account, sizeof account, "<?\?>");
  char who[160], env[160];
  snprintf(who, sizeof who, "UserId=\"%.64s\" (%lu)", account, uid);
  const char *user = getenv("USER");
  snprintf(env, sizeof env, "envvar USER=\"%.64s\"", user ? user : "<undefined>");
  // 96 characters are enough for the longest user text: 8 for UserId=", 64 for the account, 3 for
  // the closing quote, blank and parenthesis, 20 digits and the last parenthesis.
  SncPDevTrace(DPTRC_ERR, "      %.96s, %.96s\n", who, env);
}
#endif
