// The store of ICM parameters changed at run time, its callbacks, the
// substitution of "$(name)" references and the log-switch texts.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>

#include "flat/pf.h"
#include "icm/icmint.h"
#include "icm/icmpara.h"
#include "icm/icmtab.h"
#include "icm/icmtool.h"
#include "krn/dptrc/dptrc.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("icxxpara_mt");

namespace {

// A node of the doubly linked store. It owns both texts, which come from strdupUc and go back with
// free, while the node itself is made with new and released with delete; Unlink does all three.
struct ICM_STORED_PARAM {
  ZOR_UC *name;
  ZOR_UC *value;
  ICM_STORED_PARAM *next;
  ICM_STORED_PARAM *prev;
};

THR_MTX icm_param_mtx;
// Set only after the lock exists, so whoever reads true may take the lock. Store and read test it
// before locking.
std::atomic<bool> icm_param_store_inited{false};
ICM_STORED_PARAM *icm_param_list = nullptr;  // most recent first; under icm_param_mtx

// One registered pair of callbacks. set is never null, get may be; user_data is handed back to
// both as it was registered.
struct ParamFuncs {
  ICM_SET_PARAM_FUNC set;
  ICM_GET_PARAM_FUNC get;
  void *user_data;
};
ParamFuncs icm_param_func_tab[ICM_PARAM_FUNCS];
// Entries below this count are complete (stored after the entry).
std::atomic<int> icm_param_funcs_used{0};

// Holds the store's lock for the length of a scope, so that each return path releases it. Copying
// is ruled out because a second object would unlock the mutex twice.
class StoreLock {
 public:
  StoreLock() { ThrMtxLock(&icm_param_mtx); }
  ~StoreLock() { ThrMtxUnlock(&icm_param_mtx); }
  StoreLock(const StoreLock &) = delete;
  StoreLock &operator=(const StoreLock &) = delete;
};

// The caller must hold the lock and may use the returned node only as long as it does, since
// another thread could then change or remove it.
ICM_STORED_PARAM *Find(const ZOR_UC *name) {
  for (ICM_STORED_PARAM *p = icm_param_list; p != nullptr; p = p->next)
    if (strcmpUc(p->name, name) == 0) return p;
  return nullptr;
}

// Takes the node out of the list and frees it with its texts; the caller holds the lock. A node
// without predecessor is the head, so the list start moves on instead.
void Unlink(ICM_STORED_PARAM *p) {
  if (p->prev != nullptr)
    p->prev->next = p->next;
  else
    icm_param_list = p->next;
  if (p->next != nullptr) p->next->prev = p->prev;
  std::free(p->name);
  std::free(p->value);
  delete p;
}

// Only the name is lowered, so suffix must be given in lower case. For "icm/PWD" and "pwd" the
// lengths are 7 and 3, and characters 4 to 6 are compared.
bool EndsWithNoCase(const ZOR_UC *name, const char *suffix) {
  size_t n = strlenUc(name), m = std::strlen(suffix);
  if (n < m) return false;
  for (size_t i = 0; i < m; i++)
    if (tolowerUc(name[n - m + i]) != static_cast<ZOR_UC>(suffix[i])) return false;
  return true;
}

// What the trace shows of a value: never a password or secret.
const ZOR_UC *Shown(const ZOR_UC *name, const ZOR_UC *value) {
  // The words are tested as endings, so "pass" does not cover "password" and each form needs its
  // own entry.
  for (const char *s : {"pass", "passwd", "password", "pwd", "secret"})
    if (EndsWithNoCase(name, s)) return cU("***");
  return value != nullptr ? value : cU("");
}

}  // namespace

int IcmInitParamStore(void) {
  // The store's own lock cannot guard its creation, so a separate mutex lets simultaneous first
  // calls through one by one; the later ones find the flag set. After a failed ThrMtxInit the flag
  // stays false and a further call tries again.
  static std::mutex init_mtx;
  std::lock_guard<std::mutex> lock(init_mtx);
  if (icm_param_store_inited.load()) return ICM_OK;
  unsigned rc = ThrMtxInit(&icm_param_mtx, "ICMPARAM");
  if (rc != 0) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: ThrMtxInit failed (rc=%d)"), cU("IcmInitParamStore"),
                static_cast<int>(rc));
    return ICM_EINTERN;
  }
  icm_param_store_inited.store(true);
  return ICM_OK;
}

void IcmIForgetParamStore() {
  if (icm_param_store_inited.load()) {
    {
      // The inner block ends the lock's scope before ThrMtxDelete, as a mutex must not be deleted
      // while held.
      StoreLock lock;
      while (icm_param_list != nullptr) Unlink(icm_param_list);
    }
    ThrMtxDelete(&icm_param_mtx);
    icm_param_store_inited.store(false);
  }
  // With the count at 0 the old table entries are no longer called, and the next registration
  // overwrites slot 0.
  icm_param_funcs_used.store(0);
}

