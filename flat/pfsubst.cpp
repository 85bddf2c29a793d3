// Substitution of references in parameter values: "$$" (system number),
// "$(name)" (another parameter), "%(name)" (environment variable) and the
// "(Default)" marker (directory and file parameter joined).
//
// Every substitution ends: self-references stop at once (message 13), chains
// stop at depth 50 (message 12), a reference back into a parameter that is
// being resolved right now is a cycle and stops (message 12), and a build
// has a fixed budget of substitution steps on top of that, so that no
// combination of values can make the build run for long.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flat/pfint.h"
#include "zoruc.h"

namespace {

// A build of the built-in table takes about 500 steps.
constexpr long kStepBudget = 50000;

struct Tier {
  ZOR_UC *PROFILE_PARAM::*subst;  // member the tier substitutes
  int subst_level;
  ZOR_UC *PROFILE_PARAM::*final;  // member "(Default)" composition writes
  int final_level;
  char PROFILE_PARAM::*flag;
};

const Tier kTiers[4] = {
    {nullptr, 0, nullptr, 0, nullptr},
    {&PROFILE_PARAM::builtin_subst, PF_L_BUILTIN_SUBST, &PROFILE_PARAM::builtin_subst, 0, nullptr},
    {&PROFILE_PARAM::defprof_subst, PF_L_DEFPROF_SUBST, &PROFILE_PARAM::defprof_final,
     PF_L_DEFPROF_FINAL, &PROFILE_PARAM::defprof_resolved},
    {&PROFILE_PARAM::cmdline_subst, PF_L_CMDLINE_SUBST, &PROFILE_PARAM::cmdline_final, PF_L_FINAL,
     &PROFILE_PARAM::final_resolved},
};

bool flagged(const PROFILE_PARAM *r, int tier) { return tier > 1 && r->*kTiers[tier].flag; }

bool busy(const PfStore &st, const PROFILE_PARAM *r) {
  return std::find(st.busy.begin(), st.busy.end(), r) != st.busy.end();
}

struct BusyGuard {
  PfStore &st;
  BusyGuard(PfStore &s, const PROFILE_PARAM *r) : st(s) { st.busy.push_back(r); }
  ~BusyGuard() { st.busy.pop_back(); }
};

// False once the build has used up its budget.
bool spend(PfStore &st) { return ++st.steps <= kStepBudget; }

void msg_recursive(const ZOR_UC *tag, const PROFILE_PARAM *r, const ZOR_UC *text) {
  PfIMsg(cU("%szorparam(%s): %s = %s recursive.\n"), PfIPrefix(), tag, r->name,
         PfIShown(r->name, text));
}

// Puts `text` into the tier's member; false when the pool refused it.
bool put(PfStore &st, PROFILE_PARAM *r, int tier, const PfStr &text) {
  ZOR_UC *t = st.pool.dup(text);
  if (!t) return false;
  PfIStoreValue(r, t, kTiers[tier].subst_level);
  return true;
}

void replace_dollardollar(PfStore &st, PROFILE_PARAM *r, int tier) {
  const ZOR_UC *cur = r->*kTiers[tier].subst;
  if (!strstrUc(cur, cU("$$"))) return;
  const ZOR_UC *sys = PfIG().h_system;
  PfStr out;
  for (const ZOR_UC *p = cur; *p;) {
    if (p[0] == '$' && p[1] == '$') {
      out.append(sys, 2);
      p += 2;
    } else {
      out.push_back(*p++);
    }
  }
  put(st, r, tier, out);
}

void get_ds_spec(PfStore &st, PROFILE_PARAM *r, int tier, int depth);

void resolve(PfStore &st, PROFILE_PARAM *r, int tier, int depth);

void replace_dollarparam(PfStore &st, PROFILE_PARAM *r, int tier, int depth) {
  PfStr text = r->*kTiers[tier].subst;
  size_t end = text.size();
  while (end >= 2) {
    size_t pos = text.rfind(cU("$("), end - 2);
    if (pos == PfStr::npos) break;
    size_t close = text.find(')', pos + 2);
    if (close == PfStr::npos) {
      PfIMsg(cU("%szorparam(15): %s: '%c' missing.\n"), PfIPrefix(), r->name, ')');
      break;
    }
    PfStr ref = text.substr(pos + 2, close - pos - 2);
    if (ref == r->name) {
      msg_recursive(cU("13"), r, text.c_str());
      break;
    }
    PROFILE_PARAM *target = st.find(ref.c_str());
    if (!target) {
      if (PfIMessagesEnabled())
        PfIMsg(cU("%szorparam(14): %s (ref.by %s) missing.\n"), PfIPrefix(), ref.c_str(), r->name);
      end = pos;
      continue;
    }
    if (depth > PF_MAX_DEPTH || !spend(st)) {
      msg_recursive(cU("12"), r, text.c_str());
      break;
    }
    const ZOR_UC *value;
    if (tier == 1) {
      value = target->builtin_subst;
    } else {
      if (busy(st, target)) {
        // A reference back into a parameter whose resolution is under way.
        msg_recursive(cU("12"), r, text.c_str());
        break;
      }
      if (!flagged(target, tier)) resolve(st, target, tier, depth + 1);
      value = target->*kTiers[tier].final;
    }
    PfStr next = text.substr(0, pos) + value + text.substr(close + 1);
    if (!put(st, r, tier, next)) break;  // too long: the value stays as it was
    text = std::move(next);
    end = text.size();
    ++depth;
  }
}

void replace_envparam(PfStore &st, PROFILE_PARAM *r, int tier) {
  PfStr text = r->*kTiers[tier].subst;
  size_t start = 0;
  int depth = 1;
  for (;;) {
    size_t pos = text.find(cU("%("), start);
    if (pos == PfStr::npos) break;
    size_t close = text.find(')', pos + 2);
    if (close == PfStr::npos) {
      PfIMsg(cU("%szorparam(15): %s: '%c' missing.\n"), PfIPrefix(), r->name, ')');
      start = pos + 2;
      continue;
    }
    PfStr var = text.substr(pos + 2, close - pos - 2);
    if (var == r->name) {
      msg_recursive(cU("13"), r, text.c_str());
      break;
    }
    if (depth > PF_MAX_DEPTH || !spend(st)) {
      msg_recursive(cU("12"), r, text.c_str());
      break;
    }
    const ZOR_UC *env = var.empty() ? nullptr : getenvUc(var.c_str());
    PfStr next = text.substr(0, pos) + (env ? env : cU("")) + text.substr(close + 1);
    if (!put(st, r, tier, next)) break;
    text = std::move(next);
    start = 0;
    ++depth;
  }
}

// The separator of composed paths, or null with `err` set to the text that
// becomes the value when the target is unknown.
const ZOR_UC *ds_separator(PfStore &st, PfStr &err) {
  PROFILE_PARAM *c = st.find(cU("GetDsCtrl"));
  const ZOR_UC *ctrl = c ? c->cmdline : nullptr;
  if (!ctrl || !*ctrl || !strcmpUc(ctrl, cU("ZORonUNIX")) || !strcmpUc(ctrl, cU("ZORonOS400")))
    return cU("/");
  if (!strcmpUc(ctrl, cU("ZORonNT")) || !strcmpUc(ctrl, cU("ZORonOS2x"))) return cU("\\");
  err = cU("zorparam: target not implemented in Function GetDsSpec");
  PfIMsg(cU("%s%s\n"), PfIPrefix(), err.c_str());
  return nullptr;
}

// Value of a directory or file parameter of the directory table.
PfStr ds_part(PfStore &st, const ZOR_UC *name, int tier, int depth) {
  PROFILE_PARAM *p = st.find(name);
  if (!p) return PfStr();
  if (depth > PF_MAX_DEPTH || busy(st, p) || !spend(st)) {
    msg_recursive(cU("?"), p, p->*kTiers[tier].subst);
    return PfStr();
  }
  if (!flagged(p, tier)) resolve(st, p, tier, depth);
  return p->*kTiers[tier].final;
}

void get_ds_spec(PfStore &st, PROFILE_PARAM *r, int tier, int depth) {
  const PfDsRow *row = PfIDsFind(r->name);
  if (!row) return;
  const ZOR_UC *cur = r->*kTiers[tier].subst;
  if (strstrUc(cur, cU("(Default)"))) {
    PfStr dir = ds_part(st, row->dir, tier, depth + 1);
    PfStr file = ds_part(st, row->file, tier, depth + 1);
    PfStr err;
    const ZOR_UC *sep = ds_separator(st, err);
    PfStr result;
    if (!sep)
      result = err;
    else if (!dir.empty() && !file.empty())
      result = dir + sep + file;
    else
      result = dir.empty() ? file : dir;
    ZOR_UC *t = nullptr;
    if (tier == 3 && result == r->defprof_final)
      t = r->defprof_final;
    else
      t = st.pool.dup(result);
    if (t) PfIStoreValue(r, t, kTiers[tier].final_level);
    if (r->builtin_subst == PfIDatasetText()) {
      PfStr shown = PfStr(cU("$(")) + row->dir + cU(")/$(") + row->file + cU(")");
      if (ZOR_UC *b = st.pool.dup(shown)) r->builtin_subst = b;
    }
  }
  r->*kTiers[tier].flag = 1;
}

void resolve(PfStore &st, PROFILE_PARAM *r, int tier, int depth) {
  if (flagged(r, tier) || busy(st, r)) return;
  BusyGuard guard(st, r);
  replace_dollardollar(st, r, tier);
  replace_dollarparam(st, r, tier, depth);
  get_ds_spec(st, r, tier, depth);
}

}  // namespace

