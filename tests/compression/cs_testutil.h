// Test helpers of the compression suites: corpora, stream drivers that cut
// input and output anywhere, and running the system's compress tools.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

#include "compression/csint.h"

namespace cstest {

using Bytes = std::vector<ZOR_RAW>;

// An empty piece for calls that bring no input (LZC refuses a missing one).
inline const ZOR_RAW kNoInput[1] = {0};

inline Bytes ReadFile(const std::string &path) {
  Bytes b;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return b;
  ZOR_RAW buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

inline bool WriteFile(const std::string &path, const Bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

// Real text of this machine: license texts and package copyright files,
// concatenated in a fixed order up to `limit` bytes.
inline Bytes MachineText(size_t limit) {
  Bytes out;
  std::vector<std::string> files;
  const char *dirs[] = {"/usr/share/common-licenses"};
  for (const char *d : dirs) {
    if (DIR *dp = opendir(d)) {
      while (dirent *e = readdir(dp))
        if (e->d_name[0] != '.') files.push_back(std::string(d) + "/" + e->d_name);
      closedir(dp);
    }
  }
  if (DIR *dp = opendir("/usr/share/doc")) {
    while (dirent *e = readdir(dp))
      if (e->d_name[0] != '.')
        files.push_back(std::string("/usr/share/doc/") + e->d_name + "/copyright");
    closedir(dp);
  }
  std::sort(files.begin(), files.end());
  for (const auto &f : files) {
    struct stat sb;
    if (stat(f.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
    Bytes b = ReadFile(f);
    out.insert(out.end(), b.begin(), b.end());
    if (out.size() >= limit) break;
  }
  // Repeat what was found should the machine hold less text.
  for (size_t i = 0; out.size() < limit && !out.empty(); i++) out.push_back(out[i]);
  out.resize(std::min(out.size(), limit));
  return out;
}

inline Bytes Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<ZOR_RAW>(g());
  return b;
}

// Structured binary: a record table with counters, small integers and noise.
inline Bytes Binary(size_t n) {
  Bytes b;
  std::mt19937 g(7);
  for (uint32_t i = 0; b.size() < n; i++) {
    uint32_t rec[4] = {i, i * 3u, static_cast<uint32_t>(g() % 16), 0xDEADBEEFu};
    auto *p = reinterpret_cast<const ZOR_RAW *>(rec);
    b.insert(b.end(), p, p + sizeof rec);
  }
  b.resize(n);
  return b;
}

struct Corpus {
  std::string name;
  Bytes data;
};

inline const std::vector<Corpus> &Corpora() {
  static const std::vector<Corpus> c = [] {
    std::vector<Corpus> v;
    Bytes text = MachineText(1 << 20);
    v.push_back({"empty", {}});
    v.push_back({"one_byte", {'A'}});
    v.push_back({"text", Bytes(text.begin(), text.begin() + 30000)});
    v.push_back({"binary", Binary(50000)});
    v.push_back({"random", Random(30000, 1)});
    v.push_back({"zeros", Bytes(100000, 0)});
    v.push_back({"40000", Bytes(text.begin() + 50000, text.begin() + 90000)});
    v.push_back({"machine_text_1MB", text});
    return v;
  }();
  return c;
}

struct Result {
  Bytes out;
  int rc = 0;  // last result
  int calls = 0;
};

// Compresses `data` on a new handle: start with `start_room` bytes, then
// input in pieces of `in_chunk` and output room of `out_room` per call.
inline Result Compress(int option, const Bytes &data, size_t in_chunk, size_t out_room,
                       int start_room = CS_HEAD_SIZE, int first_cut = -1) {
  Result r;
  int h = CsSearchNewHandle();
  if (h < 0) {
    r.rc = h;
    return r;
  }
  Bytes buf(std::max<size_t>(out_room, static_cast<size_t>(start_room)) + 1);
  int rd = 0, wr = 0;
  r.rc = CsRCompress(h, static_cast<int>(data.size()), kNoInput, 0, buf.data(), start_room,
                     option | 1, &rd, &wr);
  r.out.insert(r.out.end(), buf.begin(), buf.begin() + wr);
  size_t pos = 0;
  size_t guard = 4 * (data.size() + 10) + 100000;
  while (r.rc >= 0 && r.rc != CS_END_OF_STREAM && guard--) {
    size_t n = std::min(in_chunk, data.size() - pos);
    if (first_cut >= 0 && pos == 0 && r.calls == 0) n = std::min<size_t>(first_cut, data.size());
    r.rc = CsRCompress(h, static_cast<int>(data.size()), data.data() + pos, static_cast<int>(n),
                       buf.data(), static_cast<int>(out_room), 0, &rd, &wr);
    r.calls++;
    if (r.rc < 0) break;
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + wr);
    pos += static_cast<size_t>(rd);
  }
  // A failed close is the result when nothing before it failed.
  if (const int closed = CsRCloseHandle(h); closed != CS_OK && r.rc >= 0) r.rc = closed;
  return r;
}

// Decompresses a whole stream on a new handle with input pieces of
// `in_chunk` (the first piece after the header cut at `first_cut` when
// given) and output room of `out_room`.
inline Result Decompress(const Bytes &stream, size_t in_chunk, size_t out_room,
                         int first_cut = -1) {
  Result r;
  int h = CsSearchNewHandle();
  if (h < 0) {
    r.rc = h;
    return r;
  }
  Bytes buf(out_room + 1);
  int rd = 0, wr = 0;
  r.rc = CsRDecompress(h, stream.data(), CS_HEAD_SIZE, buf.data(), 0, 1, &rd, &wr);
  size_t pos = static_cast<size_t>(rd);
  size_t guard = 4 * (stream.size() + 10) + 400000;
  int idle = 0;
  while (r.rc >= 0 && r.rc != CS_END_OF_STREAM && guard--) {
    size_t n = std::min(in_chunk, stream.size() - pos);
    if (first_cut >= 0 && r.calls == 0) n = std::min<size_t>(first_cut, stream.size() - pos);
    r.rc = CsRDecompress(h, stream.data() + pos, static_cast<int>(n), buf.data(),
                         static_cast<int>(out_room), 0, &rd, &wr);
    r.calls++;
    if (r.rc < 0) break;
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + wr);
    pos += static_cast<size_t>(rd);
    idle = (rd == 0 && wr == 0 && pos == stream.size()) ? idle + 1 : 0;
    if (idle > 3) break;
  }
  // A failed close is the result when nothing before it failed.
  if (const int closed = CsRCloseHandle(h); closed != CS_OK && r.rc >= 0) r.rc = closed;
  return r;
}

// A fresh temporary directory, removed with its files at scope end.
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/cstestXXXXXX";
    path = mkdtemp(t) ? t : "/tmp";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (path != "/tmp") (void)!system(cmd.c_str());
  }
  std::string File(const std::string &n) const { return path + "/" + n; }
};

// Runs a shell command; its exit status.
inline int Sh(const std::string &cmd) {
  int rc = system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool HaveTool(const char *name) {
  return Sh(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

}  // namespace cstest
