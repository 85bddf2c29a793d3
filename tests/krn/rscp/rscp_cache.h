// Test helpers for the conversion cache: profile parameters through the
// parameter hook, a sleep hook that does not sleep, the syslog keys, and a
// fixture that leaves no cache behind (in a directory of its own, if asked).
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "krn/rscp/core/rscph.h"
#include "krn/rscp/cache/rscplrow.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"
#include "tests/include/uctest.h"

namespace rscptest {

inline std::map<std::string, std::string> &Params() {
  static std::map<std::string, std::string> p;
  return p;
}
// The values as system text, kept until the next value of the same name.
inline const ZOR_UC *ParamHook(const ZOR_UC *name) {
  static std::map<std::string, UcString> given;
  auto it = Params().find(Narrow(name));
  if (it == Params().end()) return nullptr;
  UcString &value = given[it->first];
  value = Widen(it->second);
  return value.c_str();
}

// Syslog messages: key and the 64-character block.
inline std::vector<std::string> &Slogs() {
  static std::vector<std::string> s;
  return s;
}
inline void SlogHook(int, const ZOR_UC *key, const ZOR_UC *block) {
  Slogs().push_back(Narrow(key, 3) + ":" + Narrow(block, 64));
}

inline int &Sleeps() {
  static int n = 0;
  return n;
}
inline unsigned NoSleep(unsigned) {
  ++Sleeps();
  return 0;
}

inline const rscpLookupRow_t *Rows(const rscpCCC_t *ccc) {
  return reinterpret_cast<const rscpLookupRow_t *>(reinterpret_cast<const uint8_t *>(ccc) +
                                                   RSCP_CCC_HEADER_SIZE);
}

inline std::string Text(const ZOR_UC *field, int n) { return Narrow(field, n); }

// Every test starts without a cache and with the hooks below; the cache is
// finished afterwards.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    rscpf_finish(-1);
    Params().clear();
    Slogs().clear();
    Sleeps() = 0;
    rscpSetHook_zorgparam(ParamHook);
    rscpSetHook_rslgwri2(SlogHook);
    rscpSetHook_rstr_sleep(NoSleep);
    rscpce_clear_error();
  }
  void TearDown() override {
    rscpf_finish(-1);
    rscpSetHook_zorgparam(nullptr);
    rscpSetHook_rslgwri2(nullptr);
    rscpSetHook_rstr_sleep(nullptr);
    Params().clear();
  }
  static std::string LastKey() {
    rscpErr_t *e = rscple_last_error();
    if (e->count <= 0) return "";
    int i = e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES - 1 : e->count - 1;
    return Narrow(e->entry[i].key, 3);
  }
  static std::string LastModule() {
    rscpErr_t *e = rscple_last_error();
    if (e->count <= 0) return "";
    int i = e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES - 1 : e->count - 1;
    std::string t = Narrow(e->entry[i].module, 8);
    return t.substr(0, t.find_last_not_of(' ') + 1);
  }
  static std::string LastParam(int n) {
    rscpErr_t *e = rscple_last_error();
    if (e->count <= 0) return "";
    int i = e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES - 1 : e->count - 1;
    const rscpErrEntry_t &x = e->entry[i];
    return n == 1 ? Narrow(x.p1, x.p1Len) : Narrow(x.p2, x.p2Len);
  }
  static std::string LastText() {
    rscpErr_t *e = rscple_last_error();
    if (e->count <= 0) return "";
    int i = e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES - 1 : e->count - 1;
    std::string t = Narrow(e->entry[i].text, RSCPE_TEXT_LEN);
    return t.substr(0, t.find_last_not_of(' ') + 1);
  }
};

// This process's id, as the cache header records it.
inline long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

// Each test in a fresh working directory of its own, removed afterwards.
class InDir : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("rscptest." + std::to_string(ProcessId()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    Cache::TearDown();
  }

 private:
  std::filesystem::path old_, dir_;
};

}  // namespace rscptest
