// Loading a GSS-API library into an adapter slot: bind its functions,
// recognise its mechanism and describe it in the adapter record.
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/snc/sncint.h"
#include "zorresult.h"

namespace {

// Fills one adapter slot from a GSS-API shared library. SncPDLInit allocates the record, loads the
// library, resolves its functions through the tables below, has an external or built-in adapter
// describe the mechanism, and completes the record. The state lives in snc_ads and snc_dl_hdl,
// indexed by slot, and both are written as soon as there is something to undo. A local guard calls
// SncPDLFree on every exit that has not marked the load as done, so a failed or declined load
// leaves the slot empty.
constexpr const char *kFn = "SncPDLInit";

// What the absence of a row's function means. SncIResolveFunctions compares these values with ==,
// not as bits, so a row carries exactly one of them and combining two would match no case.
enum : int {
  ROW_OPTIONAL = 0,
  ROW_MANDATORY = 1,
  ROW_CTX = 2,
  ROW_ADAPTER = 4,
  ROW_8 = 8,
  ROW_PROTECTION = 16
};

// Looked up first and without a prefix. Whether this one name resolves decides if the library
// counts as an external adapter, and with that which prefix the following tables are tried under.
const SNC_DL_CALL snc_dl_calls[] = {
    {"zorsnc_init_adapter", SNC_FN_INIT_ADAPTER, ROW_ADAPTER, 0},
    {nullptr, 0, 0, 0},
};

// The names lack their prefix, which the caller supplies: "wrap" becomes "gss_wrap" or
// "zorgss_wrap". The four ROW_PROTECTION rows may be missing here because the version-1 table can
// still fill the same slots. The row with the null name ends the loop and has to stay last.
const SNC_DL_CALL gssv2_dl_calls[] = {
    {"acquire_cred", SNC_FN_ACQUIRE_CRED, ROW_MANDATORY, 0},
    {"release_cred", SNC_FN_RELEASE_CRED, ROW_MANDATORY, 0},
    {"init_sec_context", SNC_FN_INIT_SEC_CONTEXT, ROW_MANDATORY, 0},
    {"accept_sec_context", SNC_FN_ACCEPT_SEC_CONTEXT, ROW_MANDATORY, 0},
    {"process_context_token", SNC_FN_PROCESS_CONTEXT_TOKEN, ROW_OPTIONAL, 0},
    {"delete_sec_context", SNC_FN_DELETE_SEC_CONTEXT, ROW_MANDATORY, 0},
    {"context_time", SNC_FN_CONTEXT_TIME, ROW_MANDATORY, 0},
    {"get_mic", SNC_FN_GET_MIC, ROW_PROTECTION, 0},
    {"verify_mic", SNC_FN_VERIFY_MIC, ROW_PROTECTION, 0},
    {"wrap", SNC_FN_WRAP, ROW_PROTECTION, 0},
    {"unwrap", SNC_FN_UNWRAP, ROW_PROTECTION, 0},
    {"display_status", SNC_FN_DISPLAY_STATUS, ROW_MANDATORY, 0},
    {"indicate_mechs", SNC_FN_INDICATE_MECHS, ROW_MANDATORY, 0},
    {"compare_name", SNC_FN_COMPARE_NAME, ROW_MANDATORY, 0},
    {"display_name", SNC_FN_DISPLAY_NAME, ROW_MANDATORY, 0},
    {"import_name", SNC_FN_IMPORT_NAME, ROW_MANDATORY, 0},
    {"release_name", SNC_FN_RELEASE_NAME, ROW_MANDATORY, 0},
    {"release_buffer", SNC_FN_RELEASE_BUFFER, ROW_MANDATORY, 0},
    {"release_oid_set", SNC_FN_RELEASE_OID_SET, ROW_MANDATORY, 0},
    {"inquire_cred", SNC_FN_INQUIRE_CRED, ROW_MANDATORY, 0},
    {"inquire_cred_by_mech", SNC_FN_INQUIRE_CRED_BY_MECH, ROW_OPTIONAL, 0},
    {"inquire_context", SNC_FN_INQUIRE_CONTEXT, ROW_MANDATORY, 0},
    {"wrap_size_limit", SNC_FN_WRAP_SIZE_LIMIT, ROW_OPTIONAL, 0},
    {"export_sec_context", SNC_FN_EXPORT_SEC_CONTEXT, ROW_CTX, 0},
    {"import_sec_context", SNC_FN_IMPORT_SEC_CONTEXT, ROW_CTX, 0},
    {"inquire_names_for_mech", SNC_FN_INQUIRE_NAMES_FOR_MECH, ROW_OPTIONAL, 0},
    {"inquire_mechs_for_name", SNC_FN_INQUIRE_MECHS_FOR_NAME, ROW_OPTIONAL, 0},
    {"canonicalize_name", SNC_FN_CANONICALIZE_NAME, ROW_MANDATORY, 0},
    {"export_name", SNC_FN_EXPORT_NAME, ROW_MANDATORY, 0},
    {nullptr, 0, 0, 0},
};

// Libraries without get_mic and friends offer the version-1 names.
const SNC_DL_CALL gssv1_dl_calls[] = {
    {"seal", SNC_FN_WRAP, ROW_MANDATORY, 0},
    {"unseal", SNC_FN_UNWRAP, ROW_MANDATORY, 0},
    {"sign", SNC_FN_GET_MIC, ROW_MANDATORY, 0},
    {"verify", SNC_FN_VERIFY_MIC, ROW_MANDATORY, 0},
    {nullptr, 0, 0, 0},
};

// Stands in for a function that was not found. A call through such a slot returns GSS_S_FAILURE
// instead of jumping through a null pointer, so callers need no null check.
SNC_GSS_FUNC Placeholder() { return reinterpret_cast<SNC_GSS_FUNC>(&SncIDummy_no_func); }

// The slot's record, its library and its mechanism set, undone in one place
// whatever step failed.
struct Loading {
  int slot;
  const char *name;
  SNC_ADAPTER *ad = nullptr;
  // Set only when the record is complete. Every return before that, including the one for an
  // adapter that declines, leaves it false and so empties the slot.
  bool done = false;

