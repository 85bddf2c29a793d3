// Trace files and the trace administration: opening files with their
// header, the default file, components and per-thread trace files.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "krn/dptrc/dptrcint.h"
#include "krn/thr/thr.h"
#include "zoruc.h"

// Holds the process's trace administration: one default stream, a table of rows with levels and
// hooks, and an admin per thread for its own file. The address of a row, cast to FILE *, is the
// handle callers trace with, so functions taking a handle first ask CTrcIRow or DpITransHdl
// whether it is a row or a plain stream. The lock and the default stream must exist before NewComp
// hands out rows. Rows made by NewComp carry a letter; those of CTrcThrOpen have letter 0 and are
// passed over wherever components are listed or switched.
CTRC_ADM ctrcadm[CTRC_MAX_COMP];
// Rows 1 to next_free_comp - 1 are in use, and row 0 is never handed out. Single rows are not
// given back; the count returns to 1 when the default file is closed or the administration is
// reset.
int next_free_comp = 1;
// Null means not initialised: NewComp, CTrcSwitch and CTrcPrintAct then fail. The first stream
// given to CTrcInit or CTrcSetFp stays here until it is closed.
FILE *ctrc_fp = nullptr;
// Set by CTrcLastComp and cleared with the default file. It stops NewComp only; CTrcThrOpen may
// still take rows.
int ct_no_new_comps = 0;

