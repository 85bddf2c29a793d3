// Profile files: the instance profile and "DEFAULT.PFL".
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "flat/pfint.h"
#include "i18n/zoru16/chrutf8.h"
#include "zoruc.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void trim_right(std::string &s) {
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.pop_back();
}

size_t skip_left(const std::string &s, size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// The line that starts at *at (without its '\n'); *at moves past it.
std::string next_line(std::string_view data, size_t *at) {
  size_t nl = data.find('\n', *at);
  size_t stop = nl == std::string_view::npos ? data.size() : nl;
  std::string line(data.substr(*at, stop - *at));
  *at = stop + 1;
  return line;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when none starts
// there: the bytes a C library's UTF-8 locale calls illegal (overlong forms,
// surrogates, values above U+10FFFF, cut or stray sequences), and NUL,
// where a C string would end.
size_t utf8_len(const std::string &s, size_t i) {
  if (s[i] == '\0') return 0;
  char32_t cp;
  return Utf8DecodeOne(reinterpret_cast<const unsigned char *>(s.data()) + i, s.size() - i, &cp);
}

}  // namespace

int PfIParseInstanceProfile(std::string_view data, const ZOR_UC *path, const PfEntryFn &entry) {
  const ZOR_UC *pre = PfIPrefix();
  int counted = 0;
  int illegal_total = 0;
  size_t at = 0;
  int lineno = 0;
  while (at < data.size()) {
    std::string line = next_line(data, &at);
    ++lineno;

    // Mark illegal bytes with '#' and remember where the first ones sit.
    // They are counted one by one: the 101st stops the reading at once.
    size_t first_bad = std::string::npos;
    int bad_here = 0;
    for (size_t i = 0; i < line.size();) {
      size_t n = utf8_len(line, i);
      if (n == 0) {
        if (++illegal_total > 100) {
          PfIMsg(cU("%szorparam(18): %s: reading canceld after %d illegal bytes\n"), pre, path,
                 illegal_total);
          return counted;
        }
        line[i] = '#';
        if (first_bad == std::string::npos) first_bad = i;
        ++bad_here;
        ++i;
      } else {
        i += n;
      }
    }

    size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string::npos) continue;  // empty line
    if (bad_here && first_bad == i) {
      PfIMsg(cU("%szorparam(18): %s: line %d starts with illegal byte sequence\n"), pre, path,
             lineno);
      ++counted;
      continue;
    }
    if (line[i] == '#' || line.compare(i, 2, "GR") == 0) {
      ++counted;
      continue;
    }
    if (line.size() - i > PF_ENTRY_MAX) {
      PfIMsg(cU("%szorparam(7): %s: line %d is too long\n"), pre, path, lineno);
      ++counted;
      continue;
    }
    size_t eq = line.find('=', i);
    size_t name_end = line.find('\r', i);
    if (eq == std::string::npos || (name_end != std::string::npos && name_end < eq)) {
      PfIMsg(cU("%szorparam(6): %s: missing '=' in line %d\n"), pre, path, lineno);
      ++counted;
      continue;
    }
    std::string name = line.substr(i, eq - i);
    trim_right(name);
    size_t v = skip_left(line, eq + 1);
    std::string value = line.substr(v);
    trim_right(value);
    if (bad_here) {
      if (first_bad < eq)
        PfIMsg(cU("%szorparam(17): %s: line %d illegal byte sequence in name\n"), pre, path,
               lineno);
      else
        PfIMsg(cU("%szorparam(16): %s: line %d illegal byte sequence in value\n"), pre, path,
               lineno);
    }
    ++counted;
    if (name.empty()) continue;
    entry(PfIFromBytes(name), PfIFromBytes(value));
  }
  return counted;
}