  ~Loading() {
    if (!done) SncPDLFree(slot);
  }
};

// Slots count from 0 but are shown from 1, so slot 0 appears as Adapter #1.
void NotLoaded(int rc, int slot, const char *name) {
  SncPDevTraceErr(__FILE__, __LINE__, "%.32s()==%.48s, Adapter #%d (%.128s) not loaded", kFn,
                  SncErrorName(rc), slot + 1, name);
}

// Records the failed load with the loader's own detail when it left one;
// a shorter detail when the whole would not fit into the error information.
void RecordLoadFailure(const char *label, const char *name) {
  char text[400], loader[300] = "", fallback[160];
  snprintf(text, sizeof text,
           "%.20s(%.16s)==SNCERR_INIT\nUnable to load GSS-API %.32s\nnamed \"%.128s\"", kFn, label,
           SncPLibKind(), name);
  // The loader's detail is taken only if the current error information really came from the
  // loader. It has to be copied before SncPErrSetSys below replaces that information.
  char comp[64];
  if (SncPErrIsAInfo() &&
      strcmp(SncPErrGetFld(ERR_FLD_COMPONENT, comp, sizeof comp), "DL (Dynamic Loader)") == 0)
    SncPErrGetFld(ERR_FLD_DETAIL, loader, sizeof loader);
  snprintf(fallback, sizeof fallback, "DlLoadLib(\"%.128s\") FAILED", name);
  const char *const details[] = {loader[0] ? loader : fallback, fallback, ""};
  // Tries the longest detail first. Whether an entry was accepted is seen by asking for the SNC
  // code afterwards, and the first success ends the loop. With no loader detail the first two
  // attempts are the same text, and the empty one remains as the last resort.
  for (const char *detail : details) {
    SncPErrSetSys(nullptr, 0, 0, text, SNCERR_INIT, detail, "dlopen");
    if (SncPErrHasSncCode(SNCERR_INIT)) return;
  }
}

void RecordMissing(const char *name) {
  char text[300];
  snprintf(text, sizeof text, "Missing GSS-API Function Pointers\nin %s \"%.128s\"", SncPLibKind(),
           name);
  SncPErrSet(nullptr, 0, text, SNCERR_INIT, "");
}

const gss_OID_desc *MatchInternal(const gss_OID_set_desc *set, int *row) {
  // The outer loop runs over the built-in stubs, so their order decides and not the library's. If
  // the library offers B and then A, while A is in stub row 0 and B in row 1, the answer is A with
  // *row 0. The returned OID belongs to the stub table and not to the set. *row is written only on
  // a match, and a null set matches nothing.
  for (int r = 0; r < 4; ++r) {
    const gss_OID_desc *first = snc_internal_stubs[r].oids;
    for (size_t i = 0; set != nullptr && i < set->count; ++i)
      if (SncPCompareOID(first, &set->elements[i])) {
        *row = r;
        return first;
      }
  }
  return nullptr;
}

// The number of a loader code without a name: the calling thread's until
// its next one, readable after the thread ended until a later thread takes
// the slot.
struct CodeNumber {
  // Enough for any 32-bit int: "-2147483648" takes 11 characters and the terminator.
  char text[16];
};
ZorLasting<ZorResultStore<CodeNumber>> gCodeNumber;

}  // namespace

