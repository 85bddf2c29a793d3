// Profile-parameter store: records, text pool, the build and the lookups.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "flat/pfint.h"
#include "zoruc.h"
#if ZOR_UC_WIDTH == 16
#include "i18n/zoru16/u16num.h"
#endif

namespace {

// The one shared "(Default)" text: a record whose builtin_subst still points
// here has not been composed yet.
const ZOR_UC kDataset[] = cU("(Default)");
// A record whose builtin holds this text has no default to show; the walks report it with code 1
// and leave the default null.
const ZOR_UC kMissing[] = cU("(not_in_zorparam.c)");

// Sorting, insertion and the binary search in find must agree on this order; changing one of them
// alone makes records unfindable.
int cmp_rec(const PROFILE_PARAM &a, const PROFILE_PARAM &b) { return strcmpUc(a.name, b.name); }

// Members of PROFILE_PARAM that hold texts, and what derives from what.
enum Mem { M_B, M_P, M_BS, M_D, M_DS, M_DF, M_I, M_C, M_CS, M_CF, M_E, M_COUNT };
// The entries stand in the order of Mem, which indexes them. A new member needs its place in the
// enum, here and in kKids.
ZOR_UC *PROFILE_PARAM::*const kMem[M_COUNT] = {
    &PROFILE_PARAM::builtin,       &PROFILE_PARAM::progdef,       &PROFILE_PARAM::builtin_subst,
    &PROFILE_PARAM::defprof,       &PROFILE_PARAM::defprof_subst, &PROFILE_PARAM::defprof_final,
    &PROFILE_PARAM::instance,      &PROFILE_PARAM::cmdline,       &PROFILE_PARAM::cmdline_subst,
    &PROFILE_PARAM::cmdline_final, &PROFILE_PARAM::effective,
};
// Only the first `n` entries of `m` count; a lone child is written twice just to fill the array.
struct Kids {
  int n;
  Mem m[2];
};
// The children are the members that inherit a text directly. The chain of a full record runs from
// builtin over defprof, instance, cmdline and cmdline_subst to cmdline_final and effective.
const Kids kKids[M_COUNT] = {
    {2, {M_BS, M_D}},   // builtin
    {1, {M_D, M_D}},    // progdef
    {0, {}},            // builtin_subst
    {2, {M_DS, M_I}},   // defprof
    {1, {M_DF, M_DF}},  // defprof_subst
    {0, {}},            // defprof_final
    {1, {M_C, M_C}},    // instance
    {1, {M_CS, M_CS}},  // cmdline
    {2, {M_CF, M_E}},   // cmdline_subst
    {0, {}},            // cmdline_final
    {0, {}},            // effective
};

// Stores a text in one member and in those below it that still inherit. Inheriting means holding
// the same pointer, not an equal text. In a fresh record all eleven members share one pointer;
// storing defprof then changes eight and leaves builtin, progdef and builtin_subst. A member with
// a text of its own stops the descent, so higher tiers win whatever the order of storing.
void set_member(PROFILE_PARAM *rec, Mem m, ZOR_UC *text) {
  ZOR_UC *old = rec->*kMem[m];
  for (int i = 0; i < kKids[m].n; ++i) {
    Mem k = kKids[m].m[i];
    if (rec->*kMem[k] == old) set_member(rec, k, text);
  }
  // Written after the children, which are compared with the old pointer.
  rec->*kMem[m] = text;
}

template <size_t N>
void set_text(ZOR_UC (&buf)[N], const ZOR_UC *text) {
  strcpy_sUc(buf, N, text);
}

// Pads with zeros to five digits: 42 becomes "00042". Larger numbers take more digits, up to the
// buffer's size.
void write_counter(ZOR_UC *buf, size_t size, int value) {
  snprintfUc(buf, size, cU("%5.5d"), value);
}

}  // namespace

// ------------------------------------------------------------ text pool

ZOR_UC *PfPool::reserve(size_t len) {
  // `len` leaves out the terminator. A chunk has PF_POOL_CHUNK + 1 places, so a text of exactly
  // PF_POOL_CHUNK characters still fits.
  if (len > PF_POOL_CHUNK) {
    PfIMsg(cU("%szorparam(10): line or value too long\n"), PfIPrefix());
    return nullptr;
  }
  // used_ never passes the chunk size, so the unsigned subtraction cannot wrap. A full chunk
  // leaves 0 places, which is less than even an empty text needs.
  if (chunks_.empty() || PF_POOL_CHUNK + 1 - used_ < len + 1) {
    ZOR_UC *c = new (std::nothrow) ZOR_UC[PF_POOL_CHUNK + 1];
    if (!c) {
      // No emergency chunk: a shared static buffer would be overwritten by
      // the next text while older records still point into it.
      PfIPerror(cU("zorparam(11): malloc"));
      return nullptr;
    }
    // The rest of the previous chunk stays unused. Chunks are not moved or resized, so texts
    // handed out earlier keep their addresses.
    chunks_.push_back(c);
    used_ = 0;
    allocated_ += PF_POOL_CHUNK;
  }
  ZOR_UC *p = chunks_.back() + used_;
  used_ += len + 1;
  return p;
}