// The change is made under the lock and its outcome only noted; tracing and the choice of the
// return code follow after the release, so other threads do not wait for trace output.
int IcmStoreParam(const ZOR_UC *name, const ZOR_UC *value) {
  static const ZOR_UC *const fn = cU("IcmStoreParam");
  if (!icm_param_store_inited.load()) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: Parameter store not initialized"), fn);
    return ICM_EINVAL;
  }
  if (name == nullptr) return ICM_EINVAL;
  bool removing = value == nullptr || *value == 0;
  enum { kChanged, kRemoved, kAdded, kNotFound, kNoMemory } outcome;
  {
    StoreLock lock;
    ICM_STORED_PARAM *p = Find(name);
    if (p != nullptr && removing) {
      Unlink(p);
      outcome = kRemoved;
    } else if (p != nullptr) {
      // The copy is made before the old value is freed, so the node never points to released
      // memory.
      ZOR_UC *copy = strdupUc(value);
      if (copy != nullptr) {
        std::free(p->value);
        p->value = copy;
        outcome = kChanged;
      } else {
        Unlink(p);  // a failed change leaves the name not stored
        outcome = kNoMemory;
      }
    } else if (removing) {
      outcome = kNotFound;
    } else {
      // New nodes go to the front, with the old head as next and no predecessor. Either text copy
      // can fail by itself, which is why both are checked afterwards and whatever was obtained is
      // freed.
      auto *entry = new (std::nothrow)
          ICM_STORED_PARAM{strdupUc(name), strdupUc(value), icm_param_list, nullptr};
      if (entry == nullptr || entry->name == nullptr || entry->value == nullptr) {
        if (entry != nullptr) {
          std::free(entry->name);
          std::free(entry->value);
          delete entry;
        }
        outcome = kNoMemory;
      } else {
        // The old head gets its back pointer before the list start moves; Unlink relies on both
        // directions being right.
        if (icm_param_list != nullptr) icm_param_list->prev = entry;
        icm_param_list = entry;
        outcome = kAdded;
      }
    }
  }
  switch (outcome) {
    case kRemoved: DPTRC(2, tf, cU("%s: Removed parameter %s\n"), fn, name); return ICM_OK;
    case kAdded:
      DPTRC(2, tf, cU("%s: Added parameter %s = %s\n"), fn, name, Shown(name, value));
      return ICM_OK;
    // A changed value is the one successful outcome that writes no trace line.
    case kChanged: return ICM_OK;
    case kNotFound: return ICM_ENOTFOUND;
    case kNoMemory: break;
  }
  DPTRCERR_IN(kIcmModule, tf, cU("%s: Failed to store parameter %s = %s (rc=%d)\n"), fn, name,
              Shown(name, value), ICM_ENOMEM);
  return ICM_ENOMEM;
}

int IcmReadStoredParam(const ZOR_UC *name, ZOR_UC buffer[ICM_STORED_VALUE_SIZE]) {
  if (!icm_param_store_inited.load()) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: Parameter store not initialized"),
                cU("IcmReadStoredParam"));
    return ICM_EINVAL;
  }
  if (name == nullptr || buffer == nullptr) return ICM_EINVAL;
  // The lock is held until the return, because p->value could otherwise be freed by a concurrent
  // change while it is being copied. The longest value that fits has 128 characters; IcmStoreParam
  // accepts longer ones, which are then refused here.
  StoreLock lock;
  ICM_STORED_PARAM *p = Find(name);
  if (p == nullptr) return ICM_ENOTFOUND;
  // A value that does not fit is refused, never handed out empty as if
  // it were the stored value.
  return strcpy_sUc(buffer, ICM_STORED_VALUE_SIZE, p->value) == 0 ? ICM_OK : ICM_EINVAL;
}

int IcmRegisterSetParamFunc(ICM_SET_PARAM_FUNC set, ICM_GET_PARAM_FUNC get, void *userData) {
  if (set == nullptr) return ICM_EINVAL;
  int used = icm_param_funcs_used.load();
  if (used >= ICM_PARAM_FUNCS) return ICM_ENOMEM;
  // The entry is filled before the count is raised, so a reader that sees the new count finds a
  // complete entry. The twentieth registration takes slot 19; the next one gets ICM_ENOMEM.
  icm_param_func_tab[used] = {set, get, userData};
  icm_param_funcs_used.store(used + 1);
  return ICM_OK;
}