int PfIParseDefaultPfl(std::string_view data, const PfEntryFn &entry) {
  int counted = 0;
  size_t at = 0;
  while (at < data.size()) {
    std::string line = next_line(data, &at);
    // A C string ends at NUL; so does a line of this file.
    size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    if (line.size() > PF_DEFPFL_LINE_MAX) continue;  // no entry is that long
    if (!line.empty() && line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    size_t ns = line.find_first_not_of(" \t=\r");
    if (ns == std::string::npos || ns > eq) break;  // the name is missing: the rest is not read
    size_t ne = line.find_first_of(" \t=\r", ns);
    std::string name = line.substr(ns, ne - ns);
    size_t v = skip_left(line, eq + 1);
    std::string value = line.substr(v);
    trim_right(value);
    ++counted;
    entry(PfIFromBytes(name), PfIFromBytes(value));
  }
  return counted;
}

void PfIAddDefPair(PfStore &st, const ZOR_UC *name, const ZOR_UC *value) {
  if (!name || !value || !st.valid) return;
  ZOR_UC *v = st.pool.dup(value);
  if (!v) return;
  PROFILE_PARAM *r = st.insert(name);
  if (!r) return;
  ZOR_UC *miss = const_cast<ZOR_UC *>(PfIMissingText());
  for (ZOR_UC *PROFILE_PARAM::*m :
       {&PROFILE_PARAM::builtin, &PROFILE_PARAM::progdef, &PROFILE_PARAM::builtin_subst,
        &PROFILE_PARAM::defprof, &PROFILE_PARAM::defprof_subst, &PROFILE_PARAM::defprof_final,
        &PROFILE_PARAM::instance, &PROFILE_PARAM::cmdline, &PROFILE_PARAM::cmdline_subst,
        &PROFILE_PARAM::cmdline_final, &PROFILE_PARAM::effective})
    r->*m = miss;
  PfIStoreValue(r, v, PF_L_DEFPROF);
  PfGlobal &g = PfIG();
  ++g.cnt_default;
}

namespace {

// A record for an instance-profile name not in the built-in table.
PROFILE_PARAM *add_unknown(PfStore &st, const PfStr &name) {
  PROFILE_PARAM *r = st.insert(name.c_str());
  if (!r) return nullptr;
  ZOR_UC *miss = const_cast<ZOR_UC *>(PfIMissingText());
  for (ZOR_UC *PROFILE_PARAM::*m :
       {&PROFILE_PARAM::builtin, &PROFILE_PARAM::progdef, &PROFILE_PARAM::builtin_subst,
        &PROFILE_PARAM::defprof, &PROFILE_PARAM::defprof_subst, &PROFILE_PARAM::defprof_final,
        &PROFILE_PARAM::instance, &PROFILE_PARAM::cmdline, &PROFILE_PARAM::cmdline_subst,
        &PROFILE_PARAM::cmdline_final, &PROFILE_PARAM::effective})
    r->*m = miss;
  return r;
}

bool two_digits(const PfStr &v) {
  return v.size() >= 2 && v[0] >= '0' && v[0] <= '9' && v[1] >= '0' && v[1] <= '9';
}

}  // namespace

void PfIReadInstanceProfile(PfStore &st) {
  PfGlobal &g = PfIG();
  PfStr path = g.other_filename;
  if (path.empty()) {
    for (const PfArgPar &a : g.argpar) {
      if (a.name == cU("ZORPROFILE") && !a.value.empty()) {
        // The whole value names the file: one cut at 255 characters named
        // another file, whose values the store then held as this one's.
        path = a.value;
        while (!path.empty() && static_cast<std::make_unsigned_t<ZOR_UC>>(path.back()) < 0x20)
          path.pop_back();
        break;
      }
    }
  }
  if (path.empty()) {
    if (PfIMessagesEnabled()) PfIMsg(cU("%szorparam(1c): No Profile used.\n"), PfIPrefix());
    return;
  }
  std::string data;
  // A path longer than the row that names it is not read: the row would
  // name another file than the one whose values the store holds.
  const bool tooLong = path.size() >= std::size(g.profile_in_effect);
  if (tooLong) errno = ENAMETOOLONG;
  if (tooLong || !PfPReadFile(path, data)) {
    PfIPerror(PfStr(PfIPrefix()) + cU("zorparam(2): fopenU(\"") + path + cU("\",\"r\")"));
    if (PfIMessagesEnabled()) PfIMsg(cU("%sNo Profile used.\n"), PfIPrefix());
    return;
  }
  snprintfUc(g.profile_in_effect, std::size(g.profile_in_effect), cU("%s"), path.c_str());
  int counted =
      PfIParseInstanceProfile(data, path.c_str(), [&](const PfStr &name, const PfStr &value) {
        if (name == cU("ZORSYSTEM")) {
          if (two_digits(value) && !g.h_system_protected) {
            g.h_system[0] = value[0];
            g.h_system[1] = value[1];
            g.h_system_protected = true;
          }
          return;
        }
        PROFILE_PARAM *r = st.find(name.c_str());
        if (!r) r = add_unknown(st, name);
        if (!r) return;
        if (ZOR_UC *v = st.pool.dup(value)) PfIStoreValue(r, v, PF_L_INSTANCE);
        if (name == cU("ZORSYSTEMNAME") && !g.sysname_protected) {
          snprintfUc(g.sysname, std::size(g.sysname), cU("%s"), value.c_str());
          g.sysname_protected = true;
        }
      });
  g.cnt_pf_file += counted;
}

void PfIReadDefaultPfl(PfStore &st) {
  PfGlobal &g = PfIG();
  PROFILE_PARAM *dp = st.find(cU("DIR_PROFILE"));
  if (!dp) return;
  PfStr path = PfStr(dp->cmdline_final) + cU("/DEFAULT.PFL");
  std::string data;
  if (!PfPReadFile(path, data)) return;  // a missing default profile is normal
  snprintfUc(g.zorprofile_default, std::size(g.zorprofile_default), cU("%s"), path.c_str());
  PfIParseDefaultPfl(data, [&](const PfStr &name, const PfStr &value) {
    PROFILE_PARAM *r = st.find(name.c_str());
    if (!r) {
      PfIAddDefPair(st, name.c_str(), value.c_str());
      return;
    }
    ++g.cnt_default;
    ZOR_UC *v = st.pool.dup(value);
    if (!v) return;
    if (name == cU("ZORSYSTEM"))
      r->defprof = v;  // the system number itself comes from "$$"
    else
      PfIStoreValue(r, v, PF_L_DEFPROF);
  });
}
