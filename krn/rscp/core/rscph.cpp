// The hook table: one atomic slot per hook in table order, the functions
// that call through them, the setters and the getters. The defaults live in
// rscphdef.cpp.
#include <atomic>

#include "krn/rscp/core/rscph.h"

namespace {

// Keeps the current implementation of every host hook and routes calls to it. Each Slot pairs an
// atomic pointer with its built-in default; get returns what is installed, and set puts the
// default back when given null, so a slot is never null and callers need no check. The rscpHook_
// functions load their slot anew on each call and pass arguments and result through unchanged,
// without holding a lock. Hooks that work as a pair, such as get and free, are separate slots and
// have to be replaced together.
template <class F>
struct Slot {
  // Loaded with acquire and stored with release, so whatever a host wrote before it installed a
  // function is visible to the thread that picks the function up. A thread that has loaded the old
  // pointer may still be calling it after set returns, so a replaced function has to stay
  // callable.
  std::atomic<F> fn;
  const F def;
  F get() const { return fn.load(std::memory_order_acquire); }
  void set(F f) { fn.store(f != nullptr ? f : def, std::memory_order_release); }
};

// Slots 1 to 33 in the order of the host interface.
struct HookTable {
  // The inner braces start the atomic with the default, the second value fills def. Both have to
  // name the same function; otherwise a null argument to the setter would install something other
  // than what ran at start-up.
  Slot<rscpHook_rstg_get_t> rstg_get{{rscph_rstg_get}, rscph_rstg_get};
  Slot<rscpHook_rstg_free_t> rstg_free{{rscph_rstg_free}, rscph_rstg_free};
  Slot<rscpHook_rslgwri2_t> rslgwri2{{dummy_rslgwri2}, dummy_rslgwri2};
  Slot<rscpHook_rslgw1param_t> rslgw1param{{dummy_rslgw1param}, dummy_rslgw1param};
  Slot<rscpHook_rslgwparams_t> rslgwparams{{dummy_rslgwparams}, dummy_rslgwparams};
  Slot<rscpHook_rslgtstamp_t> rslgtstamp{{rscph_rslgtstamp}, rscph_rslgtstamp};
  // The one slot that holds data instead of a function: the address of the switch array, which get
  // hands out without a call.
  Slot<unsigned char *> rstrswbptr{{dummy_rstrswb}, dummy_rstrswb};
  Slot<rscpHook_rstr_sleep_t> rstr_sleep{{default_rstr_sleep}, default_rstr_sleep};
  Slot<rscpHook_rstrcusr_t> rstrcusr{{dummy_rstrcusr}, dummy_rstrcusr};
  Slot<rscpHook_rstrfn_flush_next_t> rstrfn_flush_next{{dummy_rstrfn_flush_next},
                                                       dummy_rstrfn_flush_next};
  Slot<rscpHook_rstrw2usrU_t> rstrw2usrU{{dummy_rstrw2usru}, dummy_rstrw2usru};
  Slot<rscpHook_rstrwcf___t> rstrwcf{{dummy_rstrwcf__called_c_func}, dummy_rstrwcf__called_c_func};
  Slot<rscpHook_rstrwrf___t> rstrwrf{{dummy_rstrwrf__return_from_c}, dummy_rstrwrf__return_from_c};
  Slot<rscpHook_rstrwefb___t> rstrwefb{{dummy_rstrwefb__enter_function_block},
                                       dummy_rstrwefb__enter_function_block};
  Slot<rscpHook_rstrwlfb___t> rstrwlfb{{dummy_rstrwlfb__leave_function_block},
                                       dummy_rstrwlfb__leave_function_block};
  Slot<rscpHook_rstr_setlocale_t> rstr_setlocale{{dummy_rstr_setlocale}, dummy_rstr_setlocale};
  Slot<rscpHook_zor_dext_t> zor_dext{{dummy_zor_dext}, dummy_zor_dext};
  Slot<rscpHook_zorgparam_t> zorgparam{{dummy_zorgparam}, dummy_zorgparam};
  Slot<rscpHook_zorgfparam_t> zorgfparam{{dummy_zorgfparam}, dummy_zorgfparam};
  // This slot and frontCodePage have the same type, so the compiler would not notice if their
  // setters or callers were swapped.
  Slot<rscpHook_UserCodePage_t> userCodePage{{dummy_GetUserUsingCodePage},
                                             dummy_GetUserUsingCodePage};
  Slot<rscpHook_UserLang_t> userLang{{dummy_GetUserUsingLang}, dummy_GetUserUsingLang};
  Slot<rscpHook_UserCodePage_t> frontCodePage{{dummy_GetUserFrontCodePage},
                                              dummy_GetUserFrontCodePage};
  // The four slots for set-up, take and release share one type as well, as do the two permission
  // slots below; only the member name keeps them apart.
  Slot<rscpHook_Semaphore_t> init1Sema{{rscph_Init1Semaphore}, rscph_Init1Semaphore};
  Slot<rscpHook_Semaphore_t> init2Sema{{rscph_Init2Semaphore}, rscph_Init2Semaphore};
  Slot<rscpHook_Semaphore_t> getSema{{rscph_GetSemaphore}, rscph_GetSemaphore};
  Slot<rscpHook_Semaphore_t> relSema{{rscph_RelSemaphore}, rscph_RelSemaphore};
  Slot<rscpHook_DescrSemaphore_t> descrSema{{rscph_DescrSemaphore}, rscph_DescrSemaphore};
  Slot<rscpHook_Permission_t> getWrite{{dummy_GetWritePermission}, dummy_GetWritePermission};
  Slot<rscpHook_Permission_t> relWrite{{dummy_RelWritePermission}, dummy_RelWritePermission};
  Slot<rscpHook_AllocateCCCC_t> allocate{{rscph_AllocateCCCC}, rscph_AllocateCCCC};
  Slot<rscpHook_ReleaseCCCC_t> release{{rscph_ReleaseCCCC}, rscph_ReleaseCCCC};
  Slot<rscpHook_WaitBefClearCCCC_t> waitClear{{default_WaitBefClearCCCC}, default_WaitBefClearCCCC};
  Slot<rscpHook_activateNormalization_t> normalize{{rscph_activateNormalization},
                                                   rscph_activateNormalization};
};

// The initialisers are addresses of functions or of an array, so the table is filled before
// dynamic initialisation starts and a static constructor elsewhere already finds the defaults in
// place.
HookTable hooks;

}  // namespace

