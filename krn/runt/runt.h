// Entry points of other kernel services. The code-page sources come from an
// application-server kernel in which they call its system log (rslg), its
// developer trace (rstr), screen and dialog handling (dy, cua), dispatcher
// and task handler (Dp, Th), its language runtime (zf_), global settings
// (abcglob) and storage manager (rstg_). So that the library stands without
// that kernel, it carries its own versions: most do nothing or return 0, a
// few do a small job. Nothing outside this folder calls them.
//
// None of them ends the process or the calling thread: where the kernel
// would end it (a runtime error, a message exit, a wrong platform format),
// these report and return, so that a Java process hosting the library goes
// on.
//
// Thread safety: the storage manager serialises its list, counters and
// allocator on a lock of its own; the runtime-error variables are per
// thread; the monitoring callback, the exit hook, DpCtlPtr's control word,
// the system-information record and the runtime's code page are
// process-wide and unguarded (set them once at start-up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zortypes.h"

// -------------------------------------------------- do nothing at all

void rslginit(...);
void rslgwrc_reset_cache(...);
void rslgwss_stop_sending(...);
void rslgwsm_stop_mailing(...);
void rslgwri2(...);
void rslgwrup(...);
void rslgwdd_daemon_down(...);
void rslgwdp_daemon_problem(...);
void rslgwren(...);
void rslgwparams(...);
void rslgw1param(...);
void rslgwra_assert_failed(...);
void rslgwsnap(...);
void RslgSetFunctionPointer(...);
void rstrascsa(...);
void rstrf_flush(...);
void rstrfn_flush_next(...);
void rstrclose(...);
void rstrwmem(...);
void rstrw2usrU(...);
void rstrwausrR(...);
void rstrwausrU(...);
void rstrw1db(...);
void rstrw4db(...);
void rstrw5db(...);
void rstrw6db(...);
void rstrw7db(...);
void rstrw8db(...);
void rstrwtbl(...);
void rstrw1th(...);
void rstrw2th(...);
void rstrwefb__enter_function_block(...);
void rstrwlfb__leave_function_block(...);
void rstrwcf__called_c_func(...);
void rstrwrf__return_from_c_func(...);
void rstrwcdm_call_dynpro_mod(...);
void rstrwrdm_return_dynpro_mod(...);
void rstrwedm_exit_dynpro_mod(...);
void rstrwefb_enter_function_block(...);
void rstrwlfb_leave_function_block(...);
void rstrwcf_called_c_func(...);
void rstrwrf_return_from_c_func(...);
void rstrwefb_enter_function_block_proc(...);
void rstrwlfb_leave_function_block_proc(...);
void rstrwcf_called_c_func_proc(...);
void rstrwrf_return_from_c_func_proc(...);
void rstrweaf_enter_zifa_form(...);
void rstrwlaf_leave_zifa_form(...);
void rstrweam_enter_zifa_manage(...);
void rstrwlam_leave_zifa_manage(...);
void rstrwal__zifa_location(...);
void rstrwal_zifa_location(...);
void rstrwed_enter_dialog(...);
void rstrwld_leave_dialog(...);
void rstrwso_start_open(...);
void rstrwfo_finish_open(...);
void rstrwsc_start_close(...);
void rstrwfc_finish_close(...);
void rstrwsa_start_action(...);
void rstrwfa_finish_action(...);
void rstrwabend(...);
void rstrwaut(...);
void RstrGetUserTrace(...);
void RstrSetUserTrace(...);
void rstr_control(...);
void rstrw1enq(...);
void rstrw2enq(...);
void rstrwusr(...);
void dy_calld(...);
void cuastatus(...);
void cuatitle(...);
void BtcSpoolId(...);
void pbufdel(...);
void dybufdrf(...);
void ThStatInit(...);
void ThStatCreate(...);
void ThStatHeader(...);
void ThStatBegin(...);
void ThStatEnd(...);
void ThStatWrite(...);
void ThMsgSend(...);
void zf_trput(...);
void zf_trfput(...);
void zf_rfctrc(...);
void zf_rx_tptr(...);
void zf_rx_load(...);
void zf_rx_set(...);
void zf_RabaxHook(...);
void zf_rx_note(...);

// ---------------------------------------------- return 0 (or null)
// The check functions among them thereby report their service as off.

int rslgnf_number_of_files(...);
int rslgnp_no_problem(...);
void *rslgshmptr(...);  // null
int rstrcusr(...);
int rstrcausr(...);
int rstrcdb(...);
int rstrctbl(...);
int rstrcmc(...);
int rstramc(...);
int rstrdmc(...);
int rstrcio(...);
int rstrcabend(...);
int rstrcaut(...);
int TrInit(...);
int dy_actdy(...);
int DpCtlSet(...);
int DpCtlGet(...);
int ThZifaCancel(...);
int ThGetWpId(...);
int ThDbSetStamp(...);
int ThVBKey(...);
int zor_smem(...);
int zor_gmem(...);
int zf_tpgbuf(...);
int zf_pfetch(...);
int zf_pfetchU(...);
int zf_logentry(...);
int zf_rfcabort_ex(...);

