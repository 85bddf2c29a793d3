// Converter options of the conversion cache (see rscpmi.h).
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"

namespace {

// Passed by Record as the source identification of each error or warning raised through it here.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpmo.cpp#1 $ ZOR");

// The database flags of options 8 to 14 with their texts: warning after
// start-up, warning before it.
struct DbFlag {
  // Points at a process-wide atomic, so a change takes effect without the cache block, the
  // semaphore or the write permission.
  std::atomic<int> *flag;
  const ZOR_UC *disconnect;
  const ZOR_UC *retry;
};
// The order is part of the contract: option n uses entry n - 8, so option 8 is entry 0 and option
// 14 is entry 6. A row inserted or moved here would silently switch a different flag.
const DbFlag kDbFlags[] = {
    {&h_rscp_use_db_00, cU("(Warning) disconnecting TCP00,.. from database"),
     cU("Trying again without TCP00,.. from database")},
    {&h_rscp_use_db_01, cU("(Warning) disconnecting TCP01,.. from database"),
     cU("Trying again without TCP01,.. from database")},
    {&h_rscp_use_db_02, cU("(Warning) disconnecting TCP02,.. from database"),
     cU("Trying again without TCP02,.. from database")},
    {&h_rscp_use_db_0c, cU("(Warning) disconnecting TCP0C from database"),
     cU("Trying again without TCP0C from database")},
    {&h_rscp_use_db_seg, cU("(Warning) disconnecting TCPSEG,.. from database"),
     cU("Trying again without TCPSEG,.. from database")},
    {&h_rscp_use_db_umg, cU("(Warning) disconnecting UMG* from database"),
     cU("Trying again without UMG* from database")},
    {&h_rscp_use_db_rest, cU("(Warning) disconnecting some tables from database"),
     cU("Trying again without some tables from database")},
};

// Callers pass their own __LINE__, so the record shows where the condition arose and not this
// helper. The result of rscpe__error is handed back, which lets a caller record and return in one
// statement. Without p1 the length argument is 0.
int Record(int rc, int errmask, int line, const ZOR_UC *text, const ZOR_UC *key,
           const ZOR_UC *p1 = nullptr) {
  return rscpe__error(rc, cU('C'), errmask, kWhat, 0, line, text, key, p1, p1 != nullptr ? -1 : 0,
                      nullptr, 0);
}

// Puts option and value into the error parameter, for example "option[15] = 3" for option 15,
// which has no case in SetInBlock.
int Illegal(int option, int value, int errmask) {
  ZOR_UC param[64];
  snprintf_sUc(param, 64, cU("option[%d] = %ld"), option, static_cast<long>(value));
  return Record(RSCPEINTERN, errmask, __LINE__, cU("rscpso: illegal option"), cU("F44"), param);
}

// The result of Record is dropped on purpose: a warning must not turn the setting of the option
// into a failure.
void Warn(const ZOR_UC *text, int errmask) {
  Record(RSCPECALL, errmask, __LINE__, text, cU("CP6"));
}

// Options that work in every state; false for others. Options 18 and 19
// set the stderr verbosity, which holds nothing of the block, so they are
// taken after start-up as well instead of being refused there.
bool AnyState(int option, int value) {
  switch (option) {
    case 18:
      // Switching option 18 on while h_rscp_verbose_stderr is set passes 2, so the higher level is
      // not lowered to 1. Value 0 passes level 0 whatever was set.
      rscpsv__set_verbose(value == 0 ? 0 : h_rscp_verbose_stderr.load() != 0 ? 2 : 1);
      return true;
    case 19:
      // Switching option 19 off falls back to level 1 if h_rscp_some_stderr is set and to 0
      // otherwise.
      rscpsv__set_verbose(value != 0 ? 2 : h_rscp_some_stderr.load() != 0 ? 1 : 0);
      return true;
    // Only the value 1 switches protection on; 2 or -1 switch it off, unlike the database flags,
    // where every nonzero value counts as on.
    case 20: h_rscp_protect_mem.store(value == 1); return true;
    case 21: rscpsps__set_pri_style(value); return true;
    case 22: rscpspwn__set_pri_w_no(value); return true;
    case 23: rscpspwm__set_pri_w_me(value); return true;
    default: return false;
  }
}

// Any option other than 25 and 26 yields h_rscp_locales, so callers check the range 25 to 27
// first.
std::atomic<int> *LateFlag(int option) {
  return option == 25   ? &h_rscp_legacyRFC
         : option == 26 ? &h_rscp_DAQloadDb_check
                        : &h_rscp_locales;
}

int Invalidate(const ZOR_UC *reason, int errmask) {
  return rscpict3_invalidate_convert_tables(nullptr, nullptr, reason, rscpLen(reason), errmask);
}

// Sets an option of the block; under the semaphore and the write
// permission. *cache07 tells the caller to invalidate the tables.
int SetInBlock(int option, int value, int errmask, bool *cache07) {
  // A read section as well: a shut-down takes no lock and retires the block.
  rscpCCCReader reader;
  rscpCCC_t *ccc = reader.get();
  // Handled ahead of the null check because option 20 also has a process-wide flag, which is
  // updated even when there is no block. With a block, both copies change under the same write
  // permission.
  if (option == 20) {
    if (ccc != nullptr) ccc->protect_status = value == 1;
    h_rscp_protect_mem.store(value == 1);
    return 0;
  }
  if (ccc == nullptr) return RSCPECALL;
  int rc = 0;
  switch (option) {
    case 1: ccc->mbc_in_sbcs = static_cast<uint8_t>(value); break;
    case 2: ccc->mbc_copy = static_cast<int16_t>(value); break;
    case 3:
      // The tables are not invalidated here, where the semaphore and the write permission are
      // still held; SetInitialized does it after releasing both.
      ccc->cache07_size = static_cast<uint32_t>(value);
      *cache07 = true;
      break;
    case 4: {
      // Every value is refused, 2 included; rscpgo_get_option answers 2 for this option without
      // reading the block.
      ZOR_UC param[64];
      snprintf_sUc(param, 64, cU("intu&=&%ld&(cannot switch intu any longer)&&&"),
                   static_cast<long>(value));
      rc = Record(RSCPEINTERN, errmask, __LINE__, cU("Only intu == 2 compiled into converter"),
                  cU("CP9"), param);
      break;
    }
    case 5:
      // Kept twice: in the block, where rscpgo_get_option reads it, and through
      // rscpsv__set_verbose. Option 6 follows the same pattern.
      ccc->verbose = static_cast<int16_t>(value);
      rscpsv__set_verbose(value);
      break;
    case 6:
      ccc->err_trace = static_cast<int16_t>(value);
      rscpsv__set_err_trace(value);
      break;
    case 7:
      // Tested before the loop, which overwrites this flag. Only the flag of option 8 decides
      // whether the single warning for all seven is given.
      if (h_rscp_use_db_00.load() != 0 && value == 0)
        Warn(cU("(Warning) rscpso: disconnecting from database"), errmask);
      for (const DbFlag &f : kDbFlags) f.flag->store(value != 0);
      break;
    case 8:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14: {
      // Option 10 has its own case, so entry 2 is not reached from here. The warning is given only
      // on a change from on to off.
      const DbFlag &f = kDbFlags[option - 8];
      if (f.flag->load() != 0 && value == 0) Warn(f.disconnect, errmask);
      f.flag->store(value != 0);
      break;
    }
    case 10:
      if (value != 0) Warn(cU("(Warning) this release never reads TCP02/03/07"), errmask);
      if (h_rscp_use_db_02.load() != 0) Warn(kDbFlags[2].disconnect, errmask);
      // Stored as 0 whatever value was asked for; a nonzero request only adds a warning.
      h_rscp_use_db_02.store(0);
      break;
    case 16: ccc->rfc_trace_mdmp = value; break;
    case 17: ccc->rfc_trace_conversions = value; break;
    case 24: {
      // A code page is four digits: a longer number was stored cut (11000
      // as 1100), a code page the caller never named.
      if (value < 0 || value > 9999) {
        rc = Illegal(option, value, errmask);
        break;
      }
      ZOR_UC digits[16];
      // Pads with zeros to four digits, so 7 becomes "0007". The range check above guarantees that
      // the four characters copied next are the whole number.
      snprintf_sUc(digits, 16, cU("%0*ld"), 4, static_cast<long>(value));
      memcpy(ccc->legacy_codepage, digits, 4 * sizeof(ZOR_UC));
      break;
    }
    case 25:
    case 26:
    case 27:
      rc = Record(RSCPECALL, errmask, __LINE__,
                  cU("rscpso: set option ignored after startup, CCC: initialized"), cU("CP6"));
      break;
    default: rc = Illegal(option, value, errmask);
  }
  return rc;
}

// The block is looked up only once the semaphore and the write permission
// are held: a reorganisation on another thread (under the semaphore) may
// replace it at any time before, and an option written into the block it
// retired would be lost with it.
int SetInitialized(int option, int value, int errmask) {
  // Trace only: the option is then set as in the initialized state. The inner scope ends the read
  // section before the semaphore is requested, and '?' is printed when there is no block.
  if (h_ccc_state.load() == CCC_reinitialize) {
    ZOR_UC done = cU('?');
    {
      rscpCCCReader reader;
      if (reader.get() != nullptr) done = rscpReorgDone(reader.get()) != 0 ? cU('T') : cU('f');
    }
    rscpTf(2, cU("rscpso_set_option(%d,%d,.) while I am in reinitialize state. CCC.reorg_done=%c."),
           option, value, done);
  }
  // Option 20 is held back from the shortcut because its copy in the block may be changed only
  // under the locks taken below.
  if (option != 20 && AnyState(option, value)) return 0;
  int rc = rscpHook_GetSemaphore(99, 0);
  if (rc != 0) return rc;
  if ((rc = rscpHook_GetWritePermission(99, 1)) != 0) {
    // The semaphore is already held at this point and must be given back before the error is
    // returned.
    rscpHook_RelSemaphore(100, 0);
    return rc;
  }
  rscp1agwp__once_after_i_got_write_permission();
  bool cache07 = false;
  rc = SetInBlock(option, value, errmask, &cache07);
  // Both releases run even if setting the option failed, in the reverse order of acquisition. The
  // first error is kept: that of the option, then of the semaphore, then of the write permission.
  const int wp = rscpHook_RelWritePermission(100, 1);
  const int sema = rscpHook_RelSemaphore(100, 0);
  if (rc == 0) rc = sema != 0 ? sema : wp;
  if (rc != 0 || !cache07) return rc;
  return Invalidate(cU("Size 'cache07' changed"), errmask);
}

int SetFresh(int option, int value, int errmask) {
  if (AnyState(option, value)) return 0;
  if (option == 7) {
    for (const DbFlag &f : kDbFlags) f.flag->store(value != 0);
  } else if (option == 10) {
    if (value != 0) Warn(cU("(Warning) this release never reads TCP02/03/07"), errmask);
    h_rscp_use_db_02.store(0);
  } else if (option >= 8 && option <= 14) {
    kDbFlags[option - 8].flag->store(value != 0);
  } else if (option >= 25 && option <= 27) {
    // The only place where options 25 to 27 are stored; the other states answer them with an error
    // record.
    LateFlag(option)->store(value);
  }
  return 0;
}

// Used for every state other than fresh, initialized and reinitialize. It touches no block: a
// database option changes the process-wide flags and then invalidates the tables, with the retry
// text as the reason.
int SetBroken(int option, int value, int errmask) {
  if (AnyState(option, value)) return 0;
  if (option == 6) {
    rscpsv__set_err_trace(value);
    return 0;
  }
  if (option >= 7 && option <= 14) {
    const ZOR_UC *reason =
        option == 7 ? cU("Trying again without database") : kDbFlags[option - 8].retry;
    if (option == 7) {
      if (h_rscp_use_db_00.load() != 0 && value == 0) Warn(reason, errmask);
      for (const DbFlag &f : kDbFlags) f.flag->store(value != 0);
    } else {
      const DbFlag &f = kDbFlags[option - 8];
      if (f.flag->load() != 0 && value == 0) Warn(reason, errmask);
      f.flag->store(value != 0);
    }
    // Runs even if the flag already had the requested value, so repeating the option invalidates
    // again.
    return Invalidate(reason, errmask);
  }
  if (option >= 25 && option <= 27)
    return Record(RSCPECALL, errmask, __LINE__,
                  cU("rscpso: set option ignored after startup, CCC: wrong version"), cU("CP6"));
  return Illegal(option, value, errmask);
}

}  // namespace

