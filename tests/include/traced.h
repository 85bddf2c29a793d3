// Trace captures compared as text.
#pragma once

#include <regex>
#include <string>

#include "tests/include/uctest.h"

// What fn writes to a trace handle at the given level (both put back), as
// text. A line of the date alone (behind its thread prefix, if any), which
// the trace writes once a second has passed since its last line, depends
// on the clock and is left out.
template <class Handle, class Level, class F>
std::string TracedTo(Handle &handle, Level &level, int to, F &&fn) {
  ScopedTraceFile<Handle, Level> file(handle, level, to);
  fn();
  const std::string text = file.Text();
  static const std::regex date(
      R"((\[Thr [^\]]*\] )?(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ \d]\d \d\d:\d\d:\d\d \d{4})");
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (!std::regex_match(line.substr(0, line.size() - (line.back() == '\n')), date)) out += line;
    at = end;
  }
  return out;
}