// ------------------------------------------------- fixed results

int ThDbGetStamp(int *stamp);         // *stamp = 0; 0
int zf_regtable(unsigned *out, ...);  // *out = 0; 0
int dyagenhd(...);                    // 1
int zf_rfceinfo(...);                 // 1
int *DpCtlPtr(int index);             // one static control word for every index
const ZOR_UC *zf_ObjRefToStr(...);    // ""
// Field 1 "000", 2 "***batch***     " (16 characters), 6 "1", 7 " ",
// any other null.
const ZOR_UC *dy_gxusr(int field);
// Stores the runtime's code page (4 characters; initially "1100"); null
// is ignored.
void zf_setcodp(const ZOR_UC *codepage);
const ZOR_UC *zf_getcodp();  // the runtime's code page (4, not terminated)
// The release table of a host: rows of 24 bytes; never set in this library.
extern const ZOR_RAW *zf_relinfo;
// Byte 8 of row index + 1 of zf_relinfo; 0 while no table is set.
int zf_GE_DB_RELEASE(int index);
void *zf_GetBuffer(size_t size);                              // malloc
void zf_FreeBuffer(void *block);                              // free
ZOR_UC_PRINTF(1, 2) int zorprint(const ZOR_UC *format, ...);  // vfprintf to stderr

// ------------------------------------------------------- system log

// Duration arithmetic stands in: each fills its field with "0"
// (12 characters; rslgtdadd 16).
void rslgtdd_dura_by_days(ZOR_UC *field);
void rslgtdbh_dura_by_hours(ZOR_UC *field);
void rslgtsub(ZOR_UC *field);
void rslgtdadd(ZOR_UC *field);
// Local time as 16 digits YYYYMMDDhhmmss00 (no terminator).
void rslgtstamp(ZOR_UC *stamp);
// 1 when a 16-character stamp is well formed, else 0.
int rslgtch(const ZOR_UC *stamp);
// Monitoring callback (process-wide, none at first): store -> 0; report
// calls it with the six arguments when one is stored -> 0.
typedef int (*RSLG_MONI_FUNC)(void *, void *, void *, void *, void *, void *);
int AlRslgSupplyFunct(RSLG_MONI_FUNC callback);
int RslgMoniReport(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6);
// Module name of a what-string (8 characters, blank padded, in a buffer of
// the calling thread, or a pointer into the string for longer names); the
// directory part ends at the last "/" of the whole string.
const ZOR_UC *ModulnameFromWhatstring(const ZOR_UC *what);

// -------------------------------------------------- developer trace

// Hexadecimal dump of count bytes to file: head, with flag 8 the offset as
// "%08x"; per byte " %02x"; after every 16th position " |<printable>|" and a
// new line (then the line text and, with flag 8, the running offset); a
// misaligned start and a last partial line are padded with "   ". 0.
int rstrdump(FILE *file, const void *data, int count, const ZOR_UC *head, const ZOR_UC *line,
             long offset, int flag);
// The zeroed switch array of this developer trace.
extern unsigned char *rstrswbptr;
unsigned rstr_sleep(unsigned seconds);
ZOR_UC *rstr_setlocale(int category, const ZOR_UC *locale);
int rstrpts(const ZOR_UC *text, FILE *file);
int rstrptc(int c, FILE *file);
int rstrpteol(FILE *file, int flush);
[[nodiscard]] size_t rstrfwriteU(const void *buf, size_t size, size_t count, FILE *file);
[[nodiscard]] size_t rstrfwriteR(const void *buf, size_t size, size_t count, FILE *file);
size_t rstrfreadU(void *buf, size_t size, size_t count, FILE *file);
size_t rstrfreadR(void *buf, size_t size, size_t count, FILE *file);
long rstrreadU(int fd, void *buf, size_t len);
long rstrreadR(int fd, void *buf, size_t len);
[[nodiscard]] long rstrwriteU(int fd, const void *buf, size_t len);
[[nodiscard]] long rstrwriteR(int fd, const void *buf, size_t len);

// ------------------------------- global settings of the language runtime

// Decimals of a 5-character currency key: 2 when flag is 1; else from the
// table ("KUD  " 3, "#0   ".."#5   " 0..5, the old European currencies and
// "YEN  " 0); 2 for any other key.
int zor_gdec(const ZOR_UC *key, int flag);

