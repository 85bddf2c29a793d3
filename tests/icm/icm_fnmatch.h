// The ICM matchers' meaning written with glibc's fnmatch: '[' is literal in
// ours, so it is escaped; prefix is a trailing '*'; the substring match is a
// leading '*' unless the pattern begins with '*' or '?'. Shared by the
// tests and the fuzz target.
#pragma once

#include <fnmatch.h>

#include <string>

namespace icmtest {

// The pattern in fnmatch's terms; false when it ends in a lone '\' (which
// matches nothing in ours).
inline bool ToFnmatch(const std::string &p, std::string *out) {
  out->clear();
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == '\\') {
      if (i + 1 == p.size()) return false;
      *out += '\\';
      *out += p[++i];
    } else if (p[i] == '[') {
      *out += "\\[";
    } else {
      *out += p[i];
    }
  }
  return true;
}

inline int OraclePatternMatch(const std::string &s, const std::string &p, int prefix,
                              int ignore_case) {
  std::string f;
  if (!ToFnmatch(p, &f)) return 0;
  if (prefix) f += '*';
  return fnmatch(f.c_str(), s.c_str(), ignore_case ? FNM_CASEFOLD : 0) == 0 ? 1 : 0;
}

inline int OracleStringMatch(const std::string &s, const std::string &p) {
  if (p.empty()) return 0;
  std::string f;
  if (!ToFnmatch(p, &f)) return 0;
  if (p[0] != '*' && p[0] != '?') f = "*" + f;
  f += '*';
  return fnmatch(f.c_str(), s.c_str(), 0) == 0 ? 1 : 0;
}

}  // namespace icmtest
