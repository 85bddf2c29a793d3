// The entry points of other kernel services that do nothing, return 0 or
// give a fixed result.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "i18n/zoru16/u16text.h"
#include "krn/runt/runt.h"

// Lets callers of kernel services link and run without them: most functions here ignore their
// arguments and return nothing, zero or null. The (...) lists accept differing calls, but the
// arguments are still evaluated at the call, side effects included. A few functions at the end do
// real work on process-wide state: the control word, the runtime's code page and the release
// table. That state has no lock, so it should be set before threads start using it.
void rslginit(...) {}
void rslgwrc_reset_cache(...) {}
void rslgwss_stop_sending(...) {}
void rslgwsm_stop_mailing(...) {}
void rslgwri2(...) {}
void rslgwrup(...) {}
void rslgwdd_daemon_down(...) {}
void rslgwdp_daemon_problem(...) {}
void rslgwren(...) {}
void rslgwparams(...) {}
void rslgw1param(...) {}
void rslgwra_assert_failed(...) {}
void rslgwsnap(...) {}
void RslgSetFunctionPointer(...) {}
void rstrascsa(...) {}
void rstrf_flush(...) {}
void rstrfn_flush_next(...) {}
void rstrclose(...) {}
void rstrwmem(...) {}
void rstrw2usrU(...) {}
void rstrwausrR(...) {}
void rstrwausrU(...) {}
void rstrw1db(...) {}
void rstrw4db(...) {}
void rstrw5db(...) {}
void rstrw6db(...) {}
void rstrw7db(...) {}
void rstrw8db(...) {}
void rstrwtbl(...) {}
void rstrw1th(...) {}
void rstrw2th(...) {}
void rstrwefb__enter_function_block(...) {}
void rstrwlfb__leave_function_block(...) {}
void rstrwcf__called_c_func(...) {}
void rstrwrf__return_from_c_func(...) {}
void rstrwcdm_call_dynpro_mod(...) {}
void rstrwrdm_return_dynpro_mod(...) {}
void rstrwedm_exit_dynpro_mod(...) {}
void rstrwefb_enter_function_block(...) {}
void rstrwlfb_leave_function_block(...) {}
void rstrwcf_called_c_func(...) {}
void rstrwrf_return_from_c_func(...) {}
void rstrwefb_enter_function_block_proc(...) {}
void rstrwlfb_leave_function_block_proc(...) {}
void rstrwcf_called_c_func_proc(...) {}
void rstrwrf_return_from_c_func_proc(...) {}
void rstrweaf_enter_zifa_form(...) {}
void rstrwlaf_leave_zifa_form(...) {}
void rstrweam_enter_zifa_manage(...) {}
void rstrwlam_leave_zifa_manage(...) {}
void rstrwal__zifa_location(...) {}
void rstrwal_zifa_location(...) {}
void rstrwed_enter_dialog(...) {}
void rstrwld_leave_dialog(...) {}
void rstrwso_start_open(...) {}
void rstrwfo_finish_open(...) {}
void rstrwsc_start_close(...) {}
void rstrwfc_finish_close(...) {}
void rstrwsa_start_action(...) {}
void rstrwfa_finish_action(...) {}
void rstrwabend(...) {}
void rstrwaut(...) {}
void RstrGetUserTrace(...) {}
void RstrSetUserTrace(...) {}
void rstr_control(...) {}
void rstrw1enq(...) {}
void rstrw2enq(...) {}
void rstrwusr(...) {}
void dy_calld(...) {}
void cuastatus(...) {}
void cuatitle(...) {}
void BtcSpoolId(...) {}
void pbufdel(...) {}
void dybufdrf(...) {}
void ThStatInit(...) {}
void ThStatCreate(...) {}
void ThStatHeader(...) {}
void ThStatBegin(...) {}
void ThStatEnd(...) {}
void ThStatWrite(...) {}
void ThMsgSend(...) {}
void zf_trput(...) {}
void zf_trfput(...) {}
void zf_rfctrc(...) {}
void zf_rx_tptr(...) {}
void zf_rx_load(...) {}
void zf_rx_set(...) {}
void zf_RabaxHook(...) {}
void zf_rx_note(...) {}