namespace {

// The list CTrcSwitch hands out through active_out. The next CTrcSwitch overwrites it, so a caller
// that needs it longer must copy it.
ZOR_UC istr[2010];

int EffLevel(const CTRC_ADM *row) {
  // ct_level can be changed without the trace lock, so it is read once and the comparison and the
  // result use the same value. Row level 3 with ct_level 1 gives 1.
  int global = ct_level;
  return row->level < global ? row->level : global;
}

// Calls a component's hook with its effective level, announced on tf.
void CallHook(CTRC_ADM *row) {
  if (row->hook == nullptr) return;
  DPTRC(DPTRC_FLOW, tf, cU("Calling hook function for component '%c'\n"), row->letter);
  row->hook(EffLevel(row));
}

// An ordinary line written with EntLev 1, in an entry of its own.
void NoteLine(FILE *hdl, const ZOR_UC *text) {
  DPTRC_LEV_IF(ct_level > 0, DPTRC_ERR, hdl, cU("%s"), text);
}

// An error line in an entry of its own, located here. The text is the
// format itself, so that the writer drops its final newline before the
// location, as it does for every error line.
#define CTRC_ERR_LINE(hdl, text) DPTRC_LOC_IF(ct_level > 0, DpTrcErr, hdl, text)

// Accepts both kinds of separator: "/tmp/dev_w0" gives "dev_w0". A path that ends in a separator
// gives an empty text. The result points into path.
const ZOR_UC *BaseName(const ZOR_UC *path) {
  const ZOR_UC *b = path;
  for (const ZOR_UC *p = path; *p; p++)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

void WriteHeader(FILE *fp, const ZOR_UC *path) {
  DpIOutS(fp, cU("\n---------------------------------------------------\n"));
  // The level printed is ct_level at this moment, which is why CTrcInit sets it before it opens
  // the file.
  DpIOutF(fp, cU("trc file: \"%s\", trc level: %d, release: \"%s\"\n"), BaseName(path),
          int(ct_level), CTRC_RELEASE);
  DpIOutS(fp, cU("---------------------------------------------------\n"));
  DpIFlush(fp);
}

// Closes a thread's own trace file, never stderr nor the stream of an
// output method, which are not the thread's to close. Under the trace lock.
void CloseOwnFile(CTRC_THR_ADM *a) {
  FILE *own = a->own_fp;
  a->own_fp = nullptr;
  if (own != nullptr && own != stderr && own != output_stream) fclose(own);
}

// Callers hold the trace lock, since these remembered times are also used outside this function.
void ResetStampMemories() {
  last_worldtime = 0;
  last_timeval.tv_sec = 0;
  last_timeval.tv_usec = 0;
}

int NewComp(ZOR_UC letter, FILE **hdl, CTRC_HOOK hook, bool last) {
  // Without the trace lock nothing was initialised; the lock is not created
  // just to say so.
  std::optional<DpTrcEntry> entry;
  if (DpILockExists()) entry.emplace();
  bool have_lock = entry.has_value();
  int rc = DPTRC_EFAIL;
  FILE *out = nullptr;
  if (ct_no_new_comps) {
    CTRC_ERR_LINE(ctrc_fp, cU("CTrcNewComp called after CTrcLastComp"));
  } else {
    // Set before the checks below, so CTrcLastComp closes the table even when it cannot create its
    // own component.
    ct_no_new_comps = last ? 1 : 0;
    if (ctrc_fp == nullptr || !have_lock) {
      fputs("*** ERROR => CTrcNewComp: not initialized\n", stderr);
      // The caller gets stderr as its handle, so what it traces afterwards still has a stream to
      // go to.
      out = stderr;
    } else if (next_free_comp > CTRC_MAX_COMP - 1) {
      fputs("*** ERROR => CTrcNewComp: too many comps\n", stderr);
      out = stderr;
    } else {
      CTRC_ADM *row = &ctrcadm[next_free_comp];
      row->letter = toupperUc(letter);
      row->thr_adm = CTrcIGetThrAdm();
      // Tested on the upper-cased letter, so 'm' also starts at level 3.
      row->level = row->letter == 'M' ? 3 : 1;
      row->indent = 0;
      row->hook = hook;
      out = (FILE *)row;
      // The row is complete and counted before its hook runs.
      next_free_comp++;
      CallHook(row);
      rc = DPTRC_OK;
    }
  }
  // After CTrcLastComp, out is still null here, unlike the two stderr cases.
  if (hdl != nullptr) *hdl = out;
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Per-thread admin
// ---------------------------------------------------------------------------

CTRC_THR_ADM *CTrcIGetThrAdm(void) {
  // key_ok tells an empty slot, where the thread simply has no admin yet, from a key that does not
  // work. Only in the first case is a zeroed admin created and stored.
  bool key_ok = false;
  CTRC_THR_ADM *adm = CTrcIGetAdmSlot(&key_ok);
  if (adm != nullptr) return adm;
  if (key_ok) {
    adm = (CTRC_THR_ADM *)calloc(1, sizeof(CTRC_THR_ADM));
    if (adm != nullptr && CTrcISetAdmSlot(adm) == 0) return adm;
    // Reached when calloc failed, where free of null does nothing, or when the slot refused the
    // admin, which would otherwise be lost.
    free(adm);
  }
  DpIOutS(ctrc_fp, cU("CTrcIGetThrAdm: ThrKeyVarGet failed\n"));
  DpIFlush(ctrc_fp);
  return nullptr;
}

void CTrcIDropThrAdm(CTRC_THR_ADM *adm) {
  if (adm == nullptr) return;
  // Rows keep the admin of the thread that created them; a thread that ends
  // must not leave them pointing at freed memory. Its own file goes with
  // it: once the admin is gone no call can reach the file to close it.
  DpIRawLock();
  // Runs to the end of the table, not to next_free_comp: CTrcFileClose sets that count back to 1
  // before the admin is dropped, while the old rows still hold their pointers.
  for (int i = 1; i < CTRC_MAX_COMP; i++)
    if (ctrcadm[i].thr_adm == adm) ctrcadm[i].thr_adm = nullptr;
  CloseOwnFile(adm);
  DpIRawUnlock();
  free(adm);
}

void CTrcIFreeThrAdm(void) {
  bool key_ok = false;
  CTRC_THR_ADM *adm = CTrcIGetAdmSlot(&key_ok);
  if (adm == nullptr) return;
  // The slot is emptied first, so that a look-up by this thread cannot return the admin once it is
  // freed.
  CTrcISetAdmSlot(nullptr);
  CTrcIDropThrAdm(adm);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

FILE *CTrcOpen(const ZOR_UC *path, const ZOR_UC *mode) {
  if (path == nullptr) {
    DpTrcEntry entry;
    ResetStampMemories();
    return output_func ? output_stream : stderr;
  }
  {
    DpTrcEntry entry;
    // With an output method no file is opened at all; path serves only for the header, which is
    // written from ct_level 2 on.
    if (output_func != nullptr) {
      ResetStampMemories();
      if (ct_level > 1) WriteHeader(output_stream, path);
      return output_stream;
    }
  }
  // The file is opened outside the lock: a slow file system must not stop
  // every other thread's trace.
  FILE *fp = CTrcPOpen(path, mode ? mode : cU("a"));
  DpTrcEntry entry;
  // A failed open is reported and replaced by stderr, so the steps below and the caller have a
  // stream to work with.
  if (fp == nullptr) {
    DpIOutF(stderr, cU("*** ERROR => CTrcOpen: fopen %s\n"), path);
    DpIFlush(stderr);
    fp = stderr;
  }
  CTrcPNoInherit(fp);
  ResetStampMemories();
  WriteHeader(fp, path);
  return fp;
}

FILE *CTrcOpenBare(const ZOR_UC *path, const ZOR_UC *mode) {
  if (path == nullptr) return nullptr;
  FILE *fp = CTrcPOpen(path, mode ? mode : cU("a"));
  if (fp != nullptr) {
    DpTrcEntry entry;
    ResetStampMemories();
  }
  return fp;
}

FILE *CTrcInit(const ZOR_UC *path, int mode_flag, int level) {
  DpTrcEntry entry;
  // Only the first call sets the level. The lock is held to the end of the function, so two
  // threads cannot both find ctrc_fp null and compete for the default file.
  if (ctrc_fp == nullptr) ct_level = level;
  FILE *fp = CTrcOpen(path, mode_flag == 1 ? cU("w") : cU("a"));
  if (ctrc_fp == nullptr) ctrc_fp = fp;
  CTrcIGetThrAdm();
  return fp;
}

int CTrcInitLib(void) {
  DpICreateLock();
  return DPTRC_OK;
}

FILE *CTrcSetFp(FILE *fp, int level) {
  // The level is replaced on each call, even when the default file is already set and fp does not
  // become the default.
  ct_level = level;
  DpTrcEntry entry;
  if (ctrc_fp == nullptr) ctrc_fp = fp;
  CTrcIGetThrAdm();
  return fp;
}

void CTrcSetFpTf(FILE *fp) {
  DpTrcEntry entry;
  tf = fp;
}

FILE *CTrcGetFpTf(void) { return tf; }

void CTrcSetTraceLevelFct(int level) { ct_level = level; }

int CTrcGetTraceLevelFct(void) { return ct_level; }

int CTrcFileClose(FILE *hdl) {
  DpTrcEntry entry;
  // A handle that is not valid is ignored, and the function still returns DPTRC_OK.
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  if (h.valid) {
    FILE *fp = h.fp;
    if (fp == ctrc_fp && ctrc_fp != nullptr) {
      // The rows are not erased, only counted out; new components overwrite them from row 1 on.
      ctrc_fp = nullptr;
      next_free_comp = 1;
      ct_no_new_comps = 0;
    }
    if (h.row != nullptr) {
      // Detached before the admin is freed, because CTrcIDropThrAdm closes a file the admin still
      // owns and the fclose below would then close the same stream a second time.
      if (h.adm != nullptr && h.adm->own_fp == fp) h.adm->own_fp = nullptr;
      CTrcIFreeThrAdm();
    }
    if (fp != stderr && output_func == nullptr) {
      // A default file left in tf after closing would be written to after
      // it was freed; fall back to stderr instead.
      if (tf == fp) tf = nullptr;
      fclose(fp);
    }
  }
  return DPTRC_OK;
}

int CTrcFileTrunc(FILE *hdl) {
  DpTrcEntry entry;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  int rc = DPTRC_OK;
  // An invalid handle, stderr and an active output method are left alone and count as success;
  // only a failing DpPTruncate gives DPTRC_EFAIL.
  if (h.valid && h.fp != stderr && output_func == nullptr && DpPTruncate(h.fp) != 0)
    rc = DPTRC_EFAIL;
  return rc;
}

void CTrcProcExit(void) {
  CTrcIKeyExit();
  DpIDropLockTag();
}

int CTrcSignal(void) { return DPTRC_OK; }

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------

int CTrcNewComp(ZOR_UC letter, FILE **hdl, CTRC_HOOK hook) {
  return NewComp(letter, hdl, hook, false);
}

int CTrcLastComp(ZOR_UC letter, FILE **hdl, CTRC_HOOK hook) {
  return NewComp(letter, hdl, hook, true);
}

int CTrcSetParam(FILE *hdl, int id, void *value) {
  DpTrcEntry entry;
  int rc = DPTRC_EFAIL;
  CTRC_ADM *row = CTrcIRow(hdl);
  // A plain stream is accepted only when it is the default file; it then stands for the
  // administration as a whole.
  bool is_default = row == nullptr && ctrc_fp != nullptr && hdl == ctrc_fp;
  if (row != nullptr || is_default) {
    switch (id) {
      case CTP_TRACELEVEL: {
        if (value == nullptr) break;
        int level = *(const int *)value;
        // The note is written before the change and depends on the old ct_level: going from 2 to 0
        // is noted, going from 0 to 2 is not.
        if (ct_level > 0) {
          ZOR_UC line[64];
          NoteLine(hdl, cU("*\n"));
          snprintfUc(line, sizeof line / sizeof line[0], cU("* SWITCH TRC-LEVEL to %d\n"), level);
          NoteLine(hdl, line);
          NoteLine(hdl, cU("*\n"));
        }
        if (row != nullptr) {
          row->level = level;
          CallHook(row);
        } else {
          ct_level = level;
          // Every effective level depends on ct_level, so all hooks are told. A component at level
          // 3 gets 2 when ct_level rises from 1 to 2, and one at level 1 gets 1 again.
          for (int i = 1; i < next_free_comp; i++) CallHook(&ctrcadm[i]);
        }
        rc = DPTRC_OK;
        break;
      }
      case CTP_HOOKFUNC:
        if (row != nullptr) {
          // value points to a variable holding the hook, not to the hook itself; null removes the
          // hook. CallHook then reports the level to the new hook at once.
          row->hook = value ? *(CTRC_HOOK *)value : nullptr;
          CallHook(row);
          rc = DPTRC_OK;
        } else {
          CTRC_ERR_LINE(hdl, cU("CTrcSetParam: Wrong handle\n"));
        }
        break;
      case CTP_FILEPOINTER:
        NoteLine(ctrc_fp, cU("CTrcSetParam: cannot set the filepointer.\n"));
        break;
      default: break;
    }
  }
  return rc;
}

int CTrcGetParam(FILE *hdl, int id, void *result) {
  DpTrcEntry entry;
  int rc = DPTRC_EFAIL;
  CTRC_ADM *row = CTrcIRow(hdl);
  switch (id) {
    case CTP_TRACELEVEL:
      // A handle that is no row gives ct_level; it is not compared with the default file.
      if (ctrc_fp != nullptr && result != nullptr) {
        *(int *)result = row ? EffLevel(row) : int(ct_level);
        rc = DPTRC_OK;
      }
      break;
    case CTP_FILEPOINTER:
      if (ctrc_fp != nullptr && result != nullptr) {
        // hdl plays no part here: the calling thread's own file comes first, then the default
        // file.
        CTRC_THR_ADM *adm = CTrcIGetThrAdm();
        *(FILE **)result = (adm && adm->own_fp) ? adm->own_fp : ctrc_fp;
        rc = DPTRC_OK;
      }
      break;
    case CTP_HOOKFUNC:
      if (row != nullptr && result != nullptr) {
        *(CTRC_HOOK *)result = row->hook;
        rc = DPTRC_OK;
      } else if (row == nullptr) {
        CTRC_ERR_LINE(hdl, cU("CTrcGetParam: Wrong handle for CTP_HOOKFUNC\n"));
      }
      break;
    default: break;
  }
  return rc;
}

const ZOR_UC *CTrcActComps(ZOR_UC *buffer, int size) {
  if (buffer == nullptr || size <= 2000) return cU("illegal parameter");
  DpTrcEntry entry;
  int total = 0, n0 = 0, n1 = 0, nh = 0;
  size_t pos = 0;
  // Keeps one place for the final zero and drops characters that do not fit.
  auto add = [&](ZOR_UC c) {
    if (pos + 1 < (size_t)size) buffer[pos++] = c;
  };
  for (int i = 1; i < next_free_comp; i++) {
    const CTRC_ADM &r = ctrcadm[i];
    // Rows of CTrcThrOpen have no letter and must not count, or "all" and "All" below could not
    // match the number of components.
    if (r.letter == 0) continue;
    total++;
    if (r.level == 0)
      n0++;
    else if (r.level == 1)
      n1++;
    else
      nh++;
    // This first list is kept only when some component is off and others are on: A at 1, B at 3
    // and C at 0 give "aB".
    if (r.level == 1)
      add(tolowerUc(r.letter));
    else if (r.level > 1)
      add(r.letter);
  }
  buffer[pos] = 0;
  // Also true for an empty table, where both counts are 0, so the text is then "all".
  if (n1 == total) {
    strcpy_sUc(buffer, size, cU("all"));
  } else if (nh == total) {
    strcpy_sUc(buffer, size, cU("All"));
  } else if (n0 == 0) {
    // No component is off here, so the larger group becomes the head and only the others are
    // listed. A and B at 1 with C at 3 give "all, C"; a tie such as A at 1 and B at 3 gives "All,
    // a".
    bool more_ones = n1 > nh;
    pos = 0;
    const ZOR_UC *head = more_ones ? cU("all, ") : cU("All, ");
    for (const ZOR_UC *p = head; *p; p++) add(*p);
    for (int i = 1; i < next_free_comp; i++) {
      const CTRC_ADM &r = ctrcadm[i];
      if (r.letter == 0) continue;
      if (more_ones && r.level > 1) add(r.letter);
      if (!more_ones && r.level == 1) add(tolowerUc(r.letter));
    }
    buffer[pos] = 0;
  }
  return buffer;
}

int CTrcPrintAct(void) {
  DpTrcEntry entry;
  int rc = DPTRC_EFAIL;
  if (ctrc_fp != nullptr) {
    // A buffer of its own, not istr: CTrcSwitch calls this after the change, while istr must still
    // hold the list from before it.
    ZOR_UC list[2010];
    CTrcActComps(list, sizeof list / sizeof list[0]);
    DpIOutF(ctrc_fp, cU("*\n*  ACTIVE TRACE LEVEL           %d\n"), int(ct_level));
    DpIOutF(ctrc_fp, cU("*  ACTIVE TRACE COMPONENTS      %s\n*\n"), list);
    DpIFlush(ctrc_fp);
    rc = DPTRC_OK;
  }
  return rc;
}

int CTrcSwitch(const ZOR_UC *letters, int mode, int level, ZOR_UC **active_out, int *level_out) {
  if (ctrc_fp == nullptr || !DpILockExists()) return DPTRC_EFAIL;
  // With this bit, level is the value for upper-case letters, and ct_level is derived from the
  // components instead of being set to level.
  bool explicit_levels = (mode & 0x80) != 0;
  mode &= ~0x80;
  DpTrcEntry entry;
  // Taken before any level changes, so the caller can later pass the list back with mode 3 to
  // restore which components were on. Levels above 1 then come back as 3.
  CTrcActComps(istr, sizeof istr / sizeof istr[0]);
  if (active_out != nullptr) *active_out = istr;
  if (level_out != nullptr) *level_out = ct_level;
  int highest = -1;
  if (letters != nullptr) {
    const ZOR_UC *t = letters;
    if (strncmpUc(t, cU("All"), 3) == 0) {
      if (mode != 3) return DPTRC_EFAIL;
      for (int i = 1; i < next_free_comp; i++)
        if (ctrcadm[i].letter) ctrcadm[i].level = explicit_levels ? level : 3;
      t += 3;
      // The head has set every component, so the remaining letters are exceptions and must not
      // switch the others off. "All, a" sets all to 3 and then A to 1.
      mode = 1;
    }
    if (strncmpUc(t, cU("all"), 3) == 0) {
      if (mode != 3) return DPTRC_EFAIL;
      for (int i = 1; i < next_free_comp; i++)
        if (ctrcadm[i].letter) ctrcadm[i].level = 1;
      t += 3;
      mode = 1;
    }
    for (int i = 1; i < next_free_comp; i++) {
      CTRC_ADM &r = ctrcadm[i];
      // Needed for more than listing: a search for character 0 finds the end of the text, so a row
      // without letter would be taken as named in upper case.
      if (r.letter == 0) continue;
      bool lower = strchrUc(t, tolowerUc(r.letter)) != nullptr;
      bool upper = strchrUc(t, r.letter) != nullptr;
      // Upper case wins when both forms are given. Mode 2 steps down instead of up: "aB" puts A at
      // 0 and B at 1, with or without the 0x80 bit.
      if (upper)
        r.level = mode == 2 ? 1 : (explicit_levels ? level : 3);
      else if (lower)
        r.level = mode == 2 ? 0 : 1;
      else if (mode == 3)
        r.level = 0;
      // Counts components this call left unchanged too, since ct_level must not cap them.
      if (r.level > highest) highest = r.level;
    }
  }
  if (explicit_levels && letters != nullptr) {
    // ct_level limits each component, so it follows the highest one. Mode 0x83 with "aB" and level
    // 5 gives A 1, B 5 and ct_level 5. Without any component highest stays -1 and ct_level is
    // kept.
    if (highest >= 0) ct_level = highest;
  } else if (level >= 0) {
    ct_level = level;
  }
  if (letters != nullptr || level >= 0) CTrcPrintAct();
  // Hooks run last, when all levels and ct_level are final, and also when nothing changed.
  for (int i = 1; i < next_free_comp; i++) CallHook(&ctrcadm[i]);
  return DPTRC_OK;
}

// ---------------------------------------------------------------------------
// Per-thread trace files
// ---------------------------------------------------------------------------

FILE *CTrcThrOpen(const ZOR_UC *path, int mode_flag, int level) {
  CTRC_ADM *row;
  {
    DpTrcEntry entry;
    if (next_free_comp > CTRC_MAX_COMP - 1) {
      fputs("*** ERROR => CTrcNewComp: too many comps\n", stderr);
      return nullptr;
    }
    // The row is claimed under the lock, so no other thread can take it while the file is opened
    // without the lock.
    row = &ctrcadm[next_free_comp++];
    *row = CTRC_ADM{0, 0, 0, nullptr, nullptr};
  }
  FILE *fp = CTrcOpen(path, mode_flag == 1 ? cU("w") : cU("a"));
  DpTrcEntry entry;
  row->level = level;
  // Ties the handle to the admin of the opening thread; CTrcThrClose finds the file through this
  // pointer.
  row->thr_adm = CTrcIGetThrAdm();
  if (row->thr_adm != nullptr) {
    CTRC_THR_ADM *a = row->thr_adm;
    // A second open replaces the thread's file: the first is closed, as no
    // handle reaches it any more.
    if (a->own_fp != fp) CloseOwnFile(a);
    a->own_fp = fp;
    // The value that CTrcThrGetTraceLevel also reports while no per-thread levels are in force;
    // CTrcThrSetTraceLevel replaces it.
    a->level = INT_MAX;
    a->last_sec = 0;
    a->last_fine_sec = 0;
    a->last_fine_usec = 0;
    a->last_check = 0;
  } else if (fp != stderr && fp != output_stream) {
    fclose(fp);  // no admin to hold it: writes go to the default file
  }
  return (FILE *)row;
}

int CTrcThrClose(FILE *hdl) {
  DpTrcEntry entry;
  int rc = DPTRC_EFAIL;
  CTRC_ADM *row = CTrcIRow(hdl);
  // Closing clears own_fp, so a second close of the same handle fails. The row itself stays taken.
  if (row != nullptr && row->thr_adm != nullptr && row->thr_adm->own_fp != nullptr) {
    CTRC_THR_ADM *a = row->thr_adm;
    CloseOwnFile(a);
    a->last_sec = -1;
    a->last_fine_sec = -1;
    a->last_check = -1;
    rc = DPTRC_OK;
  } else if (row != nullptr) {
    NoteLine(ctrc_fp, cU("CTrcThrClose: illegal handle\n"));
  } else {
    NoteLine(ctrc_fp, cU("CTrcThrClose: wrong handle\n"));
  }
  return rc;
}

int CTrcThrSetTraceLevel(FILE *hdl, int level) {
  DpTrcEntry entry;
  int rc = DPTRC_EFAIL;
  // The handle only has to be a component's; the level is stored for the calling thread, not for
  // that row.
  CTRC_THR_ADM *adm = CTrcIRow(hdl) ? CTrcIGetThrAdm() : nullptr;
  if (adm != nullptr) {
    adm->level = level;
    thr_spec_trace = 1;
    rc = DPTRC_OK;
  } else {
    NoteLine(ctrc_fp, cU("CTrcThrSetTraceLevel: wrong handle\n"));
  }
  return rc;
}

int CTrcThrGetTraceLevel(FILE *hdl) {
  DpTrcEntry entry;
  int rc = DPTRC_EFAIL;
  CTRC_THR_ADM *adm = CTrcIRow(hdl) ? CTrcIGetThrAdm() : nullptr;
  if (adm != nullptr) {
    rc = thr_spec_trace ? adm->level : INT_MAX;
  } else {
    NoteLine(ctrc_fp, cU("CTrcThrGetTraceLevel: wrong handle\n"));
  }
  return rc;
}

void CTrcThrResetTrace(void) {
  DpTrcEntry entry;
  // The levels stay in the admins and count again once CTrcThrSetTraceLevel sets the flag.
  thr_spec_trace = 0;
}

// ---------------------------------------------------------------------------
// Indentation
// ---------------------------------------------------------------------------

int CTrcSetGlobalIndent(int indent) {
  DpTrcEntry entry;
  // Reaches existing rows only; a component created later starts at indent 0.
  for (int i = 1; i < next_free_comp; i++) ctrcadm[i].indent = indent < 0 ? 0 : indent;
  return DPTRC_OK;
}

int CTrcChangeGlobalIndent(int delta) {
  DpTrcEntry entry;
  for (int i = 1; i < next_free_comp; i++) {
    long v = (long)ctrcadm[i].indent + delta;
    // Keeps the result in 0 to INT_MAX: indent 2 with delta -5 gives -3 and is stored as 0.
    ctrcadm[i].indent = v < 0 ? 0 : (v > INT_MAX ? INT_MAX : (int)v);
  }
  return DPTRC_OK;
}

int CTrcSetHdlIndent(FILE *hdl, int indent) {
  DpTrcEntry entry;
  CTRC_ADM *row = CTrcIRow(hdl);
  // A handle that is no component is ignored without an error.
  if (row != nullptr) row->indent = indent < 0 ? 0 : indent;
  return DPTRC_OK;
}

int CTrcChangeHdlIndent(FILE *hdl, int delta) {
  DpTrcEntry entry;
  CTRC_ADM *row = CTrcIRow(hdl);
  if (row != nullptr) {
    long v = (long)row->indent + delta;
    row->indent = v < 0 ? 0 : (v > INT_MAX ? INT_MAX : (int)v);
  }
  return DPTRC_OK;
}

// ---------------------------------------------------------------------------
// Program header
// ---------------------------------------------------------------------------

int CTrcPrintPgmHeaderExt2(FILE *hdl, int relno, int patchlevel, int patchno, int intno,
                           const ZOR_UC *sysno, const ZOR_UC *sid, const ZOR_UC *profile) {
  DpTrcEntry entry;
  DPTRC_HDL_INFO h = DpITransHdl(hdl);
  // The level test applies to components with a letter; plain streams and handles of CTrcThrOpen
  // are written to regardless of level.
  if (!h.valid || (h.row && h.letter && h.level < EntLev)) {
    return DPTRC_EFAIL;
  }
  // The lines go straight to the stream, so the component's letter is put before each one here,
  // such as "M " for M.
  ZOR_UC pre[3] = {0, 0, 0};
  if (h.row && h.letter) {
    pre[0] = h.letter;
    pre[1] = ' ';
  }
  FILE *fp = h.fp;
  if (sysno) DpIOutF(fp, cU("%ssysno      %s\n"), pre, sysno);
  if (sid) DpIOutF(fp, cU("%ssid        %s\n"), pre, sid);
  ZOR_UC system_text[128];
  int system_id = CTrcPSystemId(system_text, sizeof system_text / sizeof system_text[0]);
  DpIOutF(fp, cU("%ssystemid   %d (%s)\n"), pre, system_id, system_text);
  DpIOutF(fp, cU("%srelno      %d\n"), pre, relno);
  DpIOutF(fp, cU("%spatchlevel %d\n"), pre, patchlevel);
  DpIOutF(fp, cU("%spatchno    %d\n"), pre, patchno);
  DpIOutF(fp, cU("%sintno      %d\n"), pre, intno);
  DpIOutF(fp, cU("%smake       %s, %s%s, %s%s\n"), pre, cU("multithreaded"), cU("ASCII"),
          cU(", 64 bit"), cU("optimized"), cU(""));
  if (profile) DpIOutF(fp, cU("%sprofile    %s\n"), pre, profile);
  DpIOutF(fp, cU("%spid        %d\n"), pre, DpPGetPid());
  DpIOutF(fp, cU("%s\n"), pre);
  DpIFlush(fp);
  return DPTRC_OK;
}

int CTrcPrintPgmHeaderExt(FILE *hdl, int relno, int patchlevel, int patchno, int intno,
                          const ZOR_UC *sysno, const ZOR_UC *sid) {
  return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, sysno, sid, nullptr);
}

int CTrcPrintPgmHeader(FILE *hdl, int relno, int patchlevel, int patchno, int intno) {
  return CTrcPrintPgmHeaderExt2(hdl, relno, patchlevel, patchno, intno, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Logging specification
// ---------------------------------------------------------------------------

int CTrcGetLoggingInfo(const ZOR_UC *text, CTRC_LOGGING_INFO *result) {
  if (text == nullptr) return DPTRC_EFAIL;
  // A copy, because strtok_r writes into its text and the words are compared in upper case.
  // Characters after the first 128 are not read.
  ZOR_UC buf[129];
  size_t n = strnlenUc(text, 128);
  for (size_t i = 0; i < n; i++) buf[i] = toupperUc(text[i]);
  buf[n] = 0;
  // 128 characters hold at most 64 words, as each needs one character and a separator between
  // them, so the array cannot overflow.
  const ZOR_UC *words[64];
  int nw = 0;
  ZOR_UC *save = nullptr;
  for (ZOR_UC *w = strtok_rUc(buf, cU(", "), &save); w != nullptr && nw < 64;
       w = strtok_rUc(nullptr, cU(", "), &save))
    words[nw++] = w;
  if (nw == 0) return DPTRC_EFAIL;
  if (strcmpUc(words[0], cU("OFF")) == 0) {
    // Only on is written; size and global keep what the caller had in them.
    if (result != nullptr) result->on = 0;
    return DPTRC_OK;
  }
  if (strcmpUc(words[0], cU("ON")) != 0) return DPTRC_EFAIL;
  // The first character must be a digit, which also rejects a sign.
  if (nw < 2 || !isdigitUc(words[1][0])) return DPTRC_EFAIL;
  const ZOR_UC *p = words[1];
  long value = 0;
  while (isdigitUc(*p)) {
    // Checked before multiplying, because overflow of a signed number is undefined.
    if (value > (LONG_MAX - 9) / 10) return DPTRC_EFAIL;  // the number does not fit
    value = value * 10 + (*p - '0');
    p++;
  }
  int next = 2;
  ZOR_UC unit = *p;
  // The unit may follow the number directly or stand as the next word: "10M" and "10 M" both give
  // 10 * 1048576 = 10485760. next is the first word after the unit.
  if (!isalphaUc(unit)) {
    if (nw < 3) return DPTRC_EFAIL;
    unit = words[2][0];
    next = 3;
  }
  long mult;
  if (unit == 'K')
    mult = 1024;
  else if (unit == 'M')
    mult = 1048576;
  else
    return DPTRC_EFAIL;
  if (value > LONG_MAX / mult) return DPTRC_EFAIL;
  unsigned char global = 0;
  for (int i = next; i < nw; i++)
    if (strcmpUc(words[i], cU("GLOBAL=ON")) == 0) global = 1;
  // Written only after the whole text has been accepted, so a rejected specification leaves result
  // untouched.
  if (result != nullptr) {
    result->on = 1;
    result->size = value * mult;
    result->global = global;
  }
  return DPTRC_OK;
}

void CTrcGetHookDbSl(CTRC_HOOK *hook) {
  if (hook == nullptr) return;
  DpTrcEntry entry;
  for (int i = 1; i < next_free_comp; i++) {
    // NewComp stores letters in upper case, so this also finds a component registered as 'c'.
    if (ctrcadm[i].letter == 'C') {
      *hook = ctrcadm[i].hook;
      break;
    }
  }
}

void CTrcIResetForTest(void) {
  // CTrcIFreeThrAdm takes the same lock again further down, so the lock must allow nested use by
  // one thread.
  DpIRawLock();
  CTrcIFreeThrAdm();
  memset(ctrcadm, 0, sizeof ctrcadm);
  next_free_comp = 1;
  // The stream is only forgotten, not closed; ct_level and tf keep their values.
  ctrc_fp = nullptr;
  ct_no_new_comps = 0;
  DpIRawUnlock();
}
