// Capturing what the code-page layer writes through its trace functions.
#pragma once

#include <string>
#include <vector>

#include "krn/rscp/core/rscpe.h"
#include "tests/include/uctest.h"

// Lines written through trace function n while the object lives; the
// previous function is put back at the end.
class TraceCapture {
 public:
  explicit TraceCapture(int number) : number_(number) {
    (number == 1 ? one_ : number == 2 ? two_ : three_) = this;
    old_ = rscpst_set_trace(number == 1 ? &Take1 : number == 2 ? &Take2 : &Take3, number);
  }
  ~TraceCapture() {
    rscpst_set_trace(old_, number_);
    (number_ == 1 ? one_ : number_ == 2 ? two_ : three_) = nullptr;
  }
  std::vector<std::string> lines;

 private:
  static void Take1(const ZOR_UC *l, int n) { one_->lines.push_back(Narrow(l, n)); }
  static void Take2(const ZOR_UC *l, int n) { two_->lines.push_back(Narrow(l, n)); }
  static void Take3(const ZOR_UC *l, int n) { three_->lines.push_back(Narrow(l, n)); }
  static inline TraceCapture *one_, *two_, *three_;
  int number_;
  rscpTraceFunc old_;
};

// Collects the lines of a report.
inline void CollectLine(const ZOR_UC *line, int len, void *user) {
  static_cast<std::vector<std::string> *>(user)->push_back(Narrow(line, len));
}
