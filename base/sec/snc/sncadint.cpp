// The internal adapters: how SNC describes a plain GSS-API library of a
// mechanism it knows (Kerberos 5, the single-sign-on mechanism, NTLM).
#include <cstring>

#include "krn/snc/sncint.h"

namespace {

// The part every internal adapter fills alike.
void FillCommon(SNC_ADAPTER_PUB *r, uint32_t minor, const char *ident, int mech_id, uint8_t protect,
                uint8_t reserved, gss_OID nametype, const char *prefix, uint8_t mutual) {
  // reserved1, nametypes[2] to nametypes[4], reserved2 and product_version are not written here,
  // so they keep whatever the record held before the call.
  r->if_major = 1;
  r->if_minor = minor;
  r->ident = ident;
  r->mech_id = mech_id;
  r->integ_avail = protect;
  r->conf_avail = protect;
  r->reserved_flag = reserved;
  r->ctx_exportable = 1;
  r->wrap_overhead = 100;
  r->nametypes[0] = nametype;
  r->nametypes[1] = nametype;
  r->prefix = prefix;
  r->mutual_auth = mutual;
  r->replay_detect = mutual;
}

bool Refused(const SNC_ADAPTER_PUB *r, size_t size) { return r == nullptr || size < 24; }

// The version record is known only by byte offsets, so memcpy reads a field without assuming a
// struct type or an alignment. T must be trivially copyable.
template <typename T>
T ReadAt(const void *record, size_t offset) {
  T v;
  memcpy(&v, static_cast<const unsigned char *>(record) + offset, sizeof v);
  return v;
}

}  // namespace

int snc_krb5_init_adapter(SNC_ADAPTER_PUB *record, size_t pub_size, int slot) {
  if (Refused(record, pub_size)) return 1;
  FillCommon(record, 0, "Internal SNC-Adapter (Rev 1.0) to Kerberos 5/GSS-API v2", 2, 1, 1,
             &pluvak_nt_krb5_principal_name, "krb5", 1);
  return 0;
}

// Declares neither message protection nor mutual authentication; replay_detect takes the same
// argument as mutual_auth, so it is 0 too.
int snc_zorntlm_init_adapter(SNC_ADAPTER_PUB *record, size_t pub_size, int slot) {
  if (Refused(record, pub_size)) return 1;
  FillCommon(record, 0,
             "Internal SNC-Adapter (Rev 1.0) to ZOR's GSS-API v2 over NTLM(SSPI) Adapter", 4, 0, 0,
             &pluvak_nt_zorntlm_name, "zorntlm", 0);
  return 0;
}

// The single-sign-on mechanism comes from crypto libraries of several
// generations; what the loaded one exports tells them apart.
int snc_tessik_init_adapter(SNC_ADAPTER_PUB *record, size_t pub_size, int slot) {
  if (Refused(record, pub_size)) return 1;
  FillCommon(record, 1, "Internal SNC-Adapter (Rev 1.1) to ZOR Single Sign-On GSS-API v2", 3, 1, 0,
             &pluvak_nt_tessik_name, "zorsso", 1);
  // The record is ours (an internal adapter is handed the whole record).
  auto *ad = reinterpret_cast<SNC_ADAPTER *>(record);
  // A slot outside the table gives -1, which skips both probes below; the default ident stays and
  // the function still returns 0.
  const DL_HDL lib = (slot >= 0 && slot < SNC_MAX_ADAPTERS) ? snc_dl_hdl[slot] : -1;
  SNC_GSS_FUNC f = nullptr;
  if (lib >= 0 && SncPDlLoadFunc(lib, "zorcr_get_version", 0, &f) == DL_OK && f != nullptr) {
    record->ident = "Internal SNC-Adapter (Rev 1.1) to ZORCRYPTOLIB 5.x";
    ad->version_query = 1;
    const void *ver = nullptr;
    // product_version starts at offset 96. For a record that ends there or earlier the library is
    // not asked, ver stays null and the 5.x ident remains.
    if (pub_size > 96) reinterpret_cast<SNC_CR_GET_VERSION_FN>(f)(&ver);
    if (ver != nullptr) {
      const uint32_t major = ReadAt<uint32_t>(ver, SNC_CRVER_MAJOR_OFF);
      const uint32_t minor = ReadAt<uint32_t>(ver, SNC_CRVER_MINOR_OFF);
      // Version 8.4 or 9.0 takes this branch and 8.3 the next one, which relies on the higher
      // minors being gone already. Version 7.2 matches neither, so it keeps the 5.x ident and
      // newer_generation is not set here.
      if (major > 8 || (major == 8 && minor > 3)) {
        record->ident = "Internal SNC-Adapter (Rev 1.1) to Plinthcrypt";
        ad->newer_generation = 1;
      } else if (major == 8) {
        record->ident = "Internal SNC-Adapter (Rev 1.1) to Quendal";
        ad->newer_generation = 1;
      }
      // A record of 56 bytes or less ends before the text pointer. Only the pointer is stored, so
      // the text stays in the memory it was handed out from.
      if (ReadAt<uint32_t>(ver, SNC_CRVER_LENGTH_OFF) > SNC_CRVER_TEXT_OFF)
        record->product_version = ReadAt<const char *>(ver, SNC_CRVER_TEXT_OFF);
    }
    SNC_GSS_FUNC dirf = nullptr;
    if (SncPDlLoadFunc(lib, "zorcr_get_tessikdir", 0, &dirf) == DL_OK && dirf != nullptr) {
      const char *source = nullptr, *dir = nullptr;
      reinterpret_cast<SNC_CR_GET_DIR_FN>(dirf)(&source, &dir);
      if (ct_level >= 1)
        SncPDevTrace(DPTRC_ERR,
                     "  Security directory of the crypto library: \"%.256s\" (from %.64s)\n",
                     dir ? dir : "?? Unset ??", source ? source : "<unknown>");
    }
  } else if (lib >= 0 && SncPDlLoadFunc(lib, "tessik_module_init", 0, &f) == DL_OK) {
    // Reached when zorcr_get_version did not resolve. The symbol's presence alone identifies this
    // generation; it is not called, and version_query is not set.
    record->ident = "Internal SNC-Adapter (Rev 1.1) to ZOR Brelmont Single Sign-On v1.x";
    ad->newer_generation = 1;
  }
  return 0;
}