int IcmCallSetParamFuncs(const ZOR_UC *name, const ZOR_UC *value) {
  // The count is read once, so a function registered by one of the callbacks is not called in this
  // pass.
  int used = icm_param_funcs_used.load();
  for (int i = 0; i < used; i++)
    icm_param_func_tab[i].set(name, value, icm_param_func_tab[i].user_data);
  return ICM_OK;
}

int IcmCallGetParamFuncs(const ZOR_UC *name, int argument, void *pointer) {
  int used = icm_param_funcs_used.load();
  for (int i = 0; i < used; i++) {
    const ParamFuncs &f = icm_param_func_tab[i];
    // Entries without a get function are skipped, and a nonzero answer passes the question to the
    // next entry. The earliest registered function that knows the name wins.
    if (f.get != nullptr && f.get(name, argument, pointer, f.user_data) == 0) return ICM_OK;
  }
  return ICM_EINVAL;
}

namespace {

// Place of the ')' that closes the reference whose name starts at from,
// or npos.
size_t Closing(const IcmUcString &text, size_t from) {
  // Starts at 1 for the parenthesis of the "$(" already passed. In "a$(b$(c))" the search starts
  // at 3, rises to 2 at the inner parenthesis, falls to 1 at place 7 and returns 8. Plain
  // parentheses in a name count as well and must balance.
  int depth = 1;
  for (size_t i = from; i < text.size(); i++) {
    if (text[i] == '(')
      depth++;
    else if (text[i] == ')' && --depth == 0)
      return i;
  }
  return IcmUcString::npos;
}

// Uses malloc because the result replaces texts that are released with free. The extra character
// is the terminating zero; null means no memory.
ZOR_UC *HeapCopy(const IcmUcString &s) {
  auto *out = static_cast<ZOR_UC *>(std::malloc((s.size() + 1) * sizeof(ZOR_UC)));
  if (out != nullptr) memcpyUc(out, s.c_str(), s.size() + 1);
  return out;
}

// Resolves the references of the heap text in rounds; *rounds is shared
// with the resolution of nested names, so a parameter that refers to
// itself through any number of others ends with the budget.
ZOR_UC *Subst(ZOR_UC *text, int *rounds) {
  static const ZOR_UC *const fn = cU("IcmSubstParams");
  // Each round handles the leftmost reference and then searches the new text from its start, so
  // references inside a substituted value are resolved too. If a holds "$(b)" and b holds "y",
  // "$(a)/x" becomes "$(b)/x" and then "y/x".
  for (;;) {
    IcmUcString cur(text);
    size_t open = cur.find(cU("$("));
    if (open == IcmUcString::npos) return text;
    size_t close = Closing(cur, open + 2);
    // A reference that is never closed ends the work, and the text is returned with it.
    if (close == IcmUcString::npos) return text;
    if (--*rounds < 0) {
      // The text may hold substituted values of any parameter: its length
      // only, never its content.
      DPTRCERR_IN(kIcmModule, tf,
                  cU("%s: more than %d rounds, text of %d characters left as it stands"), fn,
                  ICM_SUBST_MAX_ROUNDS, static_cast<int>(cur.size()));
      return text;
    }
    IcmUcString name = cur.substr(open + 2, close - open - 2);
    IcmUcString next;
    // A nested name is resolved first while its outer "$(" and ")" stay, so the next round looks
    // up the finished name. With n = 1, "$(p_$(n))" becomes "$(p_1)", and the whole takes three
    // rounds including the inner one.
    if (name.find(cU("$(")) != IcmUcString::npos) {
      ZOR_UC *inner = HeapCopy(name);
      if (inner == nullptr) return text;
      inner = Subst(inner, rounds);
      next = cur.substr(0, open + 2) + inner + cur.substr(close);
      std::free(inner);
      // The inner call has already traced the exhausted budget, so the outer levels just stop and
      // hand back their text from before this step.
      if (*rounds < 0) return text;
    } else {
      const ZOR_UC *value = zorgparam(name.c_str());
      next = cur.substr(0, open) + (value != nullptr ? value : cU("")) + cur.substr(close + 1);
    }
    // The check comes before the new text is adopted, so the caller gets the shorter text of the
    // round before.
    if (next.size() > ICM_SUBST_MAX_TEXT) {
      DPTRCERR_IN(kIcmModule, tf,
                  cU("%s: text beyond %d characters, text of %d characters left as it stands"), fn,
                  ICM_SUBST_MAX_TEXT, static_cast<int>(cur.size()));
      return text;
    }
    ZOR_UC *fresh = HeapCopy(next);
    if (fresh == nullptr) return text;  // the last complete text
    std::free(text);
    text = fresh;
  }
}

}  // namespace