// Texts that records took from this pool end with it, which is why build retires an old store
// instead of deleting it.
PfPool::~PfPool() {
  for (ZOR_UC *c : chunks_) delete[] c;
}

// A view need not end in a null, so the terminator is added here. Returns null when the text is
// too long or memory runs out; callers then keep the value they had.
ZOR_UC *PfPool::dup(PfView s) {
  ZOR_UC *p = reserve(s.size());
  if (!p) return nullptr;
  memcpyUc(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// ---------------------------------------------------------------- store

PROFILE_PARAM *PfStore::find(const ZOR_UC *name) {
  if (!name || recs.empty()) return nullptr;
  auto it = std::lower_bound(
      recs.begin(), recs.end(), name,
      [](const PROFILE_PARAM &r, const ZOR_UC *n) { return strcmpUc(r.name, n) < 0; });
  // lower_bound gives the first record not less than the name, which may be a different one. Among
  // duplicates this is the first.
  if (it == recs.end() || strcmpUc(it->name, name) != 0) return nullptr;
  return &*it;
}

// Adds a record behind others of the same name, keeping the order find needs. Its text members are
// null at first; since null pointers are equal too, a first store at the built-in level fills
// every member but progdef. Inserting can move records, so pointers from earlier find or insert
// calls must not be used afterwards.
PROFILE_PARAM *PfStore::insert(const ZOR_UC *name) {
  ZOR_UC *n = pool.dup(name);
  if (!n) return nullptr;
  PROFILE_PARAM r{};
  r.name = n;
  try {
    // Grows by 30 records at a time instead of by the vector's own, usually larger, step.
    if (recs.size() == recs.capacity()) recs.reserve(recs.size() + 30);
    auto it = std::upper_bound(
        recs.begin(), recs.end(), r,
        [](const PROFILE_PARAM &a, const PROFILE_PARAM &b) { return cmp_rec(a, b) < 0; });
    return &*recs.insert(it, r);
  } catch (const std::bad_alloc &) {
    PfIPerror(PfStr(PfIPrefix()) + cU("zorparam(5): realloc"));
    return nullptr;
  }
}

// Keeps the pointer without copying, so `text` must live as long as the record: a pool text, a
// constant or a live buffer.
void PfIStoreValue(PROFILE_PARAM *rec, ZOR_UC *text, int level) {
  switch (level) {
    case PF_L_BUILTIN: set_member(rec, M_B, text); break;
    case PF_L_PROGDEF: set_member(rec, M_P, text); break;
    case PF_L_BUILTIN_SUBST: set_member(rec, M_BS, text); break;
    case PF_L_DEFPROF: set_member(rec, M_D, text); break;
    case PF_L_DEFPROF_SUBST: set_member(rec, M_DS, text); break;
    case PF_L_DEFPROF_FINAL: set_member(rec, M_DF, text); break;
    case PF_L_INSTANCE: set_member(rec, M_I, text); break;
    case PF_L_CMDLINE: set_member(rec, M_C, text); break;
    case PF_L_CMDLINE_SUBST: set_member(rec, M_CS, text); break;
    // Both members are set directly, so effective follows even if it no longer shared the pointer
    // of cmdline_final.
    case PF_L_FINAL:
      rec->cmdline_final = text;
      rec->effective = text;
      break;
    default: break;  // no other level exists; nothing is written
  }
}

// --------------------------------------------------------------- global

PfGlobal &PfIG() {
  static PfGlobal *g = new PfGlobal;  // never destroyed: lookups may come late
  return *g;
}

// The pointer goes into a string of the global state and holds until program_filename changes.
const ZOR_UC *PfIPrefix() { return PfIG().program_filename.c_str(); }

namespace {

// Rows whose value is one of the store's live buffers.
ZOR_UC *live_buffer(PfGlobal &g, const ZOR_UC *name) {
  // The record gets the buffer's address, so a later write to the buffer shows through the record
  // without another store. Null means the row uses its ordinary text.
  if (!strcmpUc(name, cU("__ZORPROFILE_n_DEFAULT"))) return g.n_default;
  if (!strcmpUc(name, cU("__ZORPROFILE_n_PF_FILE"))) return g.n_pf_file;
  if (!strcmpUc(name, cU("__ZORPROFILE_CALLS"))) return g.calls;
  if (!strcmpUc(name, cU("__ZORPROFILE_CALL_LAST_NAME"))) return g.last_name;
  if (!strcmpUc(name, cU("__ZORPROFILE_MALLOCS"))) return g.mallocs;
  if (!strcmpUc(name, cU("ZORPROFILE_IN_EFFECT"))) return g.profile_in_effect;
  if (!strcmpUc(name, cU("__ZORPROFILE_DEFAULT"))) return g.zorprofile_default;
  if (!strcmpUc(name, cU("ZORSYSTEMNAME"))) return g.sysname;
  if (!strcmpUc(name, cU("ZORLOCALHOST"))) return g.localhost;
  if (!strcmpUc(name, cU("ZORLOCALHOSTFULL"))) return g.localhostfull;
  if (!strcmpUc(name, cU("ZORARGC"))) return g.argc_buf;
  if (!strcmpUc(name, cU("ZORARGV"))) return g.argv_buf;
  return nullptr;
}

void take_zorsystem_env(PfGlobal &g) {
  if (g.h_system_protected || g.h_system[0] != '?' || g.h_system[1] != '?') return;
  const ZOR_UC *e = getenvUc(cU("ZORSYSTEM"));
  if (!e) {
    g.h_system[0] = g.h_system[1] = '0';
    return;
  }
  // Exactly two digits are accepted: "07" is taken, while "7" or "A1" gives the message and "00".
  if (strlenUc(e) == 2 && isdigitUc(e[0]) && isdigitUc(e[1])) {
    g.h_system[0] = e[0];
    g.h_system[1] = e[1];
    return;
  }
  PfIMsg(cU("%szorparam(9): environment variable $%s format error.\n"), PfIPrefix(),
         cU("ZORSYSTEM"));
  g.h_system[0] = g.h_system[1] = '0';
}

void update_mallocs(PfGlobal &g, PfStore &st) {
  // Capacity is used rather than size, as reserved but empty records take memory too.
  long bytes = st.pool.allocated() + static_cast<long>(st.recs.capacity() * sizeof(PROFILE_PARAM));
  snprintfUc(g.mallocs, std::size(g.mallocs), cU("%ld"), bytes);
}

void check_store(PfGlobal &g, PfStore &st) {
  // The records are sorted, so duplicates are neighbours; one report is enough and the loop ends
  // at the first.
  for (size_t i = 1; i < st.recs.size(); ++i) {
    if (!strcmpUc(st.recs[i - 1].name, st.recs[i].name)) {
      PfIMsg(cU("%szorparam: Duplicate Profile Parameter \"%s\"\n"), PfIPrefix(), st.recs[i].name);
      break;
    }
  }
  PROFILE_PARAM *sn = st.find(cU("ZORSYSTEMNAME"));
  if (!sn) {
    PfIMsg(cU("%szorparam: parameter \"%s\" not found.\n"), PfIPrefix(), cU("ZORSYSTEMNAME"));
  } else {
    // Compares each tier's text with the final one. While the members share the sysname buffer
    // they agree; a difference shows that some source stored a text of its own.
    for (ZOR_UC *m : {sn->cmdline_subst, sn->cmdline, sn->instance, sn->defprof, sn->builtin}) {
      if (strcmpUc(m, sn->cmdline_final) != 0)
        PfIMsg(cU("%szorparam: \"%s\": \"%s\" <--> \"%s\"\n"), PfIPrefix(), sn->name, m,
               sn->cmdline_final);
    }
    if (sn->cmdline_final[0] == '\0')
      PfIMsg(cU("%szorparam: parameter \"%s\" empty.\n"), PfIPrefix(), sn->name);
  }
  PROFILE_PARAM *dp = st.find(cU("DIR_PROFILE"));
  // The pointer test skips the usual case of an inherited value. build resolves DIR_PROFILE before
  // it reads DEFAULT.PFL, so a value from that file comes too late for that step.
  if (dp && dp->defprof != dp->builtin && strcmpUc(dp->defprof, dp->builtin) != 0)
    PfIMsg(cU("%szorparam: \"%s\": must not be in \"%s\"\n"), PfIPrefix(), dp->name,
           g.zorprofile_default);
}

// The build (steps follow the order in which the tiers depend on each other).
void build(PfGlobal &g) {
  // Cleared first, so that a lookup made during the build does not start a second one. A build
  // that fails is not repeated on the next lookup either.
  g.empty_buffer = false;
  ++g.builds;
  // Callers may still hold texts and records from the old store, so it is kept.
  if (g.store) g.retired.push_back(g.store);
  PfStore *st = new (std::nothrow) PfStore;
  g.store = st;
  if (!st) return;

  bool warned = !g.zorargv_called && PfIMessagesEnabled();
  if (warned) {
    PfIMsg(cU("%szorparam: zorargv(argc, argv) has not been called!\n"), PfIPrefix());
    // The variables count by being set; their values do not matter.
    g.env700 = getenvUc(cU("ZORPARAM700")) != nullptr;
    g.envmsid = getenvUc(cU("ZORPARAMMSID")) != nullptr;
    g.apply700 = !g.env700;
  }

  size_t rows = 0, extra = 0;
  while (g.table[rows].name) ++rows;
  // The platform's own rows join the built-in table's (a test table stands
  // alone).
  const PfDefaultRow *extras = g.table == default_defaults ? PfPExtraRows() : nullptr;
  while (extras && extras[extra].name) ++extra;
  try {
    // With room for all rows reserved, the loop below adds records without reallocating.
    st->recs.reserve(rows + extra + g.progdefs.size());
  } catch (const std::bad_alloc &) {
    PfIPerror(cU("zorparam(3): malloc"));
    return;
  }
  // Takes one place and so forces the first chunk to be allocated. On failure `valid` stays false
  // and lookups return null.
  if (!st->pool.reserve(0)) {
    PfIPerror(cU("zorparam(3): malloc"));
    return;
  }

  for (size_t i = 0; i < rows + extra; ++i) {
    const PfDefaultRow &row = i < rows ? g.table[i] : extras[i - rows];
    // Later sources win: the table's value, then the platform's default, then the 700 default. A
    // null value becomes an empty text, so the comparisons below always have a string.
    const ZOR_UC *def = row.value ? row.value : cU("");
    if (const ZOR_UC *v = PfPDefaultOf(row.name)) def = v;
    if (g.apply700) {
      if (const ZOR_UC *v = PfI700Default(row.name)) def = v;
    }
    ZOR_UC *text;
    if (ZOR_UC *live = live_buffer(g, row.name)) {
      // Counters and the names zorargv fills live in buffers that outlast a
      // rebuild; the record shows the buffer itself.
      text = live;
    } else if (!strcmpUc(def, kDataset)) {
      // The row's own copy of the text is swapped for the shared one, because later tests for
      // "(Default)" compare pointers.
      text = const_cast<ZOR_UC *>(kDataset);
    } else {
      // The cast only fits the member's type. Table texts are constants: replace the pointer,
      // never write through it.
      text = const_cast<ZOR_UC *>(def);
    }
    PROFILE_PARAM r{};
    r.name = row.name;
    // All members start on one pointer, which set_member takes as the sign of an inherited value.
    for (auto m : kMem) r.*m = text;
    st->recs.push_back(r);
  }
  // A stable sort keeps a table row ahead of a platform row of the same name, so find returns the
  // table's.
  std::stable_sort(
      st->recs.begin(), st->recs.end(),
      [](const PROFILE_PARAM &a, const PROFILE_PARAM &b) { return cmp_rec(a, b) < 0; });
  // lookup refuses a store that is not valid, so this must be set before steps that look up names
  // through it.
  st->valid = true;

  PfISubstTier(*st, 1);

  // Stored before the profiles are read, yet these values win: once cmdline has its own text, a
  // store at the instance level no longer reaches it. With A=1 and then A=2, the first moves
  // cmdline off instance and the second is skipped. Names without a record are ignored here.
  for (const PfArgPar &a : g.argpar) {
    PROFILE_PARAM *r = st->find(a.name.c_str());
    if (!r || r->cmdline != r->instance) continue;  // the first argument of a name wins
    if (ZOR_UC *v = st->pool.dup(a.value)) PfIStoreValue(r, v, PF_L_CMDLINE);
  }

  take_zorsystem_env(g);

  PfIReadInstanceProfile(*st);
  if (g.sysname[0] == '\0' && PfIMessagesEnabled())
    PfIMsg(cU("%szorparam: ZORSYSTEMNAME neither in Profile nor in Commandline\n"), PfIPrefix());
  write_counter(g.n_pf_file, std::size(g.n_pf_file), g.cnt_pf_file);

  // The platform's share paths become built-in defaults before DIR_PROFILE is resolved, so a
  // reference to them finds the computed text.
  PfPBuildStep(*st, PF_STEP_PATHS);
  if (PROFILE_PARAM *dp = st->find(cU("DIR_PROFILE"))) PfIResolve(*st, dp, 3, 1);
  PfPBuildStep(*st, PF_STEP_SIZES);
  PfIReadDefaultPfl(*st);
  write_counter(g.n_default, std::size(g.n_default), g.cnt_default);

  PROFILE_PARAM *inst = st->find(cU("INSTANCE_NAME"));
  // Tests the value from the profile or command line, so "J00" and "j2" both count. The new text
  // goes in at the built-in level and leaves a value set by a higher tier alone.
  if (inst && (inst->cmdline[0] == 'J' || inst->cmdline[0] == 'j')) {
    if (PROFILE_PARAM *icm = st->find(cU("jstartup/icm_properties")))
      PfIStoreValue(icm, const_cast<ZOR_UC *>(cU("$(DIR_EXECUTABLE)$(DIR_SEP)icm.properties")),
                    PF_L_BUILTIN);
  }

  for (auto &pd : g.progdefs) {
    // Looked up afresh in each round, because adding a record may move the others.
    PROFILE_PARAM *r = st->find(pd.first.c_str());
    if (!r) {
      PfIAddDefPair(*st, pd.first.c_str(), pd.second.c_str());
    } else if (g.progdefs_ov == 0) {
      ZOR_UC *v = st->pool.dup(pd.second);
      if (v) {
        PfIStoreValue(r, v, PF_L_PROGDEF);
        PfIStoreValue(r, v, PF_L_INSTANCE);
      }
    }
  }

  // Late enough for a program default to choose the file mode.
  if (warned) PfPBuildStep(*st, PF_STEP_WARNED);

  // DIR_PROFILE and the platform steps' inputs were resolved above before
  // DEFAULT.PFL, the program defaults and the profile's own values were
  // known; the parameters they reached must not keep those early results,
  // or DEFAULT.PFL could never set them.
  for (PROFILE_PARAM &r : st->recs) {
    if (r.cmdline_subst != r.cmdline || r.final_resolved) {
      // Pointing back at cmdline makes these members inheriting ones again, so the next store at a
      // lower tier reaches them.
      r.cmdline_subst = r.cmdline_final = r.effective = r.cmdline;
      r.final_resolved = 0;
    }
  }
  PfISubstTier(*st, 2);
  PfISubstTier(*st, 3);

  // The counters show their buffers whatever a profile or a reference in a
  // looked-up name did to the rows.
  for (const ZOR_UC *c :
       {cU("__ZORPROFILE_n_DEFAULT"), cU("__ZORPROFILE_n_PF_FILE"), cU("__ZORPROFILE_CALLS"),
        cU("__ZORPROFILE_CALL_LAST_NAME"), cU("__ZORPROFILE_MALLOCS")}) {
    if (PROFILE_PARAM *r = st->find(c)) {
      ZOR_UC *live = live_buffer(g, c);
      // Written member by member, since set_member would pass over those that have left the shared
      // pointer.
      for (auto m : kMem) r->*m = live;
    }
  }
  check_store(g, *st);
  // Comes last so that the figure includes the texts and records added by the steps above.
  update_mallocs(g, *st);
}

// Null covers a null name, an unknown name and a failed build alike. A search hook gets the sorted
// records and replaces find. The public lookups call this with the lock held.
PROFILE_PARAM *lookup(PfGlobal &g, const ZOR_UC *name) {
  PfIEnsureBuilt();
  if (!name || !g.store || !g.store->valid) return nullptr;
  if (g.bsearch_hook)
    return g.bsearch_hook(name, g.store->recs.data(), static_cast<int>(g.store->recs.size()));
  return g.store->find(name);
}

// Names that were not found count as well; those starting with '$' do not.
void count_call(PfGlobal &g, const ZOR_UC *name) {
  if (!name || name[0] == '$') return;
  ++g.cnt_calls;
  write_counter(g.calls, std::size(g.calls), g.cnt_calls);
  snprintfUc(g.last_name, std::size(g.last_name), cU("%s"), name);
}

}  // namespace

// Takes no lock itself, so the caller must hold g.mtx; PfIFind has the same need. The mutex is
// recursive, so a build may call back into the public lookups.
void PfIEnsureBuilt() {
  PfGlobal &g = PfIG();
  if (g.empty_buffer) build(g);
}

PROFILE_PARAM *PfIFind(const ZOR_UC *name) { return lookup(PfIG(), name); }

// Frees the retired stores too, so each text or record handed out before becomes invalid. The next
// lookup builds anew from `table`, or from the normal defaults when it is null.
void PfIResetForTest(const PfDefaultRow *table) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  for (PfStore *s : g.retired) delete s;
  g.retired.clear();
  delete g.store;
  g.store = nullptr;
  g.empty_buffer = true;
  g.table = table ? table : default_defaults;
  g.zorargv_called = g.apply700 = g.env700 = g.envmsid = false;
  g.h_system[0] = g.h_system[1] = '?';
  g.h_system_protected = g.sysname_protected = false;
  g.program_filename.clear();
  g.other_filename.clear();
  g.argpar.clear();
  // These strings are released with free, so whoever fills argv_rem must allocate them with malloc
  // or strdup.
  for (char *a : g.argv_rem) std::free(a);
  g.argv_rem.clear();
  g.argc_rem = 0;
  g.progdefs.clear();
  g.progdefs_set = false;
  g.progdefs_ov = 0;
  set_text(g.n_default, cU("00000"));
  set_text(g.n_pf_file, cU("00000"));
  set_text(g.calls, cU("00000"));
  g.last_name[0] = '\0';
  set_text(g.mallocs, cU("0"));
  g.profile_in_effect[0] = g.zorprofile_default[0] = g.sysname[0] = '\0';
  g.localhost[0] = g.localhostfull[0] = '\0';
  set_text(g.argc_buf, cU("0"));
  g.argv_buf[0] = '\0';
  g.cnt_default = g.cnt_pf_file = g.cnt_calls = 0;
  g.bsearch_hook = nullptr;
  g.cnt_hook = nullptr;
  g.tupel_hook = nullptr;
  g.shared_defaults = nullptr;
  g.walk_prefix.clear();
  g.walk_pos = 0;
}

// -------------------------------------------------------------- lookups

ZOR_UC *zorgparam(const ZOR_UC *name) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  PROFILE_PARAM *r = lookup(g, name);
  // Counting before the return means that a caller asking for "__ZORPROFILE_CALLS" sees its own
  // call included, as the result is the live buffer.
  count_call(g, name);
  return r ? r->effective : nullptr;
}

