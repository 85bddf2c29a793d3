// Runtime errors of the language runtime: the per-thread variables and the
// exit.
#include <cstdarg>
#include <cstdlib>

#include "krn/rscp/core/rscpint.h"
#include "krn/runt/runt.h"
#include "zoruc.h"

namespace {

constexpr int kSlots = 9;
constexpr int kSlotLen = 200;

struct Vars {
  ZOR_UC text[kSlots][kSlotLen + 1];
  int len[kSlots];
};

THR_KEY varKey = THR_KEY_NONE;
rscpKeyOnce varKeyOnce(&varKey, zf_rabax_free);
std::atomic<ZF_RABAX_EXIT_HOOK> exitHook{nullptr};

Vars *ThreadVars() {
  if (!varKeyOnce.Ready()) return nullptr;
  auto *vars = static_cast<Vars *>(ThrKeyVarGet(&varKey));
  if (vars != nullptr) return vars;
  vars = static_cast<Vars *>(calloc(1, sizeof(Vars)));
  if (vars != nullptr && ThrKeyVarSet(&varKey, vars) != THR_ERR_OK) {
    free(vars);
    vars = nullptr;
  }
  return vars;
}

}  // namespace

void zf_rx_var_fmt(int slot, const ZOR_UC *format, ...) {
  if (slot < 1 || slot > kSlots) return;
  Vars *vars = ThreadVars();
  if (vars == nullptr) return;
  va_list args;
  va_start(args, format);
  vsnprintf_sUc(vars->text[slot - 1], kSlotLen + 1, format, args);
  va_end(args);
  vars->len[slot - 1] = rscpLen(vars->text[slot - 1]);
}

void zf_rabax(const ZOR_UC *function, const ZOR_UC *error, int line, const ZOR_UC *what, int) {
  Vars *vars = ThreadVars();
  if (ZF_RABAX_EXIT_HOOK hook = exitHook.load()) {
    const ZOR_UC *texts[kSlots];
    for (int i = 0; i < kSlots; ++i) texts[i] = vars != nullptr ? vars->text[i] : cU("");
    hook(function, error, line, what, texts, vars != nullptr ? kSlots : 1);
  }
  // The kernel ended the calling thread here; in a Java thread that would
  // end the VM's thread under its feet, so the caller gets its failure back.
  if (vars != nullptr) {
    ThrKeyVarSet(&varKey, nullptr);
    zf_rabax_free(vars);
  }
}

ZF_RABAX_EXIT_HOOK zf_RabaxExitHook(ZF_RABAX_EXIT_HOOK hook) { return exitHook.exchange(hook); }

void zf_rabax_ByteLenCheck(const ZOR_UC *function, int line, const ZOR_UC *what) {
  zf_rabax(function, cU("ZIFA_ASSERT"), line, what, 0);
}

void zf_rabax_free(void *block) { free(block); }

void zf_rabax_pro_exit() { varKeyOnce.Delete(zf_rabax_free); }