ZOR_UC *IcmSubstParams(ZOR_UC *text) {
  if (text == nullptr) return nullptr;
  // The budget is new for each call and covers all nesting levels together.
  int rounds = ICM_SUBST_MAX_ROUNDS;
  try {
    return Subst(text, &rounds);
  } catch (const std::bad_alloc &) {
    return text;
  }
}

int IcmTrcBuildLogPara(ZOR_UC *buffer, unsigned char on, long size) {
  if (buffer == nullptr) return ICM_EINVAL;
  // Megabytes are tested first, since their multiples are multiples of 1024 too: 5242880 gives
  // "on, 5 m", 10240 gives "on, 10 k" and 1500 gives "on, 1500". The size 10000000 fits neither
  // unit and is written as plain "on", which IcmTrcParseLogPara reads back as the same size.
  if (!on)
    snprintf_sUc(buffer, ICM_LOGPARA_SIZE, cU("off"));
  else if (size % 1048576 == 0)
    snprintf_sUc(buffer, ICM_LOGPARA_SIZE, cU("on, %ld m"), size / 1048576);
  else if (size % 1024 == 0)
    snprintf_sUc(buffer, ICM_LOGPARA_SIZE, cU("on, %ld k"), size / 1024);
  else if (size == 10000000)
    snprintf_sUc(buffer, ICM_LOGPARA_SIZE, cU("on"));
  else
    snprintf_sUc(buffer, ICM_LOGPARA_SIZE, cU("on, %ld"), size);
  return ICM_OK;
}

int IcmTrcParseLogPara(const ZOR_UC *text, unsigned char *on, int *size) {
  unsigned char on_value = 0;
  int size_value = 0;
  // Both results are cleared at once, so each early return leaves the switch off and the size 0.
  // Either pointer may be null.
  if (on != nullptr) *on = 0;
  if (size != nullptr) *size = 0;
  if (text == nullptr) return ICM_EINTERN;
  // The whole text is read: a copy cut to a fixed room would read the head
  // of a long setting as the setting (a size one digit short, no unit).
  IcmUcString copy;
  try {
    copy.assign(text);
  } catch (const std::bad_alloc &) {
    return ICM_EINTERN;
  }
  // Upper case throughout lets the comparisons below treat "on" and "5 m" like "ON" and "5 M".
  for (ZOR_UC &c : copy) c = toupperUc(c);
  auto is_sep = [](ZOR_UC c) { return c == ',' || c == ' '; };
  const ZOR_UC *p = copy.c_str();
  auto next_token = [&](const ZOR_UC **start, size_t *len) {
    while (*p && is_sep(*p)) p++;
    *start = p;
    while (*p && !is_sep(*p)) p++;
    *len = static_cast<size_t>(p - *start);
    return *len > 0;
  };
  const ZOR_UC *tok;
  size_t len;
  // Only the exact word switches on. Other words, such as "off" or "one", and an empty text mean
  // off and still return ICM_OK.
  if (!next_token(&tok, &len) || len != 2 || tok[0] != 'O' || tok[1] != 'N') return ICM_OK;
  on_value = 1;
  // The size when the text is just "on".
  long long value = 10000000;
  if (next_token(&tok, &len)) {
    const ZOR_UC *d = tok;
    bool negative = *d == '-';
    if (*d == '-' || *d == '+') d++;
    value = 0;
    for (; d < tok + len && isdigitUc(*d); d++) {
      value = value * 10 + (*d - '0');
      // Checking after each digit keeps value small enough that neither the next digit nor the
      // unit factor can overflow long long.
      if (value > INT_MAX) return ICM_EINTERN;
    }
    if (negative) value = -value;
    // In "5M" the last character is the unit. If it is a digit, as in "5 M", the unit is looked
    // for behind the blanks; a comma after the number, as in "5, M", leaves the size at 5.
    ZOR_UC unit = tok[len - 1];
    if (isdigitUc(unit)) {
      // A unit apart from the number, separated by blanks only.
      const ZOR_UC *q = p;
      while (*q == ' ') q++;
      unit = q != p && *q != ',' ? *q : 0;
    }
    if (unit == 'K')
      value *= 1024;
    else if (unit == 'M')
      value *= 1048576;
    // The limit is tested again after the unit: "on, 2048 m" is 2147483648, one more than a 32-bit
    // int holds, and is refused with the switch left off.
    if (value > INT_MAX || value < INT_MIN) return ICM_EINTERN;
  }
  size_value = static_cast<int>(value);
  if (on != nullptr) *on = on_value;
  if (size != nullptr) *size = size_value;
  return ICM_OK;
}