OM_uint32 SncIDummy_no_func(...) { return GSS_S_FAILURE; }

const char *SncIDLErrName(int code) {
  switch (code) {
    case DLENOSLOT: return "DLEOVERFLOW";
    case DLEINVAL: return "DLEINVAL";
    case DLENOACCESS: return "DLENOACCESS";
    // The number is written into storage of the calling thread, so a second unnamed code in the
    // same thread overwrites the text of the first. Without such storage the answer is the
    // constant "?".
    default: {
      CodeNumber *mine = gCodeNumber.value.MineOrNull();
      if (mine == nullptr) return "?";
      snprintf(mine->text, sizeof mine->text, "%d", code);
      return mine->text;
    }
  }
}

// A null OID equals nothing, not even another null. Two OIDs of length 0 are equal without a look
// at their elements, and for longer ones a null elements pointer on either side means unequal.
bool SncPCompareOID(gss_const_OID a, gss_const_OID b) {
  if (a == nullptr || b == nullptr || a->length != b->length) return false;
  if (a->length == 0) return true;
  return a->elements && b->elements && memcmp(a->elements, b->elements, a->length) == 0;
}

bool SncPOIDinOIDset(gss_const_OID oid, const gss_OID_set_desc *set) {
  if (oid == nullptr || set == nullptr || set->count == 0) return false;
  for (size_t i = 0; i < set->count; ++i)
    if (SncPCompareOID(oid, &set->elements[i])) return true;
  return false;
}