// Returns the record itself, not a copy. It sits in the store's vector, so a later insert may move
// it.
PROFILE_PARAM *zorfparam(const ZOR_UC *name) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  PROFILE_PARAM *r = lookup(g, name);
  count_call(g, name);
  return r;
}

// Gives the value as it would be without instance profile and command line. Unlike zorgparam it
// does not count the call.
ZOR_UC *zorgdefparam(const ZOR_UC *name) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  PROFILE_PARAM *r = lookup(g, name);
  return r ? r->defprof_final : nullptr;
}

// Returns the built-in text as stored, not the value in effect, and does not count the call.
ZOR_UC *zorgparam_usub(const ZOR_UC *name) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  PROFILE_PARAM *r = lookup(g, name);
  return r ? r->builtin : nullptr;
}

// Each output pointer may be null if the caller has no use for it. For an unknown name the
// requested texts become null and the flags 0.
void zorgfparam(const ZOR_UC *name, ZOR_UC **builtin, ZOR_UC **builtin_subst, ZOR_UC **defprof,
                ZOR_UC **defprof_subst, ZOR_UC **defprof_final, char *defprof_flag,
                ZOR_UC **instance, ZOR_UC **cmdline, ZOR_UC **cmdline_subst, ZOR_UC **cmdline_final,
                char *final_flag, ZOR_UC **effective) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  PROFILE_PARAM *r = lookup(g, name);
  auto put = [&](ZOR_UC **out, ZOR_UC *v) {
    if (out) *out = r ? v : nullptr;
  };
  put(builtin, r ? r->builtin : nullptr);
  put(builtin_subst, r ? r->builtin_subst : nullptr);
  put(defprof, r ? r->defprof : nullptr);
  put(defprof_subst, r ? r->defprof_subst : nullptr);
  put(defprof_final, r ? r->defprof_final : nullptr);
  if (defprof_flag) *defprof_flag = r ? r->defprof_resolved : 0;
  put(instance, r ? r->instance : nullptr);
  put(cmdline, r ? r->cmdline : nullptr);
  put(cmdline_subst, r ? r->cmdline_subst : nullptr);
  put(cmdline_final, r ? r->cmdline_final : nullptr);
  if (final_flag) *final_flag = r ? r->final_resolved : 0;
  put(effective, r ? r->effective : nullptr);
}