int rscpgo_get_option(int option, int *value) {
  int v = 0;
  switch (option) {
    // Option 7 sets all seven flags but has none of its own, so it reports the flag of option 8.
    case 7:
    case 8: v = h_rscp_use_db_00.load(); break;
    case 9: v = h_rscp_use_db_01.load(); break;
    case 10: v = h_rscp_use_db_02.load(); break;
    case 11: v = h_rscp_use_db_0c.load(); break;
    case 12: v = h_rscp_use_db_seg.load(); break;
    case 13: v = h_rscp_use_db_umg.load(); break;
    case 14: v = h_rscp_use_db_rest.load(); break;
    case 18: v = h_rscp_some_stderr.load(); break;
    case 19: v = h_rscp_verbose_stderr.load(); break;
    case 20: v = h_rscp_protect_mem.load(); break;
    case 21: v = rscpgps__get_pri_style(); break;
    case 22: v = rscpgpwn__get_pri_w_no(); break;
    case 23: v = rscpgpwm__get_pri_w_me(); break;
    case 25:
    case 26:
    case 27: v = LateFlag(option)->load(); break;
    default: {
      const int state = h_ccc_state.load();
      const bool header = (option >= 1 && option <= 6) || option == 16 || option == 17;
      if (state == CCC_fresh) {
        if (option == 16 || option == 17) *value = 0;
        return 0;
      }
      rscpCCCReader reader;
      rscpCCC_t *ccc = reader.get();
      // Also the way out for options that cannot be read back, such as 24; *value is left
      // untouched.
      if (!header || (state != CCC_initialized && state != CCC_reinitialize) || ccc == nullptr)
        return 1;
      switch (option) {
        case 1: v = ccc->mbc_in_sbcs; break;
        case 2: v = ccc->mbc_copy; break;
        case 3: v = static_cast<int>(ccc->cache07_size); break;
        case 4: v = 2; break;
        case 5: v = ccc->verbose; break;
        case 6: v = ccc->err_trace; break;
        case 16: v = ccc->rfc_trace_mdmp; break;
        // Only option 17 can arrive here, since the header test has excluded all others.
        default: v = ccc->rfc_trace_conversions; break;
      }
    }
  }
  *value = v;
  return 0;
}

int rscpso_set_option(int option, int value, int errmask) {
  // The state is read once and without a lock, so it may change before the chosen function acts;
  // SetInBlock therefore checks for a missing block itself.
  switch (h_ccc_state.load()) {
    case CCC_fresh: return SetFresh(option, value, errmask);
    case CCC_initialized:
    case CCC_reinitialize: return SetInitialized(option, value, errmask);
    default: return SetBroken(option, value, errmask);
  }
}