void *rscpHook_rstg_get(int area, int flags, const ZOR_UC *tag, size_t size, int fill,
                        int reserved) {
  return hooks.rstg_get.get()(area, flags, tag, size, fill, reserved);
}
// Frees through whatever is installed now, not through the partner of the function that supplied
// the block. Replacing the two hooks while blocks are in use would hand such a block to the wrong
// one.
int rscpHook_rstg_free(int area, void *block, int mark, int reserved) {
  return hooks.rstg_free.get()(area, block, mark, reserved);
}
// The syslog print of the error record passes key and block from its own stack, so a replacement
// that wants them later has to copy them.
void rscpHook_rslgwri2(int kind, const ZOR_UC *key, const ZOR_UC *block) {
  hooks.rslgwri2.get()(kind, key, block);
}
// len decides where the text ends: the error record's print passes a fixed field with its trimmed
// length, so a replacement must not look for a terminator.
void rscpHook_rslgw1param(const ZOR_UC *text, int len) { hooks.rslgw1param.get()(text, len); }
void rscpHook_rslgwparams(int count, const rscpSlogParam *params) {
  hooks.rslgwparams.get()(count, params);
}
void rscpHook_rslgtstamp(ZOR_UC *stamp) { hooks.rslgtstamp.get()(stamp); }
const unsigned char *rscpHook_rstrswbptr() { return hooks.rstrswbptr.get(); }
unsigned rscpHook_rstr_sleep(unsigned seconds) { return hooks.rstr_sleep.get()(seconds); }
int rscpHook_rstrcusr() { return hooks.rstrcusr.get()(); }
void rscpHook_rstrfn_flush_next() { hooks.rstrfn_flush_next.get()(); }
void rscpHook_rstrw2usrU(int zero, const ZOR_UC *what, int line, const ZOR_UC *text, int len) {
  hooks.rstrw2usrU.get()(zero, what, line, text, len);
}
void rscpHook_rstrwcf__(const ZOR_UC *function, int len, const void *arg, int arglen,
                        ZOR_UC *work) {
  hooks.rstrwcf.get()(function, len, arg, arglen, work);
}
void rscpHook_rstrwrf__(int rc, const void *arg, int arglen, ZOR_UC *work) {
  hooks.rstrwrf.get()(rc, arg, arglen, work);
}
void rscpHook_rstrwefb__(const ZOR_UC *block) { hooks.rstrwefb.get()(block); }
void rscpHook_rstrwlfb__(const ZOR_UC *block) { hooks.rstrwlfb.get()(block); }
ZOR_UC *rscpHook_rstr_setlocale(int category, const ZOR_UC *locale) {
  return hooks.rstr_setlocale.get()(category, locale);
}
void rscpHook_zor_dext(int kind, const ZOR_UC *area, int msgno, int zero, int count,
                       const ZOR_UC *p1, int l1, const ZOR_UC *p2, int l2) {
  hooks.zor_dext.get()(kind, area, msgno, zero, count, p1, l1, p2, l2);
}
const ZOR_UC *rscpHook_zorgparam(const ZOR_UC *name) { return hooks.zorgparam.get()(name); }
int rscpHook_zorgfparam(const ZOR_UC *name, const ZOR_UC **value, rscpParamSources *sources) {
  return hooks.zorgfparam.get()(name, value, sources);
}
int rscpHook_GetUserUsingCodePage(ZOR_UC *cp) { return hooks.userCodePage.get()(cp); }
int rscpHook_GetUserUsingLang(ZOR_UC *lang) { return hooks.userLang.get()(lang); }
int rscpHook_GetUserFrontCodePage(ZOR_UC *cp) { return hooks.frontCodePage.get()(cp); }
int rscpHook_Init1Semaphore(int location, int flag) {
  return hooks.init1Sema.get()(location, flag);
}
int rscpHook_Init2Semaphore(int location, int flag) {
  return hooks.init2Sema.get()(location, flag);
}
// Take and release read two different slots. Both have to belong to the same implementation for as
// long as the semaphore is held, or the release goes to a lock that was never taken.
int rscpHook_GetSemaphore(int location, int flag) { return hooks.getSema.get()(location, flag); }
int rscpHook_RelSemaphore(int location, int flag) { return hooks.relSema.get()(location, flag); }
int rscpHook_DescrSemaphore(const ZOR_UC *caller, int location, rscpLineFunc line, void *user,
                            int level, int *not_initialised) {
  return hooks.descrSema.get()(caller, location, line, user, level, not_initialised);
}
int rscpHook_GetWritePermission(int location, int flag) {
  return hooks.getWrite.get()(location, flag);
}
int rscpHook_RelWritePermission(int location, int flag) {
  return hooks.relWrite.get()(location, flag);
}
// The block is given back through rscpHook_ReleaseCCCC, which has its own slot. A host that
// replaces one has to replace the other, since the release must match how the block was obtained.
int rscpHook_AllocateCCCC(void **block, int *flag, int *attached, const ZOR_UC **allocator,
                          size_t size, int location, int n1, int n2) {
  return hooks.allocate.get()(block, flag, attached, allocator, size, location, n1, n2);
}
int rscpHook_ReleaseCCCC(void *block, int location, int *destroyed) {
  return hooks.release.get()(block, location, destroyed);
}
unsigned rscpHook_WaitBefClearCCCC(unsigned seconds) { return hooks.waitClear.get()(seconds); }
void rscpHook_activateNormalization(int on) { hooks.normalize.get()(on); }

