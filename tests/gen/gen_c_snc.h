// The SNC family of the C program generator (gen_c_snc.cpp): its lines
// are drawn here and run here, the generator's own program, child and
// judging stay in gen_c.cpp.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

struct SncGenLine {
  int thread = 0;
  std::string op;
  std::vector<long> args;
};

// How a line's failure reaches the program's verdict: a kind and a detail.
using SncGenFail = std::function<void(const std::string &, const std::string &)>;

// A program of the SNC family (runs in the parent, so that the Kerberos
// realm it may start is shared by every child).
std::vector<SncGenLine> SncGenerate(std::mt19937_64 &r);
// Runs one line in the child; false for an op that is not SNC's.
bool SncRunLine(const SncGenLine &l, const SncGenFail &fail);
// The end of a program in the child: every session ended, SNC down, no
// planted secret in a trace, nothing left. Nothing when no line was SNC's.
void SncSettle(const SncGenFail &fail);