void PfIResolve(PfStore &st, PROFILE_PARAM *rec, int tier, int depth) {
  if (tier < 2 || tier > 3 || !rec) return;
  resolve(st, rec, tier, depth);
}

void PfISubstTier(PfStore &st, int tier) {
  if (tier < 1 || tier > 3 || !st.valid) return;
  if (tier == 2 && !st.zorsystem_copied) {
    st.zorsystem_copied = true;
    if (PROFILE_PARAM *z = st.find(cU("ZORSYSTEM"))) {
      if (ZOR_UC *t = st.pool.dup(z->defprof)) PfIStoreValue(z, t, PF_L_DEFPROF_SUBST);
    }
  }
  // Records are addressed by index: no record is added while a tier runs.
  size_t n = st.recs.size();
  for (size_t i = 0; i < n; ++i)
    if (!flagged(&st.recs[i], tier)) replace_dollardollar(st, &st.recs[i], tier);
  for (size_t i = 0; i < n; ++i) {
    PROFILE_PARAM *r = &st.recs[i];
    if (flagged(r, tier)) continue;
    BusyGuard guard(st, r);
    replace_dollarparam(st, r, tier, 1);
  }
  for (size_t i = 0; i < n; ++i) replace_envparam(st, &st.recs[i], tier);
  if (tier == 1) return;
  for (size_t i = 0; i < n; ++i) {
    PROFILE_PARAM *r = &st.recs[i];
    if (flagged(r, tier)) continue;
    BusyGuard guard(st, r);
    get_ds_spec(st, r, tier, 1);
  }
}