// ------------------------------------------------------ booleans, sizes

int ZorparamParseBoolParam(const ZOR_UC *text) {
  // Returns 1 for true, 0 for false and 2 for anything else, null included. Case is ignored, so
  // "Yes" gives 1; blanks are not trimmed, so "1 " gives 2.
  if (!text) return 2;
  ZOR_UC buf[128];
  size_t n = strlenUc(text);
  // 127 characters are the most that fit beside the terminator.
  if (n >= std::size(buf)) n = 0;  // a longer text counts as empty
  for (size_t i = 0; i < n; ++i) buf[i] = toupperUc(text[i]);
  buf[n] = '\0';
  for (const ZOR_UC *t : {cU("ON"), cU("YES"), cU("TRUE"), cU("1")})
    if (!strcmpUc(buf, t)) return 1;
  for (const ZOR_UC *f : {cU("OFF"), cU("NO"), cU("FALSE"), cU("0")})
    if (!strcmpUc(buf, f)) return 0;
  return 2;
}

int ZorparamIsBoolValue(const ZOR_UC *text) { return ZorparamParseBoolParam(text) != 2 ? 1 : 0; }

int ZorparamGetBoolParam(const ZOR_UC *name) {
  const ZOR_UC *v = zorgparam(name);
  return v ? ZorparamParseBoolParam(v) : 2;
}

