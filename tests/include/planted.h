// Secrets planted in data that no trace may show (an anonymous id, a
// password): a test plants each, runs the code that traces, and asks which
// of them a trace file shows. A secret is a run of capitals that no trace
// text holds; a file shows it when any piece of kPiece of its bytes stands
// in the file's text, as characters or as the lower-case hexadecimal pairs
// a dump writes (with the blanks between its groups and columns left out),
// so that a secret cut by a dump's line still counts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/include/uctest.h"

class PlantedSecrets {
 public:
  static constexpr size_t kPiece = 4;

  // A new secret of n capitals (at least kPiece), each unlike the others.
  std::string Plant(size_t n = 12) {
    static constexpr char kLetters[] = "QJXZKVWY";
    if (n < kPiece) n = kPiece;
    const size_t id = secrets_.size() + 1;
    std::string s;
    for (size_t k = 0; k < n; ++k) s += kLetters[(id * 5 + k * (id + 3) + k * k) % 8];
    secrets_.push_back(s);
    return s;
  }

  const std::vector<std::string> &All() const { return secrets_; }

  // The planted secrets that the text shows.
  std::vector<std::string> ShownIn(const std::string &text) const {
    std::string squeezed;  // the text without blanks, for hexadecimal pairs
    for (char c : text)
      if (c != ' ') squeezed += c;
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<std::string> shown;
    for (const std::string &s : secrets_) {
      for (size_t at = 0; at + kPiece <= s.size(); ++at) {
        const std::string piece = s.substr(at, kPiece);
        std::string hex;
        for (unsigned char c : piece) {
          hex += kHex[c >> 4];
          hex += kHex[c & 0xF];
        }
        if (text.find(piece) != std::string::npos || squeezed.find(hex) != std::string::npos) {
          shown.push_back(s);
          break;
        }
      }
    }
    return shown;
  }

  // The planted secrets that a trace file shows (all it holds so far).
  std::vector<std::string> ShownInFile(FILE *fp) const { return ShownIn(TraceFileText(fp)); }
  std::vector<std::string> ShownInFile(const std::string &path) const {
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) return {};
    std::vector<std::string> shown = ShownInFile(fp);
    std::fclose(fp);
    return shown;
  }

 private:
  std::vector<std::string> secrets_;
};