// Setters do not return the previous function. A host that wants to chain has to read the getter
// first or, where there is none, as here, call the exposed default.
void rscpSetHook_rstg_get(rscpHook_rstg_get_t f) { hooks.rstg_get.set(f); }
void rscpSetHook_rstg_free(rscpHook_rstg_free_t f) { hooks.rstg_free.set(f); }
void rscpSetHook_rslgwri2(rscpHook_rslgwri2_t f) { hooks.rslgwri2.set(f); }
void rscpSetHook_rslgw1param(rscpHook_rslgw1param_t f) { hooks.rslgw1param.set(f); }
void rscpSetHook_rslgwparams(rscpHook_rslgwparams_t f) { hooks.rslgwparams.set(f); }
void rscpSetHook_rslgtstamp(rscpHook_rslgtstamp_t f) { hooks.rslgtstamp.set(f); }
// Only the address is stored, so the array must outlive its use here, and it needs at least 2
// bytes because rscph_function_trace_on reads byte 1.
void rscpSetHook_rstrswbptr(unsigned char *switches) { hooks.rstrswbptr.set(switches); }
void rscpSetHook_rstr_sleep(rscpHook_rstr_sleep_t f) { hooks.rstr_sleep.set(f); }
void rscpSetHook_rstrcusr(rscpHook_rstrcusr_t f) { hooks.rstrcusr.set(f); }
void rscpSetHook_rstrfn_flush_next(rscpHook_rstrfn_flush_next_t f) {
  hooks.rstrfn_flush_next.set(f);
}
void rscpSetHook_rstrw2usrU(rscpHook_rstrw2usrU_t f) { hooks.rstrw2usrU.set(f); }
void rscpSetHook_rstrwcf__(rscpHook_rstrwcf___t f) { hooks.rstrwcf.set(f); }
// Stores nothing, as hosts of this interface have always found it; the
// getter keeps answering the built-in return trace.
void rscpSetHook_rstrwrf__(rscpHook_rstrwrf___t) {}
void rscpSetHook_rstrwefb__(rscpHook_rstrwefb___t f) { hooks.rstrwefb.set(f); }
void rscpSetHook_rstrwlfb__(rscpHook_rstrwlfb___t f) { hooks.rstrwlfb.set(f); }
void rscpSetHook_rstr_setlocale(rscpHook_rstr_setlocale_t f) { hooks.rstr_setlocale.set(f); }
void rscpSetHook_zor_dext(rscpHook_zor_dext_t f) { hooks.zor_dext.set(f); }
void rscpSetHook_zorgparam(rscpHook_zorgparam_t f) { hooks.zorgparam.set(f); }
void rscpSetHook_zorgfparam(rscpHook_zorgfparam_t f) { hooks.zorgfparam.set(f); }
void rscpSetHook_GetUserUsingCodePage(rscpHook_UserCodePage_t f) { hooks.userCodePage.set(f); }
void rscpSetHook_GetUserUsingLang(rscpHook_UserLang_t f) { hooks.userLang.set(f); }
void rscpSetHook_GetUserFrontCodePage(rscpHook_UserCodePage_t f) { hooks.frontCodePage.set(f); }
void rscpSetHook_Init1Semaphore(rscpHook_Semaphore_t f) { hooks.init1Sema.set(f); }
void rscpSetHook_Init2Semaphore(rscpHook_Semaphore_t f) { hooks.init2Sema.set(f); }
void rscpSetHook_GetSemaphore(rscpHook_Semaphore_t f) { hooks.getSema.set(f); }
void rscpSetHook_RelSemaphore(rscpHook_Semaphore_t f) { hooks.relSema.set(f); }
void rscpSetHook_DescrSemaphore(rscpHook_DescrSemaphore_t f) { hooks.descrSema.set(f); }
void rscpSetHook_GetWritePermission(rscpHook_Permission_t f) { hooks.getWrite.set(f); }
void rscpSetHook_RelWritePermission(rscpHook_Permission_t f) { hooks.relWrite.set(f); }
void rscpSetHook_AllocateCCCC(rscpHook_AllocateCCCC_t f) { hooks.allocate.set(f); }
void rscpSetHook_ReleaseCCCC(rscpHook_ReleaseCCCC_t f) { hooks.release.set(f); }
void rscpSetHook_WaitBefClearCCCC(rscpHook_WaitBefClearCCCC_t f) { hooks.waitClear.set(f); }
void rscpSetHook_activateNormalization(rscpHook_activateNormalization_t f) {
  hooks.normalize.set(f);
}

// A host that wraps the current function reads it here and calls the setter afterwards. These are
// two steps, not one exchange, so such installation belongs in one thread.
rscpHook_rslgwri2_t rscpGetHook_rslgwri2() { return hooks.rslgwri2.get(); }
rscpHook_rslgw1param_t rscpGetHook_rslgw1param() { return hooks.rslgw1param.get(); }
rscpHook_rslgtstamp_t rscpGetHook_rslgtstamp() { return hooks.rslgtstamp.get(); }
rscpHook_rstrw2usrU_t rscpGetHook_rstrw2usrU() { return hooks.rstrw2usrU.get(); }
rscpHook_rstrwcf___t rscpGetHook_rstrwcf__() { return hooks.rstrwcf.get(); }
rscpHook_rstrwrf___t rscpGetHook_rstrwrf__() { return hooks.rstrwrf.get(); }
rscpHook_rstr_setlocale_t rscpGetHook_rstr_setlocale() { return hooks.rstr_setlocale.get(); }

// Looks at the installed array on each call and caches nothing, so a host can turn the trace on
// and off by writing byte 1, without another setter call.
bool rscph_function_trace_on() { return hooks.rstrswbptr.get()[1] != 0; }