// Reads a decimal number with an optional unit: "64 MB" gives 64 * 1048576 = 67108864. The outcome
// is in `value`; the return is 0 on every path.
int ZorparamParseMemValue(const ZOR_UC *text, long *value) {
  if (!value) return 0;
  if (!text) {
    *value = 0;
    return 0;
  }
  ZOR_UC *end = nullptr;
  errno = 0;
#if ZOR_UC_WIDTH == 16
  long n = strtolU16(text, &end, 10);
#else
  long n = std::strtol(text, &end, 10);
#endif
  while (*end == ' ') ++end;
  long mult = 1;
  // Units match in all upper or all lower case; with any other ending, "Kb" among them, the factor
  // stays 1.
  if (!strcmpUc(end, cU("KB")) || !strcmpUc(end, cU("kb")) || !strcmpUc(end, cU("K")) ||
      !strcmpUc(end, cU("k")))
    mult = 1024L;
  else if (!strcmpUc(end, cU("MB")) || !strcmpUc(end, cU("mb")) || !strcmpUc(end, cU("M")) ||
           !strcmpUc(end, cU("m")))
    mult = 1048576L;
  else if (!strcmpUc(end, cU("GB")) || !strcmpUc(end, cU("gb")) || !strcmpUc(end, cU("G")) ||
           !strcmpUc(end, cU("g")))
    mult = 1073741824L;
  // A number times its unit that does not fit is held at the largest value
  // instead of wrapping into a small or negative size.
  if (mult > 1 && (n > __LONG_MAX__ / mult || n < -__LONG_MAX__ / mult))
    *value = n < 0 ? -__LONG_MAX__ : __LONG_MAX__;
  else
    *value = n * mult;
  return 0;
}