// Builds each name as prefix plus row name and stores the function, or the placeholder, in the
// row's slot. A symbol that is merely absent sets a bit in *flags_out and leaves the return code
// alone; the caller judges those bits. Bits are only added, so the caller must clear *flags_out
// first. A row that finds nothing overwrites whatever the slot held before.
int SncIResolveFunctions(DL_HDL handle, const SNC_DL_CALL *table, SNC_GSS_FUNC *slots,
                         const char *prefix, bool ctx_mandatory, unsigned *flags_out) {
  char name[64];
  snprintf(name, sizeof name, "%.63s", prefix ? prefix : "");
  const size_t plen = strlen(name);
  int rc = SNCERR_OK;
  for (const SNC_DL_CALL *row = table; row->name != nullptr; ++row) {
    // At most 62 characters plus the terminator are allowed in the 64-byte buffer, so the snprintf
    // below cannot cut a name short and look up a different symbol.
    if (plen + strlen(row->name) > 62) {
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): function name %.64s exceeds buffer",
                      "SncIResolveFunctions", row->name);
      return SNCERR_INTERNAL;
    }
    snprintf(name + plen, sizeof name - plen, "%s", row->name);
    SNC_GSS_FUNC f = nullptr;
    int dl = SncPDlLoadFunc(handle, name, row->reserved, &f);
    if (dl == DL_OK) {
      slots[row->slot] = f;
      continue;
    }
    slots[row->slot] = Placeholder();
    // DLENOACCESS is the ordinary "no such function". Any other loader code is a real failure and
    // makes the result SNCERR_INIT, yet the loop goes on so that the trace names each row that
    // failed this way.
    if (dl != DLENOACCESS) {
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): DlLoadFunc(%.64s)==%.48s",
                      "SncIResolveFunctions", name, SncIDLErrName(dl));
      rc = SNCERR_INIT;
      continue;
    }
    // The context export and import rows are fatal only if the caller insists on them; otherwise
    // their absence just sets SNC_MISS_CTX_EXPORT.
    const bool fatal = row->type == ROW_MANDATORY || (row->type == ROW_CTX && ctx_mandatory);
    if (fatal) {
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Unresolved GSS-API function: %.64s",
                      "SncIResolveFunctions", name);
      *flags_out |= SNC_MISS_MANDATORY;
    } else if (row->type == ROW_CTX) {
      *flags_out |= SNC_MISS_CTX_EXPORT;
    } else if (row->type == ROW_ADAPTER) {
      *flags_out |= SNC_MISS_ADAPTER;
    } else if (row->type == ROW_8) {
      *flags_out |= SNC_MISS_8;
    } else if (row->type == ROW_PROTECTION) {
      *flags_out |= SNC_MISS_PROTECTION;
    }
  }
  return rc;
}

// Also serves for half-filled slots: each part is released only if present, and an empty slot is
// left as it is. The order matters, because the mechanism set is released by a function inside the
// library and through the record's own table, so the set goes first, then the record, then the
// library.
void SncPDLFree(int slot) {
  if (slot < 0 || slot >= SNC_MAX_ADAPTERS) return;
  if (SNC_ADAPTER *ad = snc_ads[slot]) {
    if (ad->mechs != nullptr) {
      OM_uint32 minor = 0;
      SncPFn<GSS_RELEASE_OID_SET_FN>(ad, SNC_FN_RELEASE_OID_SET)(&minor, &ad->mechs);
    }
    snc_ads[slot] = nullptr;
    SncPXFree(&ad);
  }
  // The adapter is given up either way; a library dlclose keeps stays loaded.
  if (snc_dl_hdl[slot] >= 0) (void)DlUnloadLib(&snc_dl_hdl[slot]);
  // Handles from 0 upwards are live and -1 means none. The reset makes a second call for the same
  // slot harmless.
  snc_dl_hdl[slot] = -1;
}

