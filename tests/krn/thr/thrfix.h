// Fixtures of the thread-library tests: each puts the library into one of
// its states and takes it back to "not set up" afterwards, so tests also
// hold when a whole executable runs in one process.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "krn/thr/thr.h"
#include "krn/thr/thrint.h"

// Not set up: no ThrProcInit, no lazy set-up yet.
class ThrNotSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ThrProcExit();
    ASSERT_EQ(ThrIIsInitDone(), 0);
    ASSERT_EQ(ThrIsThreaded(), 0);
  }
  void TearDown() override { ThrProcExit(); }
};

// Set up but idle: internals ready, locks still do nothing.
class ThrSetUpIdle : public ThrNotSetUp {
 protected:
  void SetUp() override {
    ThrNotSetUp::SetUp();
    ASSERT_EQ(ThrIProcInit(), THR_ERR_OK);
    ASSERT_EQ(ThrIIsInitDone(), 1);
    ASSERT_EQ(ThrIsThreaded(), 0);
  }
};

// Threaded: after ThrProcInit.
class ThrThreaded : public ThrNotSetUp {
 protected:
  void SetUp() override {
    ThrNotSetUp::SetUp();
    ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
    ASSERT_EQ(ThrIsThreaded(), 1);
  }
};

// Collects what the library reports through its error hook.
class ThrErrCapture {
 public:
  ThrErrCapture() { prev_ = ThrSetErrorHook(&ThrErrCapture::Hook); }
  ~ThrErrCapture() { ThrSetErrorHook(prev_); }
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(Mtx());
    return Store();
  }
  static void Clear() {
    std::lock_guard<std::mutex> g(Mtx());
    Store().clear();
  }

 private:
  static void Hook(const char *text) {
    std::lock_guard<std::mutex> g(Mtx());
    Store().emplace_back(text);
  }
  static std::mutex &Mtx() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &Store() {
    static std::vector<std::string> s;
    return s;
  }
  THR_ERR_HOOK prev_;
};
