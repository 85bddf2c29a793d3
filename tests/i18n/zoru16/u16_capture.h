// Captures the UTF-16 library's diagnostics for the tests: installs a trace
// function that keeps every call as one string, with the header's process
// id and time replaced by fixed marks so that messages can be compared.
#pragma once

#include <string>
#include <vector>

#include "i18n/zoru16/u16.h"

namespace u16test {

inline std::vector<std::string> &Lines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void Capture(const char *text, size_t len) {
  std::string s(text, len);
  size_t at = s.find("] pid = ");
  size_t end = at == std::string::npos ? at : s.find(':', at);
  if (end != std::string::npos) s.replace(at, end - at, "] pid = P time = T");
  Lines().push_back(s);
}

// Installs the capture at level 4 with the command line already shown, so
// that a test sees only its own messages.
struct Captured {
  Captured() {
    u16_set_trace(Capture, U16_TRACE_NONE);
    u16_set_trace(Capture, U16_TRACE_MEDIUM);
    u16_traceMsg("", "", 0, 0);  // shows a pending command line
    Lines().clear();
  }
  ~Captured() {
    u16_set_trace(u16_trace_to_stderr, U16_TRACE_NONE);
    u16_trace_level.store(U16_TRACE_MEDIUM);
    Lines().clear();
  }
  std::vector<std::string> &lines() { return Lines(); }
  std::string all() const {
    std::string s;
    for (auto &l : Lines()) s += l + "\n";
    return s;
  }
};

}  // namespace u16test
