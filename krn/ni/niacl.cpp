// Access lists of listen handles: ordered permit and deny rules on peer
// addresses, read from a text or a file, the last list that loaded
// completely kept in force when a later one fails, and a check for every
// accepted peer.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#include "krn/dptrc/err.h"
#include "krn/ni/niacl.h"
#include "zoruc.h"

const ZOR_UC *const NI_ACL_PERMIT_STR = cU("permit");
const ZOR_UC *const NI_ACL_DENY_STR = cU("deny");

namespace {
constexpr const ZOR_UC *kModule = cU("nixxacl");
constexpr unsigned kLineRoom = 1024;
constexpr unsigned kLineUsed = 1022;

// "NI ACL section": every handle's list pointer and the list behind it. A
// plain static mutex: it exists before start-up and after the exit, so a
// check can never meet a deleted lock.
std::mutex acl_section;

int ParamInvalid(const ZOR_UC *fn, const ZOR_UC *cond, int line) {
  return NiIParamInvalid(fn, cond, kModule, line);
}
#define ACL_CHECK(fn, cond)                                   \
  do {                                                        \
    if (cond) return ParamInvalid((fn), cU(#cond), __LINE__); \
  } while (0)

bool IsBlank(ZOR_UC c) { return c == ' ' || c == '\t'; }

bool SameWord(const ZOR_UC *token, const ZOR_UC *word) {
  for (; *token != 0 && *word != 0; ++token, ++word)
    if (tolowerUc(*token) != *word) return false;
  return *token == 0 && *word == 0;
}

const ZOR_UC *Shown(const ZOR_UC *line) {
  while (*line == ' ' || *line == '\r') ++line;
  return line;
}

const ZOR_UC *PermName(NI_ACL_STAT s) { return s == NI_ACL_PERMIT ? cU("permit") : cU("deny"); }
}  // namespace

/* ---------------------------------------------------------------- the list */

int NIACLIMPL::appendRule(NI_ACL_STAT stat, const NI_NODEADDR *pAddr, const NI_NODEADDR *pMask,
                          unsigned traceLevel, unsigned line) {
  if (mRuleCount >= NI_ACL_MAX_RULES) {
    NI_TRC_ERR(nullptr, cU("%s: ACL overflow, rule = %d, max size = %d\n"), cU("NiAcl::appendRule"),
               static_cast<int>(mRuleCount), static_cast<int>(NI_ACL_MAX_RULES));
    return NIEINTERN;
  }
  NI_ACL_RULE &r = mRules[mRuleCount++];
  r.stat = stat;
  r.addr = *pAddr;
  r.mask = *pMask;
  r.traceLevel = traceLevel;
  r.hitCount = 0;
  r.line = line;
  return 0;
}

int NIACLIMPL::checkAddress(const NI_NODEADDR *pAddr) {
  static const ZOR_UC *fn = cU("NiAcl::checkAddress");
  for (unsigned i = 0; i < mRuleCount && mRules[i].stat != 0; ++i) {
    NI_ACL_RULE &r = mRules[i];
    if (!NiAddrMatch(pAddr, &r.addr, &r.mask)) continue;
    ++r.hitCount;
    const int rc = r.stat == NI_ACL_PERMIT ? 0 : NIEACL_DENIED;
    if (ct_level >= static_cast<int>(r.traceLevel)) {
      ZOR_UC peer[NI_NODEADDR_STR_LEN], rule[NI_ADDRMASK_STR_LEN];
      NiAddrToStr(pAddr, peer, std::size(peer), 1);
      NiAddrMaskToStr(&r.addr, &r.mask, rule, std::size(rule));
      NI_TRC(nullptr, 1, cU("%s: %s -> %s %s (count=%d,rule=%d,line=%d)\n"), fn, peer,
             PermName(r.stat), rule, static_cast<int>(r.hitCount), static_cast<int>(i + 1),
             static_cast<int>(r.line));
    }
    return rc;
  }
  ++mNoMatchCount;
  const int rc = mDefaultDeny ? NIEACL_DENIED : 0;
  if (ct_level >= 1) {
    ZOR_UC peer[NI_NODEADDR_STR_LEN];
    NiAddrToStr(pAddr, peer, std::size(peer), 1);
    NI_TRC_WARN(
        nullptr, cU("%s: %s -> %s (%s, count=%d)\n"), fn, peer, rc ? cU("deny") : cU("permit"),
        mRuleCount == 0 ? cU("empty ACL") : cU("no rule matched"), static_cast<int>(mNoMatchCount));
  }
  return rc;
}

int NIACLIMPL::flush() {
  for (NI_ACL_RULE &r : mRules) r.hitCount = 0;
  mNoMatchCount = 0;
  return 0;
}

int NIACLIMPL::dump(DPTRC_HDL_VAR *ppTrc, ZOR_UC *buffer, unsigned len) {
  NI_TRC(ppTrc, 2, cU("%s\n"), cU("NiAcl::dump"));
  const bool toBuffer = buffer != nullptr && len > 0;
  if (toBuffer) buffer[0] = 0;
  bool filling = toBuffer;
  unsigned used = 0;
  for (unsigned i = 0; i < mRuleCount; ++i) {
    const NI_ACL_RULE &r = mRules[i];
    ZOR_UC rule[NI_ADDRMASK_STR_LEN];
    NiAddrMaskToStr(&r.addr, &r.mask, rule, std::size(rule));
    ZOR_UC line[255];
    snprintf_sUc(line, std::size(line), cU("%d: %s %s (count=%d,line %d)\n"),
                 static_cast<int>(i + 1), PermName(r.stat), rule, static_cast<int>(r.hitCount),
                 static_cast<int>(r.line));
    NI_TRC(ppTrc, 2, cU("%s"), line);
    if (!filling) continue;
    const unsigned n = static_cast<unsigned>(strlenUc(line));
    if (n < len - used) {
      memcpy(buffer + used, line, (n + 1) * sizeof(ZOR_UC));
      used += n;
    } else {
      strncpy_sUc(buffer + used, len - used, cU("< truncated >\n"), len - used - 1);
      NI_TRC(ppTrc, 2, cU("%s: dump to buffer truncated at line %d\n"), cU("NiAcl::dump"),
             static_cast<int>(r.line));
      filling = false;
    }
  }
  return 0;
}

/* ------------------------------------------------------ reading rule texts */

ZOR_UC *NiIAclGetNextLine(ZOR_UC **ppPos, ZOR_UC *pEnd) {
  ZOR_UC *line = *ppPos;
  if (line == nullptr || line >= pEnd) return nullptr;
  ZOR_UC *nl = line;
  while (nl < pEnd && *nl != '\n') ++nl;
  if (nl < pEnd) {
    *nl = 0;
    if (nl > line && nl[-1] == '\r') nl[-1] = 0;
    *ppPos = nl + 1;
  } else {
    *ppPos = pEnd;
  }
  return line;
}

int NiIAclParseLine(NIACLIMPL *pAcl, const ZOR_UC *pLine, unsigned lineNo) {
  static const ZOR_UC *fn = cU("NiIAclAppendRule");
  if (pLine == nullptr) return ParamInvalid(fn, cU("pLine == NULL"), __LINE__);
  ZOR_UC line[kLineRoom];
  strncpy_sUc(line, std::size(line), pLine, kLineUsed);
  // Only the head of a long line is read; a rule that reaches past it
  // would be read cut (a mask of /16 as /1, an address one digit short),
  // so such a line is refused rather than taken as a wider rule. A long
  // line is taken when what lies past the head is blanks or a comment.
  if (line[0] != '#' && strchrUc(line, '#') == nullptr && strlenUc(pLine) > kLineUsed) {
    for (const ZOR_UC *c = pLine + kLineUsed; *c != 0 && *c != '#'; ++c) {
      if (!IsBlank(*c) && *c != '\r') {
        NI_TRC_ERR(nullptr, cU("%s: line %d longer than %d characters.\n"), fn,
                   static_cast<int>(lineNo), static_cast<int>(kLineUsed));
        return NIEINVAL;
      }
    }
  }
  NI_TRC(nullptr, 2, cU("%s: parse ACL line '%s'\n"), fn, line);
  if (line[0] == '#') {
    NI_TRC(nullptr, 2, cU("%s: skip comment line '%s'\n"), fn, line);
    return 0;
  }
  bool empty = true;
  for (const ZOR_UC *c = line; *c != 0; ++c)
    if (*c != ' ' && *c != '\r') empty = false;
  if (const ZOR_UC *hash = strchrUc(line, '#')) {
    NI_TRC(nullptr, 2, cU("%s: remove comment '%s'\n"), fn, hash);
    line[hash - line] = 0;
  }
  if (empty) {
    NI_TRC(nullptr, 2, cU("%s: skip empty line '%s'\n"), fn, line);
    return 0;
  }
  // Up to three tokens between blanks and tabs; more are ignored.
  ZOR_UC *tokens[3] = {nullptr, nullptr, nullptr};
  int count = 0;
  for (ZOR_UC *c = line; *c != 0 && count < 3;) {
    while (IsBlank(*c)) ++c;
    if (*c == 0) break;
    tokens[count++] = c;
    while (*c != 0 && !IsBlank(*c)) ++c;
    if (*c != 0) *c++ = 0;
  }
  if (tokens[0] == nullptr) {
    NI_TRC_ERR(nullptr, cU("%s: missing token '%s|%s' in '%s' line %d.\n"), fn, cU("permit"),
               cU("deny"), Shown(pLine), static_cast<int>(lineNo));
    return NIEINVAL;
  }
  if (tokens[1] == nullptr) {
    NI_TRC_ERR(nullptr, cU("%s: missing token 'addr/mask' in '%s' line %d.\n"), fn, Shown(pLine),
               static_cast<int>(lineNo));
    return NIEINVAL;
  }
  NI_NODEADDR addr, mask;
  if (NiStrToAddrMask(tokens[1], &addr, &mask, nullptr) != 0) {
    ErrClear();
    NI_TRC_ERR(nullptr, cU("%s: invalid address/mask  '%s' in line %d.\n"), fn, tokens[1],
               static_cast<int>(lineNo));
    return NIEINVAL;
  }
  NI_ACL_STAT stat;
  if (SameWord(tokens[0], NI_ACL_PERMIT_STR))
    stat = NI_ACL_PERMIT;
  else if (SameWord(tokens[0], NI_ACL_DENY_STR))
    stat = NI_ACL_DENY;
  else {
    NI_TRC_ERR(nullptr, cU("%s: unexpected permission '%s' in line %d.\n"), fn, tokens[0],
               static_cast<int>(lineNo));
    return NIEINVAL;
  }
  NI_TRC(nullptr, 2, cU("%s: read permission '%s', address '%s'\n"), fn, tokens[0], tokens[1]);
  unsigned level = 2;
  if (tokens[2] != nullptr) {
    const ZOR_UC *t = tokens[2];
    const bool oneDigit = t[0] >= '1' && t[0] <= '3' && t[1] == 0;
    if (!oneDigit) {
      NI_TRC_ERR(nullptr, cU("%s: invald tracelevel '%s' (min=1, max=3) in '%s' line %d.\n"), fn, t,
                 Shown(pLine), static_cast<int>(lineNo));
      return NIEINVAL;
    }
    level = static_cast<unsigned>(t[0] - '0');
  }
  NI_TRC(nullptr, 2, cU("%s: read tracelevel '%d'\n"), fn, static_cast<int>(level));
  return pAcl->appendRule(stat, &addr, &mask, level, lineNo);
}

int NiIAclParseText(NIACLIMPL *pAcl, ZOR_UC *text, int hdl) {
  static const ZOR_UC *fn = cU("NiIAclParseString");
  ZOR_UC *pos = text;
  ZOR_UC *end = text + strlenUc(text);
  unsigned lineNo = 0;
  for (ZOR_UC *line; (line = NiIAclGetNextLine(&pos, end)) != nullptr;) {
    const int rc = NiIAclParseLine(pAcl, line, ++lineNo);
    if (rc != 0) {
      NI_TRC_WARN(nullptr, cU("%s: incomplete ACL (rules=%d) applied to hdl %d\n"), fn,
                  static_cast<int>(pAcl->mRuleCount), hdl);
      return rc;
    }
  }
  if (pAcl->mRuleCount == 0) {
    NI_TRC_WARN(nullptr, cU("%s: empty ACL applied to hdl %d\n"), fn, hdl);
    return NIEINVAL;
  }
  return 0;
}

int NiIAclReadFileInto(NIACLIMPL *pAcl, const ZOR_UC *pFileName, int hdl) {
  static const ZOR_UC *fn = cU("NiIAclReadFile");
  if (pFileName == nullptr) return ParamInvalid(fn, cU("pFileName == NULL"), __LINE__);
  ZOR_UC *text = nullptr;
  long size = 0, got = 0;
  int sysErr = 0;
  switch (NiPReadWholeFile(pFileName, &text, &size, &got, &sysErr)) {
    case 0: break;
    case NI_FILE_NO_MEMORY:
      NI_TRC(nullptr, 1, cU("%s: out of memory, malloc(%ld) failed\n"), fn, size + 1);
      return NIEINTERN;
    case NI_FILE_SHORT:
      NI_TRC(nullptr, 1, cU("%s: error reading file '%s' errno=%d (%ld %ld)\n"), fn, pFileName,
             sysErr, size, got);
      return NIEINVAL;
    default:
      NI_TRC(nullptr, 1, cU("%s: could not open ACL file '%s'.\n"), fn, pFileName);
      return NIEINTERN;
  }
  const int prc = NiIAclParseText(pAcl, text, hdl);
  free(text);
  return prc;
}

/* ------------------------------------------------- the lists of handles */

int NiIAclInit(void) { return 0; }
int NiIAclExit(void) { return 0; }

int NiIAclCreate(NITAB *pHdl, const ZOR_UC *pAclString, const ZOR_UC *pAclFile,
                 unsigned char defaultDeny) {
  static const ZOR_UC *fn = cU("NiIAclCreate");
  ACL_CHECK(fn, pHdl == NULL);
  // The file is read with no lock held; the caller holds the handle, so a
  // close meanwhile leaves the entry and its lists to this load, and the
  // release after it frees them.
  bool haveGood = false;
  // Without a good list in force, checks during the load meet an empty list
  // of the new kind: a list that denies unmatched peers refuses them until
  // its rules are read, rather than admitting everybody meanwhile.
  {
    std::lock_guard<std::mutex> lock(acl_section);
    ACL_CHECK(fn, pHdl->mType != NI_LISTEN);
    NIACLIMPL *old = pHdl->lis.mAcl;
    if (old != nullptr) {
      NI_TRC(nullptr, 2, cU("%s: found active ACL\n"), fn);
      haveGood = old->mStatus == 0 && !old->mLoading;
      if (haveGood)
        NI_TRC(nullptr, 2, cU("%s: status=ok -> keep active ACL for fallback\n"), fn);
      else
        NI_TRC(nullptr, 2, cU("%s: status!=ok -> we do not have a 'last known good'\n"), fn);
    }
    if (!haveGood) {
      NIACLIMPL *empty = new (std::nothrow) NIACLIMPL;
      if (empty != nullptr) {
        empty->mDefaultDeny = defaultDeny;
        empty->mLoading = 1;
        pHdl->lis.mAcl = empty;
        delete old;
      }
    }
  }
  // The new list is built aside: checks meanwhile meet the list in force,
  // never a half-read one.
  std::unique_ptr<NIACLIMPL> fresh(new (std::nothrow) NIACLIMPL);
  if (!fresh) {
    NI_TRC(nullptr, 1, cU("%s: out of memory: malloc(%ld) failed\n"), fn,
           static_cast<long>(sizeof(NIACLIMPL)));
    return haveGood ? NIEACL_LAST_GOOD : NIEINTERN;
  }
  fresh->mDefaultDeny = defaultDeny;
  int rc = 0;
  if (pAclString != nullptr) {
    const size_t n = strlenUc(pAclString) + 1;
    ZOR_UC *copy = static_cast<ZOR_UC *>(malloc(n * sizeof(ZOR_UC)));
    if (copy == nullptr) {
      // A load that cannot even copy its text is a failed load like any
      // other: a good list in force stays there (NIEACL_LAST_GOOD below)
      // instead of being dropped for an empty one, and without one the empty
      // list is in force marked as failed, never as a good one to fall back
      // on.
      NI_TRC(nullptr, 1, cU("%s: out of memory: malloc(%ld) failed\n"), fn, static_cast<long>(n));
      rc = NIEINTERN;
    } else {
      memcpy(copy, pAclString, n * sizeof(ZOR_UC));
      rc = NiIAclParseText(fresh.get(), copy, pHdl->mHdl);
      free(copy);
    }
  } else if (pAclFile != nullptr) {
    rc = NiIAclReadFileInto(fresh.get(), pAclFile, pHdl->mHdl);
  }
  fresh->mStatus = rc;
  std::lock_guard<std::mutex> lock(acl_section);
  if (pHdl->mType != NI_LISTEN) return ParamInvalid(fn, cU("pHdl->mType != NI_LISTEN"), __LINE__);
  NIACLIMPL *old = pHdl->lis.mAcl;
  // A list that failed to load never replaces one that loaded completely,
  // whichever call loaded it while this one read its rules.
  if (rc != 0 && old != nullptr && !old->mLoading && old->mStatus == 0) {
    NI_TRC_WARN(nullptr, cU("%s: can not load new ACL, keeping 'last known good'\n"), fn);
    return NIEACL_LAST_GOOD;
  }
  pHdl->lis.mAcl = fresh.release();
  delete old;
  return rc;
}

int NiIAclCheckAddr(NITAB *pHdl, const NI_NODEADDR *pNodeAddr) {
  static const ZOR_UC *fn = cU("NiIAclCheckAddr");
  ACL_CHECK(fn, pHdl == NULL);
  ACL_CHECK(fn, pNodeAddr == NULL);
  std::lock_guard<std::mutex> lock(acl_section);
  ACL_CHECK(fn, pHdl->mType != NI_LISTEN);
  ACL_CHECK(fn, pHdl->lis.mAcl == NULL);
  return pHdl->lis.mAcl->checkAddress(pNodeAddr);
}

int NiIAclAdmit(NITAB *pListen, const NI_NODEADDR *pPeer) {
  std::lock_guard<std::mutex> lock(acl_section);
  if (pListen->mType != NI_LISTEN || pListen->lis.mAcl == nullptr) return 0;
  // Fails closed: whatever keeps the list from permitting denies.
  return pListen->lis.mAcl->checkAddress(pPeer) == 0 ? 0 : NIEACL_DENIED;
}

int NiIAclGetStatus(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiIAclGetStatus");
  ACL_CHECK(fn, pHdl == NULL);
  std::lock_guard<std::mutex> lock(acl_section);
  ACL_CHECK(fn, pHdl->mType != NI_LISTEN);
  ACL_CHECK(fn, pHdl->lis.mAcl == NULL);
  return pHdl->lis.mAcl->mStatus;
}

int NiIAclFlush(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiIAclFlush");
  ACL_CHECK(fn, pHdl == NULL);
  std::lock_guard<std::mutex> lock(acl_section);
  ACL_CHECK(fn, pHdl->mType != NI_LISTEN);
  ACL_CHECK(fn, pHdl->lis.mAcl == NULL);
  return pHdl->lis.mAcl->flush();
}

int NiIAclDump(NITAB *pHdl, DPTRC_HDL_VAR *ppTF, ZOR_UC *pBuffer, unsigned len) {
  static const ZOR_UC *fn = cU("NiIAclDump");
  ACL_CHECK(fn, pHdl == NULL);
  // A missing handle pointer counts as a null trace handle.
  if ((ppTF == NULL || *ppTF == NULL) && (pBuffer == NULL || len == 0))
    return ParamInvalid(fn, cU("(*ppTF == NULL && (pBuffer == NULL || len == 0))"), __LINE__);
  std::lock_guard<std::mutex> lock(acl_section);
  ACL_CHECK(fn, pHdl->mType != NI_LISTEN);
  ACL_CHECK(fn, pHdl->lis.mAcl == NULL);
  return pHdl->lis.mAcl->dump(ppTF != nullptr && *ppTF != nullptr ? ppTF : nullptr, pBuffer, len);
}

int NiIAclDelete(NITAB *pHdl) {
  static const ZOR_UC *fn = cU("NiIAclDelete");
  ACL_CHECK(fn, pHdl == NULL);
  std::lock_guard<std::mutex> lock(acl_section);
  ACL_CHECK(fn, pHdl->mType != NI_LISTEN);
  ACL_CHECK(fn, pHdl->lis.mAcl == NULL);
  delete pHdl->lis.mAcl;
  pHdl->lis.mAcl = nullptr;
  return 0;
}

/* ------------------------------------------------------------- public */

int NiAclCreate(NI_HDL hdl, const ZOR_UC *pAclString, const ZOR_UC *pAclFile) {
  static const ZOR_UC *fn = cU("NiAclCreate");
  ACL_CHECK(fn, pAclString != NULL && pAclFile != NULL);
  ACL_CHECK(fn, pAclString == NULL && pAclFile == NULL);
  NiIHdlRef p = NiIGetHdl(hdl, fn);
  return p == nullptr ? NIEINVAL : p.Result(NiIAclCreate(p, pAclString, pAclFile, 1));
}

int NiAclCheckAddr(NI_HDL hdl, const NI_NODEADDR *pNodeAddr) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiAclCheckAddr"));
  return p == nullptr ? NIEINVAL : NiIAclCheckAddr(p, pNodeAddr);
}

int NiAclGetStatus(NI_HDL hdl) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiAclGetStatus"));
  return p == nullptr ? NIEINVAL : NiIAclGetStatus(p);
}

int NiAclFlush(NI_HDL hdl) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiAclFlush"));
  return p == nullptr ? NIEINVAL : NiIAclFlush(p);
}

int NiAclDump(NI_HDL hdl, DPTRC_HDL_VAR *ppTF, ZOR_UC *pBuffer, unsigned len) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiAclDump"));
  return p == nullptr ? NIEINVAL : NiIAclDump(p, ppTF, pBuffer, len);
}

int NiAclDelete(NI_HDL hdl) {
  NiIHdlRef p = NiIGetHdl(hdl, cU("NiAclDelete"));
  return p == nullptr ? NIEINVAL : NiIAclDelete(p);
}