// Returns -1 for an unknown name and then leaves `value` untouched.
int ZorparamReadMemValue(const ZOR_UC *name, long *value) {
  const ZOR_UC *v = zorgparam(name);
  if (!v) return -1;
  return ZorparamParseMemValue(v, value);
}

// Works without building the store. The two characters are not followed by a terminator.
void zorsystem(ZOR_UC number[2]) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  take_zorsystem_env(g);
  if (number) {
    number[0] = g.h_system[0];
    number[1] = g.h_system[1];
  }
}

// -------------------------------------------------------- program defaults

int zorsetparam(const ZORPARAM_PAIR *pairs, int flag) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  // Program defaults must come before the store is built (-1) and before zorargv (-2), and can be
  // set once (-3).
  if (!g.empty_buffer || g.store) return -1;
  if (g.zorargv_called) return -2;
  if (g.progdefs_set) return -3;
  // Filled apart from the global state, so running out of memory (-4) changes nothing and the call
  // may be repeated.
  std::vector<std::pair<PfStr, PfStr>> copy;
  try {
    for (const ZORPARAM_PAIR *p = pairs; p && p->name && p->value; ++p)
      copy.emplace_back(p->name, p->value);
  } catch (const std::bad_alloc &) {
    return -4;
  }
  g.progdefs = std::move(copy);
  g.progdefs_set = true;
  g.progdefs_ov = flag;
  return 0;
}

