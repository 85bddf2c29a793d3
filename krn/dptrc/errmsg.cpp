// Message file: language-dependent texts looked up by message key and
// filled with the arguments the writers kept.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "zoruc.h"

namespace {

constexpr int kLine = 256;  // lines are read up to 255 characters
constexpr ZOR_UC kSep[] = cU(";;;;");
constexpr size_t kSepLen = 4;

std::atomic<ERR_GET_TXT_FUNC> g_getTxt{ErrGetTxt};

// Copies the argument that starts at p up to the next ";;;;" or the end.
// Returns the position after its separator (or the end).
const ZOR_UC *CopyArg(const ZOR_UC *p, ZOR_UC *out, size_t size, size_t *o) {
  const ZOR_UC *end = strstrUc(p, kSep);
  size_t n = end ? static_cast<size_t>(end - p) : strlenUc(p);
  for (size_t i = 0; i < n && *o + 1 < size; ++i) out[(*o)++] = p[i];
  return end ? end + kSepLen : p + n;
}

// Start of argument d (1 the first), or null when there are fewer.
const ZOR_UC *NthArg(const ZOR_UC *args, int d) {
  if (args[0] == '\0') return nullptr;
  const ZOR_UC *p = args;
  for (int i = 1; i < d; ++i) {
    const ZOR_UC *sep = strstrUc(p, kSep);
    if (sep == nullptr) return nullptr;
    p = sep + kSepLen;
  }
  return p;
}

}  // namespace

ERR_GET_TXT_FUNC ErrIGetTxtHook() { return g_getTxt.load(); }

int ErrSetGetTxt(ERR_GET_TXT_FUNC lookup) {
  g_getTxt.store(lookup ? lookup : ErrGetTxt);
  return ERR_OK;
}

int ErrSetMsgFile(const ZOR_UC *path) {
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return ERR_ENOMEM;
  if (rec->msgFileName != nullptr || path == nullptr) return ERR_OK;
  rec->msgFileName = strdupUc(path);
  return rec->msgFileName ? ERR_OK : ERR_ENOMEM;
}

int ErrGetTxt(const ZOR_UC *key, ZOR_UC language, ZOR_UC *buffer, int size) {
  if (key == nullptr || buffer == nullptr || size <= 0) return 0;
  ERR_INFO *rec = ErrIRecord(false);
  if (rec == nullptr) return 0;
  if (rec->msgFile == nullptr) {
    if (rec->msgFileName == nullptr) {
      const ZOR_UC *env = getenvUc(cU("ERR_MSG_FILE"));
      rec->msgFileName = strdupUc(env ? env : cU("errmsg"));
      if (rec->msgFileName == nullptr) return 0;
    }
    rec->msgFile = fopenUc(rec->msgFileName, cU("r"));
    if (rec->msgFile == nullptr) {
      int e = errno;
      DPTRC(2, tf, cU("ErrGetTxt: can't open file %s (%d %s)\n"), rec->msgFileName, e,
            ErrPrErrno(e));
      return 0;
    }
  } else {
    rewind(rec->msgFile);
  }
  size_t klen = strlenUc(key);
  ZOR_UC line[kLine];
  bool continuation = false;  // rest of a line longer than 255 characters
  for (;;) {
    // A NUL read from the file ends the text before the line feed: the
    // line feed is looked for in all the room, which holds no other.
    std::fill(std::begin(line), std::end(line), static_cast<ZOR_UC>(1));
    if (fgetsUc(line, static_cast<int>(std::size(line)), rec->msgFile) == nullptr) break;
    size_t n = strlenUc(line);
    bool whole =
        std::find(std::begin(line), std::end(line), static_cast<ZOR_UC>('\n')) != std::end(line);
    bool start = !continuation;
    continuation = !whole && !feof(rec->msgFile);
    if (!start) continue;
    if (line[0] != language || strncmpUc(line + 1, key, klen) != 0) continue;
    const ZOR_UC *text = line + 1 + klen;
    if (text > line + n) continue;
    size_t tl = strlenUc(text);
    if (tl > 0 && text[tl - 1] == '\n') --tl;
    if (tl > static_cast<size_t>(size - 1)) tl = static_cast<size_t>(size - 1);
    memcpyUc(buffer, text, tl);
    buffer[tl] = '\0';
    return 1;
  }
  return 0;
}

int ErrMergeTxt(ZOR_UC *output, int size, const ZOR_UC *template_text, const ZOR_UC *arguments) {
  if (output == nullptr || size <= 0) return ERR_OK;
  const ZOR_UC *args = arguments ? arguments : cU("");
  const ZOR_UC *next = args;        // cursor of the arguments taken in turn
  bool nextLeft = args[0] != '\0';  // an empty field holds no argument
  size_t o = 0, cap = static_cast<size_t>(size);
  for (const ZOR_UC *p = template_text ? template_text : cU(""); *p != '\0'; ++p) {
    if (*p != '&') {
      if (o + 1 < cap) output[o++] = *p;
      continue;
    }
    ZOR_UC c = p[1];
    if (c >= '0' && c <= '9') {
      int d = c == '0' ? 1 : c - '0';
      const ZOR_UC *a = NthArg(args, d);
      if (a == nullptr)
        DPTRC(2, tf, cU("ErrMergeTxt: no vargs for &%c\n"), c);
      else
        CopyArg(a, output, cap, &o);
      ++p;  // the digit is consumed too
    } else if (!nextLeft) {
      DPTRC(2, tf, cU("ErrMergeTxt: no vargs\n"));
    } else {
      bool more = strstrUc(next, kSep) != nullptr;
      next = CopyArg(next, output, cap, &o);
      nextLeft = more;
    }
  }
  output[o] = '\0';
  return ERR_OK;
}
