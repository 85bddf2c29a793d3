// A fresh conversation layer for each test: the table and settings as at
// library load, the thread library started, no CPIC_* variable set.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpictab.h"
#include "krn/cpic/cpictrc.h"
#include "krn/thr/thr.h"
#include "tests/krn/cpic/cpic_env_names.h"

inline void FreshCpicLayer() {
  ThrProcInit();
  CpicProExit();
  CpicResetSettings();
  for (const char *name : kCpicEnv) unsetenv(name);
  unsetenv("CONVERT");
  ErrClear();
}

// An 8-byte id from a text (blank padded).
struct Id {
  char b[CPIC_CONV_ID_LEN];
  explicit Id(const char *text) {
    memset(b, ' ', sizeof b);
    memcpy(b, text, strnlen(text, sizeof b));
  }
  explicit Id(int n) {
    char text[16];
    snprintf(text, sizeof text, "%08d", n);
    memcpy(b, text, sizeof b);
  }
  std::string str() const { return std::string(b, sizeof b); }
};

inline std::string IdOf(const CPIC_CONV_ID &id) {
  char b[CPIC_CONV_ID_LEN];
  id.Load(b);
  return std::string(b, sizeof b);
}

// Takes a slot and gives it the id (as external and gateway id).
inline CONV_PROTO *TakeConv(const Id &id) {
  int slot = -1;
  if (STIGetNewConv(cU("test"), &slot) != CM_OK) return nullptr;
  CONV_PROTO *entry = STIConvAt(slot);
  entry->gw_conv_id.Store(id.b);
  entry->ext_conv_id.Store(id.b);
  return entry;
}

// A fresh, started layer with one conversation of that id; null if either
// step failed.
inline CONV_PROTO *FreshLayerWithConv(const char *id) {
  FreshCpicLayer();
  int rc = -1;
  if (STInitGlobals(&rc, 0, nullptr, 0) != CM_OK) return nullptr;
  return TakeConv(Id(id));
}

// The ZorRc of the thread's error information.
inline int LastZorRc() {
  int rc = 0;
  ZOR_CMERRNO(&rc);
  return rc;
}
