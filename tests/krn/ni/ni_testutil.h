// Helpers of the NI tests: the thread's error information as fields, and a
// trace file the test reads back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "tests/include/uctest.h"

// A narrow test text as system text; the copy lives until the process ends.
inline const ZOR_UC *W(const std::string &s) {
  static std::mutex lock;
  static std::deque<UcString> kept;
  std::lock_guard<std::mutex> hold(lock);
  kept.push_back(Widen(s));
  return kept.back().c_str();
}
inline const ZOR_UC *W(const char *s) { return s ? W(std::string(s)) : nullptr; }

namespace nitest {

// A pointer as the system-text formatting writes "%p".
inline std::string UcPtr(const void *p) {
  char hex[32];
  snprintf(hex, sizeof hex, "%s%lx", kUcPointerPrefix,
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return hex;
}

// Bytes as lower-case hex digits, two per byte.
inline std::string Hex(const ZOR_RAW *p, unsigned n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline std::string Fld(int f) { return Narrow(ErrGetFld(f)); }
inline std::string Detail() { return Fld(ERR_FLD_DETAIL); }
inline int Rc() { return atoiUc(ErrGetFld(ERR_FLD_RC)); }

// A call refused with NIEINVAL whose error information holds `detail`;
// the record is cleared for the next call.
inline ::testing::AssertionResult RefusedWith(int rc, const std::string &detail) {
  std::string got = Detail();
  int recorded = Rc();
  ErrFree();
  if (rc == NIEINVAL && recorded == NIEINVAL && got.find(detail) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rc " << rc << ", recorded " << recorded << ", detail '"
                                       << got << "', wanted '" << detail << "'";
}

// Points the global trace file at a temporary file for the test's life.
class TraceCapture {
 public:
  explicit TraceCapture(int level = 3) : saved_(tf), savedLevel_(ct_level) {
    fp_ = tmpfile();
    tf = fp_;
    ct_level = level;
  }
  ~TraceCapture() {
    tf = saved_;
    ct_level = savedLevel_;
    fclose(fp_);
  }
  std::string Text() {
    DpLock();
    fflush(fp_);
    DpUnlock();
    std::string s;
    rewind(fp_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp_)) > 0) s.append(buf, n);
    return TraceText(s);
  }
  bool Has(const std::string &needle) { return Text().find(needle) != std::string::npos; }
  void Clear() {
    DpLock();
    fflush(fp_);
    fp_ = freopen(nullptr, "w+", fp_);
    tf = fp_;
    DpUnlock();
  }
  FILE *fp() { return fp_; }

 private:
  FILE *fp_;
  FILE *saved_;
  int savedLevel_;
};

// A connected pair through NI on the loopback: client, the server's
// accepted handle and the listen handle; a handle that could not be made
// stays NI_INVALID_HDL.
struct NiPair {
  NiPair() {
    uint16_t port = 0;
    if (NiServerHandleForPort(&port, &listen) != 0) return;
    ZOR_UC portText[16];
    snprintfUc(portText, 16, cU("%d"), static_cast<int>(port));
    if (NiHandle(cU("127.0.0.1"), portText, 5000, &client) == 0)
      NiAcceptEx(listen, 5000, &server, nullptr, nullptr);
  }
  ~NiPair() {
    for (NI_HDL h : {client, server, listen})
      if (h != NI_INVALID_HDL) {
        EXPECT_EQ(NiCloseHandle(h), 0);
      }
  }
  NiPair(const NiPair &) = delete;
  NiPair &operator=(const NiPair &) = delete;
  NI_HDL listen = NI_INVALID_HDL, client = NI_INVALID_HDL, server = NI_INVALID_HDL;
};

}  // namespace nitest