int SncPDLInit(int slot, const char *library_name, bool ctx_mandatory) {
  if (slot < 0 || slot >= SNC_MAX_ADAPTERS) return SNCERR_INTERNAL;
  const char *name = library_name ? library_name : "";
  char label[16] = "";
  if (slot > 0) snprintf(label, sizeof label, "#%d ", slot + 1);

  if (snc_ads[slot] != nullptr) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): Adapter structure %.16snon-empty?!!", kFn, label);
    SncPDLFree(slot);
  }
  // Constructed only after an old record has been cleared and before the first allocation, so from
  // here on each return undoes just this load.
  Loading load{slot, name};
  auto *ad = static_cast<SNC_ADAPTER *>(SncPXAlloc(sizeof(SNC_ADAPTER), true));
  if (ad == nullptr) {
    NotLoaded(SNCERR_NO_RESOURCE, slot, name);
    return SNCERR_NO_RESOURCE;
  }
  snc_ads[slot] = ad;
  // All slots get the placeholder before any lookup, since the tables do not have to cover every
  // slot and a lookup may stop early.
  for (SNC_GSS_FUNC &f : ad->fn) f = Placeholder();

  // 1. The library.
  DL_HDL h = -1;
  int dl = SncPDlLoadLib(name, &h);
  if (dl != DL_OK) {
    // Our loader never reports "run-time loading unavailable" (-1); the
    // code stays for platforms whose loader does.
    int rc = dl == -1 ? SNCERR_SHLIBS_UNSUP : SNCERR_INIT;
    if (rc == SNCERR_INIT) RecordLoadFailure(label, name);
    NotLoaded(rc, slot, name);
    return rc;
  }
  // From here the guard also unloads the library.
  snc_dl_hdl[slot] = h;

  // 2. Its functions, under the prefix its kind uses.
  unsigned flags = 0;
  int rc = SncIResolveFunctions(h, snc_dl_calls, ad->fn, "", false, &flags);
  const bool adapter_lib = rc == SNCERR_OK && !(flags & SNC_MISS_ADAPTER);
  if (rc == SNCERR_OK) {
    // Drops the SNC_MISS_ADAPTER bit of the first lookup, which for a plain GSS-API library is
    // expected and must not end up in missing_flags.
    flags = 0;
    const char *prefix = adapter_lib ? "zorgss_" : "gss_";
    rc = SncIResolveFunctions(h, gssv2_dl_calls, ad->fn, prefix, ctx_mandatory, &flags);
    if (rc == SNCERR_OK && (flags & SNC_MISS_MANDATORY)) rc = SNCERR_INIT;
    bool v1 = false;
    // One missing protection function is enough to look up all four under their version-1 names,
    // and those results replace any version-2 function already found. Here all four are mandatory,
    // so a library with neither complete set is refused. The separate v1flags keeps missing_flags
    // describing the version-2 lookup.
    if (rc == SNCERR_OK && (flags & SNC_MISS_PROTECTION)) {
      unsigned v1flags = 0;
      v1 = true;
      rc = SncIResolveFunctions(h, gssv1_dl_calls, ad->fn, prefix, false, &v1flags);
      if (rc == SNCERR_OK && (v1flags & SNC_MISS_MANDATORY)) rc = SNCERR_INIT;
    }
    ad->missing_flags = flags;
    if (rc == SNCERR_INIT) RecordMissing(name);
    if (rc == SNCERR_OK && ct_level >= 1)
      SncPDevTrace(DPTRC_ERR, "  File \"%.128s\" dynamically loaded as %.64s.\n", name,
                   adapter_lib ? "external SNC-Adapter"
                   : v1        ? "GSS-API v1 library"
                               : "GSS-API v2 library");
  }
  if (rc != SNCERR_OK) {
    NotLoaded(rc, slot, name);
    return rc;
  }

  // 3. An adapter library describes itself, and may decline.
  if (adapter_lib) {
    auto init = reinterpret_cast<SNC_ADAPTER_INIT_FN>(ad->fn[SNC_FN_INIT_ADAPTER]);
    if (init(&ad->pub, SNC_ADAPTER_PUB_SIZE, slot) != 0) {
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): snc_init_adapter() failed", kFn);
      NotLoaded(SNCERR_INIT, slot, name);
      return SNCERR_INIT;
    }
    if (ct_level >= 1)
      SncPDevTrace(DPTRC_ERR, "  The SNC-Adapter %.16sidentifies as:\n  %.160s\n", label,
                   ad->pub.ident ? ad->pub.ident : "");
    // Declining is not an error: the caller gets SNCERR_OK while the slot is empty again and
    // snc_ads_count is unchanged. Success alone therefore does not prove that snc_ads[slot] is
    // set.
    if (ad->pub.mech_id == 0) {
      if (ct_level >= 1) SncPDevTrace(DPTRC_ERR, "  ... and will be ignored.\n");
      return SNCERR_OK;  // the guard frees the record and unloads
    }
  }

  // 4. The mechanisms the library offers.
  OM_uint32 minor = 0;
  OM_uint32 maj = SncPFn<GSS_INDICATE_MECHS_FN>(ad, SNC_FN_INDICATE_MECHS)(&minor, &ad->mechs);
  // Success with a null or empty set is refused as well, because the code below reads element 0.
  // In that case GSS_S_BAD_MECH is reported, as the library's own status would claim completion.
  if (maj != GSS_S_COMPLETE || ad->mechs == nullptr || ad->mechs->count == 0) {
    SncPDevTraceErr(__FILE__, __LINE__, "%.32s(%.16s): gss_indicate_mechs() failed", kFn, label);
    SncPErrFunc(nullptr, ad, SNCERR_INIT, kFn, "gss_indicate_mechs",
                maj != GSS_S_COMPLETE ? maj : GSS_S_BAD_MECH, minor,
                "STOP! -- initial call to gss_indicate_mechs() failed", nullptr, nullptr, 0,
                __FILE__, __LINE__, SNC_ERR_TRACE | SNC_ERR_ERRINFO);
    NotLoaded(SNCERR_INIT, slot, name);
    return SNCERR_INIT;
  }
  if (adapter_lib) {
    // Points into ad->mechs, so it is valid only until SncPDLFree releases that set. The built-in
    // case below points into the stub table instead.
    ad->mech_oid = &ad->mechs->elements[0];
  } else {
    int row = -1;
    const gss_OID_desc *oid = MatchInternal(ad->mechs, &row);
    if (oid == nullptr) {
      SncPDevTraceErr(__FILE__, __LINE__,
                      "%.32s(): None of the gss-api mechanisms\n    in \"%.128s\" are recognized",
                      kFn, name);
      NotLoaded(SNCERR_INIT, slot, name);
      return SNCERR_INIT;
    }
    ad->mech_oid = const_cast<gss_OID>(oid);
    ad->internal = 1;
    // The library had no init function of its own, so this slot still held the placeholder. The
    // stub's function takes its place and fills ad->pub just as an external adapter would.
    ad->fn[SNC_FN_INIT_ADAPTER] = reinterpret_cast<SNC_GSS_FUNC>(snc_internal_stubs[row].init);
    if (snc_internal_stubs[row].init(&ad->pub, SNC_ADAPTER_PUB_SIZE, slot) != 0) {
      SncPDevTraceErr(__FILE__, __LINE__, "%.32s(): snc_init_adapter() failed", kFn);
      NotLoaded(SNCERR_INIT, slot, name);
      return SNCERR_INIT;
    }
    if (ct_level >= 1)
      SncPDevTrace(
          DPTRC_ERR,
          "  The internal Adapter %.16sfor the loaded GSS-API mechanism identifies as:\n  %.160s\n",
          label, ad->pub.ident ? ad->pub.ident : "");
  }

  // 5. The record completed.
  ad->qop_max = ad->pub.conf_avail    ? SNC_QOP_PRIVACY
                : ad->pub.integ_avail ? SNC_QOP_INTEGRITY
                                      : SNC_QOP_OPEN;
  ad->std_nametypes[0] = nullptr;
  ad->std_nametypes[1] = nullptr;
  ad->std_nametypes[2] = &snc_gss_oids[0];  // user name
  ad->std_nametypes[3] = &snc_gss_oids[6];  // exported name
  ad->std_nametypes[4] = &snc_gss_oids[1];  // host-based service, older OID
  for (int i = 0; i < SNC_ADAPTER_NAMETYPES; ++i) ad->mech_nametypes[i] = ad->pub.nametypes[i];
  snprintf(ad->short_name, sizeof ad->short_name, "%.7s", ad->pub.prefix ? ad->pub.prefix : "");
  // A maximum over all adapters loaded so far: a later adapter with a smaller overhead does not
  // lower it.
  if (ad->pub.wrap_overhead > snc_max_wrap_overhead) snc_max_wrap_overhead = ad->pub.wrap_overhead;
  snprintf(ad->ident, sizeof ad->ident, "%.159s", ad->pub.ident ? ad->pub.ident : "");
  if (ad->pub.product_version != nullptr && ad->pub.product_version[0] != '\0') {
    snprintf(ad->product_version, sizeof ad->product_version, "%.159s", ad->pub.product_version);
    if (ct_level >= 1) SncPDevTrace(DPTRC_ERR, "  Product Version = %.160s\n", ad->product_version);
  } else {
    SncPTraceFileVersion(name);
  }
  ++snc_ads_count;
  // Must come before the return, or the guard would free the record that has just been counted.
  load.done = true;
  if (ct_level >= 3) SncPDevTrace(DPTRC_DETAIL, "  <<- %.32s()==ZOR_O_K\n", kFn);
  return SNCERR_OK;
}