// ----------------------------------------------------------------- hooks

void zorparam_set_bsearch(ZORPARAM_BSEARCH_FN search) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  g.bsearch_hook = search;
}
void zorparam_get_cnt(ZORPARAM_GET_CNT_FN count) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  g.cnt_hook = count;
}
void zorparam_get_tupel(ZORPARAM_GET_TUPEL_FN get) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  g.tupel_hook = get;
}
// Affects the walks, not the lookups. The array is not copied: it must stay alive, be sorted by
// name and end with a record whose name is null.
void zorparam_set_shared_defaults(PROFILE_PARAM *records) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  g.shared_defaults = records;
  // The old position belonged to another array.
  g.walk_pos = 0;
}

// ---------------------------------------------------------- count, index

int zorparam_get_count(void) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  // With a hook set the store is not built here; zorparam_get_param does the same with its own
  // hook, so the two should be set as a pair.
  if (g.cnt_hook) return g.cnt_hook();
  PfIEnsureBuilt();
  return (g.store && g.store->valid) ? static_cast<int>(g.store->recs.size()) : 0;
}

// The index follows the order of names, so adding a record shifts those behind it.
PROFILE_PARAM *zorparam_get_param(int index) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  if (g.tupel_hook) return g.tupel_hook(index);
  PfIEnsureBuilt();
  if (!g.store || !g.store->valid || index < 0 ||
      static_cast<size_t>(index) >= g.store->recs.size())
    return nullptr;
  return &g.store->recs[static_cast<size_t>(index)];
}

// ----------------------------------------------------------------- walks

