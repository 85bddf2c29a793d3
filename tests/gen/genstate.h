// What the C program generator's calls met: the state of the model each
// call found its resource in, and each answer a call got. A program's
// child counts into memory it shares with the parent, so the counts of a
// program that crashed or exited are kept; the parent adds them up over
// the fresh programs of a run and prints them with its summary, with the
// declared states that no call met.
//
// Kinds, states and ops are single words (no blanks), each at most 20
// characters; a longer one is cut. Every function may be called from any
// thread of a program; outside a program's child they do nothing.
#pragma once

#include <initializer_list>

// One call met a resource of `kind` in `state`.
void GenState(const char *kind, const char *state);

// One call of `op` answered `rc`.
void GenResult(const char *op, long rc);

// Declares the states of a kind's model, so that a run names those no call
// met. Meant for a namespace-scope initialiser of a family's file:
//   const bool kDeclared = GenDeclare("snc-session", {"none", "open", ...});
bool GenDeclare(const char *kind, std::initializer_list<const char *> states);
