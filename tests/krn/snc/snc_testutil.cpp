#include "tests/krn/snc/snc_testutil.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

SncTraceCapture::SncTraceCapture(int level)
    : saved_ntf(ntf), saved_level(ct_level), saved_res(ct_time_res) {
  fp = open_memstream(&buf, &len);
  ntf = fp;
  ct_level = level;
  ct_time_res = 0;
}

SncTraceCapture::~SncTraceCapture() {
  ntf = saved_ntf;
  ct_level = saved_level;
  ct_time_res = saved_res;
  fclose(fp);
  free(buf);
}

std::string SncTraceCapture::Text() {
  fflush(fp);
  return std::regex_replace(std::string(buf, len), std::regex(R"(\[Thr \d+\] )"), "");
}

std::string RunPython(const std::string &script) {
  std::string cmd = "python3 -c '" + script + "'";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}