// The runtime's task area.
constexpr uint32_t ZF_ZTTA_SIZE = 34448;
struct zf_ztta_t {
  const void *globals;  // the runtime's global records (zf_initztta only)
  uint32_t size;        // ZF_ZTTA_SIZE
  uint32_t maxSize;     // ZF_ZTTA_SIZE
  void *start;          // block of rstg_get (area 2, "*ZTTA*", zeroed)
  void *current;
  ZOR_UC client[2];  // "00"
  ZOR_UC mode[1];    // "0"
  ZOR_UC spare[4];   // blanks
  ZOR_UC user[8];    // "ZIFAUSER"
  ZOR_UC kind[1];    // "D"
};
extern zf_ztta_t zf_ztta;
// Set up the task area (a second call frees the block of the first); 0.
int zf_initztta();
int zf_initztta_after_zorinit();

// The 245-character system-information record (NUL-terminated behind it).
constexpr int ZF_RFCSI_LEN = 245;
ZOR_UC *zf_rfcsi();
// Checks byte order and float format and completes the record (code page,
// "LIT", "IE3", node and system name from uname); without flag then takes
// the runtime's code page from ZOR_CODEPAGE (first four characters, the
// fifth a further setting). 0; 1 on a wrong byte order or float format
// (its message on stderr).
int zf_svers(int flag);
// The setting taken from the fifth character of ZOR_CODEPAGE (blank if none).
ZOR_UC zf_codepage_setting();
// 0 for the IEEE float format, else its message on stderr and 1.
int float_test();
// Message exit: "Message code %c %2.2s%03d." and up to three parameters to
// stderr, unless the area is "SY" or "$Y". The pairs after count are a text
// and its length (-1: terminated). Returns.
void zor_dext(int kind, const ZOR_UC *area, int msgno, int ignored, int count, ...);

// ----------------------------------------------------- storage manager

// Counters (blocks, bytes = sum of data lengths) and their maxima.
extern long abs0_Blocks, abs0_Bytes, abs0_MaxBlocks, abs0_MaxBytes;

// A block of length bytes (null for 0, for an out-of-memory and for a
// length above 4294967254, the last reported as "RSTG_GET_TOO_MUCH"); filled
// unless fill is 222. area is a bit set, cls the block's class.
void *rstg_get(int area, int cls, const ZOR_UC *name, size_t length, int fill, int ignored);
// The block resized (data beyond the old length filled unless 222); null
// when it fails (the old block stays) or the block is not a live block
// ("RSTG_REALLOC_ILLEGAL_ADDRESS").
void *rstg_realloc(int ignored, void *block, int ignored2, size_t length, int fill, int ignored3);
// mode 254: frees block ("RSTG_FREE_ILLEGAL_ADDRESS" when it is not a live,
// intact block); 255: frees every block whose area shares a bit with area;
// other modes: the blocks of class mode with such an area (a damaged block
// stops the walk: "RSTG_FREE_DESTROYED"). Returns null.
void *rstg_free(int area, void *block, int mode, int ignored);
int rstg_defect();  // -1 when a block in the list is damaged, else 0
int rstg_get_stats(long *blocks, long *bytes, long *max_blocks, long *max_bytes);  // 0
// Allocator (block or null, size) for malloc, realloc and free (size 0
// frees); null restores the C library's.
typedef void *(*RSTG_ALLOC_F)(void *block, size_t size);
void rstg_set_alloc_f(RSTG_ALLOC_F alloc);
int rstg_init();  // 0: the lock is a static object
void rstg_exit_process();
void *zf_storfree(void *block, int mode);  // rstg_free with area 4
void *zf_resize(void *block, int ignored, int ignored2, const ZOR_UC *name, size_t length,
                int fill);
void *zf_resize_memset(int ignored, void *block, size_t old_length, size_t length, int fill,
                       const ZOR_UC *name);

// ------------------------------------------------------ runtime errors

// Exit hook of a runtime error: function, error name, line, what-string,
// the nine variable texts and their count.
typedef void (*ZF_RABAX_EXIT_HOOK)(const ZOR_UC *function, const ZOR_UC *error, int line,
                                   const ZOR_UC *what, const ZOR_UC *const *texts, int count);
// A runtime error: calls the exit hook (when installed) with the calling
// thread's variables, frees them and returns; the kernel ended the thread
// here, which would take a Java thread down.
void zf_rabax(const ZOR_UC *function, const ZOR_UC *error, int line, const ZOR_UC *what,
              int ignored);
// Formats into variable slot 1..9 of the calling thread (200 characters
// kept); other slots are ignored.
ZOR_UC_PRINTF(2, 3) void zf_rx_var_fmt(int slot, const ZOR_UC *format, ...);
ZF_RABAX_EXIT_HOOK zf_RabaxExitHook(ZF_RABAX_EXIT_HOOK hook);  // returns the previous
void zf_rabax_ByteLenCheck(const ZOR_UC *function, int line, const ZOR_UC *what);
void zf_rabax_free(void *block);  // the key's destructor
void zf_rabax_pro_exit();         // deletes the key