int rslgnf_number_of_files(...) { return 0; }
int rslgnp_no_problem(...) { return 0; }
void *rslgshmptr(...) { return nullptr; }
int rstrcusr(...) { return 0; }
int rstrcausr(...) { return 0; }
int rstrcdb(...) { return 0; }
int rstrctbl(...) { return 0; }
int rstrcmc(...) { return 0; }
int rstramc(...) { return 0; }
int rstrdmc(...) { return 0; }
int rstrcio(...) { return 0; }
int rstrcabend(...) { return 0; }
int rstrcaut(...) { return 0; }
int TrInit(...) { return 0; }
int dy_actdy(...) { return 0; }
// Stores nothing, and DpCtlGet answers 0 whatever was written through DpCtlPtr; the three share no
// state.
int DpCtlSet(...) { return 0; }
int DpCtlGet(...) { return 0; }
int ThZifaCancel(...) { return 0; }
int ThGetWpId(...) { return 0; }
int ThDbSetStamp(...) { return 0; }
int ThVBKey(...) { return 0; }
int zor_smem(...) { return 0; }
int zor_gmem(...) { return 0; }
int zf_tpgbuf(...) { return 0; }
int zf_pfetch(...) { return 0; }
int zf_pfetchU(...) { return 0; }
int zf_logentry(...) { return 0; }
int zf_rfcabort_ex(...) { return 0; }

namespace {

// Zero at start, being static. Every index of DpCtlPtr leads here, so a value written for one
// index is read back for all others.
int controlWord;
// Four characters and a terminator, so a "%s" of the page stops there.
ZOR_UC runtimeCodePage[5] = {'1', '1', '0', '0', 0};

}  // namespace

// Reports stamp 0 whatever was passed to ThDbSetStamp, which keeps nothing. A null stamp is
// allowed.
int ThDbGetStamp(int *stamp) {
  if (stamp != nullptr) *stamp = 0;
  return 0;
}

int zf_regtable(unsigned *out, ...) {
  if (out != nullptr) *out = 0;
  return 0;
}

int dyagenhd(...) { return 1; }
int zf_rfceinfo(...) { return 1; }
int *DpCtlPtr(int) { return &controlWord; }
const ZOR_UC *zf_ObjRefToStr(...) { return cU(""); }

// The texts are literals and must not be changed or freed. Callers have to expect null for fields
// other than 1, 2, 6 and 7.
const ZOR_UC *dy_gxusr(int field) {
  switch (field) {
    case 1: return cU("000");
    case 2: return cU("***batch***     ");
    case 6: return cU("1");
    case 7: return cU(" ");
    default: return nullptr;
  }
}

void zf_setcodp(const ZOR_UC *codepage) {
  if (codepage == nullptr) return;
  // Copies exactly four characters without looking for a terminator, so the caller must supply
  // four. The fifth element is left alone and stays 0.
  for (int i = 0; i < 4; ++i) runtimeCodePage[i] = codepage[i];
}

// Hands out the live array, not a copy: a later zf_setcodp changes the text behind a pointer
// obtained earlier.
const ZOR_UC *zf_getcodp() { return runtimeCodePage; }

const ZOR_RAW *zf_relinfo = nullptr;

int zf_GE_DB_RELEASE(int index) {
  // A host that never set the table gets 0 instead of a read through null.
  if (zf_relinfo == nullptr || index < -1) return 0;
  // Index -1 reads byte 8 of the first row, index 0 byte 32, index 2 byte 3 * 24 + 8 = 80. The
  // upper end is not checked, so the host's table needs at least index + 2 rows.
  return zf_relinfo[(static_cast<long>(index) + 1) * 24 + 8];
}

// Plain malloc without the storage manager's header or list entry. Release such a block with
// zf_FreeBuffer; zf_storfree would not find it in its list.
void *zf_GetBuffer(size_t size) { return malloc(size); }
void zf_FreeBuffer(void *block) { free(block); }

int zorprint(const ZOR_UC *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vfprintfText(stderr, format, args);
  va_end(args);
  return n;
}