namespace {

// The records a walk runs over and their number.
PROFILE_PARAM *walk_records(PfGlobal &g, int &count) {
  if (g.shared_defaults) {
    count = 0;
    while (g.shared_defaults[count].name) ++count;
    return g.shared_defaults;
  }
  PfIEnsureBuilt();
  if (!g.store || !g.store->valid) {
    count = 0;
    return nullptr;
  }
  count = static_cast<int>(g.store->recs.size());
  return g.store->recs.data();
}

// The prefix and position are global, so there is one walk at a time and a new start ends the
// running one. With names a, ba, bb, c and prefix "b" it starts at ba, gives two records and stops
// at c.
void walk_start(const ZOR_UC *prefix) {
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  g.walk_prefix.assign(prefix ? prefix : cU(""));
  if (g.walk_prefix.size() > PF_PREFIX_MAX) g.walk_prefix.resize(PF_PREFIX_MAX);
  int count = 0;
  PROFILE_PARAM *recs = walk_records(g, count);
  // Starting at the end makes the walk empty if no name reaches the prefix.
  g.walk_pos = count;
  for (int i = 0; i < count; ++i) {
    if (strncmpUc(recs[i].name, g.walk_prefix.c_str(), g.walk_prefix.size()) >= 0) {
      g.walk_pos = i;
      break;
    }
  }
}

// kind 0: zorgnparam, 1: _usub, 2: _usub2
int walk_next(int kind, ZOR_UC **name, ZOR_UC **value, ZOR_UC **def) {
  // Returns 0 at the end, 1 for a value without default, 2 for a default alone and 3 when the two
  // differ and both are given.
  PfGlobal &g = PfIG();
  std::lock_guard<std::recursive_mutex> lk(g.mtx);
  int count = 0;
  PROFILE_PARAM *recs = walk_records(g, count);
  if (!recs || g.walk_pos >= count) return 0;
  PROFILE_PARAM &r = recs[g.walk_pos];
  // Names are sorted, so the first one without the prefix ends the walk. The position stays there,
  // and further calls return 0 again.
  if (strncmpUc(r.name, g.walk_prefix.c_str(), g.walk_prefix.size()) != 0) return 0;
  ++g.walk_pos;
  ZOR_UC *v = nullptr, *d = nullptr;
  int rc;
  bool missing = !strcmpUc(r.builtin, kMissing);
  if (kind == 0) {
    if (missing) {
      rc = 1;
      v = r.cmdline_final;
    } else if (strcmpUc(r.builtin, r.cmdline) != 0 ||
               strcmpUc(r.defprof_final, r.cmdline_final) != 0) {
      rc = 3;
      v = r.cmdline_final;
      d = r.defprof_final;
    } else {
      rc = 2;
      d = r.defprof_final;
    }
  } else {
    // Kind 2 shows the composed text in place of the shared "(Default)", which is recognised by
    // its address.
    ZOR_UC *dd = (kind == 2 && r.defprof == kDataset) ? r.builtin_subst : r.defprof;
    if (missing) {
      rc = 1;
      v = r.cmdline;
    } else if (strcmpUc(r.builtin, r.cmdline) != 0) {
      rc = 3;
      v = r.cmdline;
      d = dd;
    } else {
      rc = 2;
      d = dd;
    }
  }
  if (name) *name = const_cast<ZOR_UC *>(r.name);
  if (value) *value = v;
  if (def) *def = d;
  return rc;
}

}  // namespace

// Both starts are the same; whether resolved or unresolved texts come back depends on which next
// function is called.
void zorgsparam(const ZOR_UC *prefix) { walk_start(prefix); }
void zorgsparam_usub(const ZOR_UC *prefix) { walk_start(prefix); }
// An empty prefix compares zero characters and so matches every record.
void zorgaparam(void) { walk_start(cU("")); }
int zorgnparam(ZOR_UC **name, ZOR_UC **value, ZOR_UC **def) {
  return walk_next(0, name, value, def);
}
int zorgnparam_usub(ZOR_UC **name, ZOR_UC **value, ZOR_UC **def) {
  return walk_next(1, name, value, def);
}
int zorgnparam_usub2(ZOR_UC **name, ZOR_UC **value, ZOR_UC **def) {
  return walk_next(2, name, value, def);
}

// ------------------------------------------------------ directory table

const PfDsRow *PfIDsFind(const ZOR_UC *name) {
  // A fixed array, not a vector: a look-up that runs while the process
  // exits finds it whole, as no static destructor frees it.
  static const std::array<const PfDsRow *, PF_DSTABLE_ROWS> sorted = [] {
    // Sorts pointers, leaving DsTable in its own order. The language runs this initialisation
    // once, even with several first callers.
    std::array<const PfDsRow *, PF_DSTABLE_ROWS> v{};
    for (size_t i = 0; i < v.size(); ++i) v[i] = &DsTable[i];
    std::sort(v.begin(), v.end(),
              [](const PfDsRow *a, const PfDsRow *b) { return strcmpUc(a->name, b->name) < 0; });
    return v;
  }();
  if (!name) return nullptr;
  auto it =
      std::lower_bound(sorted.begin(), sorted.end(), name,
                       [](const PfDsRow *r, const ZOR_UC *n) { return strcmpUc(r->name, n) < 0; });
  // lower_bound may stop at a neighbouring name, so equality is still checked.
  if (it == sorted.end() || strcmpUc((*it)->name, name) != 0) return nullptr;
  return *it;
}

// Hands out the shared address itself, so that code elsewhere can make the same pointer test.
const ZOR_UC *PfIDatasetText() { return kDataset; }
const ZOR_UC *PfIMissingText() { return kMissing; }
