// Access lists of listen handles (internal to krn/ni): up to 256 ordered
// permit and deny rules on peer addresses; the first rule an address
// matches decides, an address that matches none is denied when the list
// denies by default. A list belongs to its listen handle (lis.mAcl); every
// handle's list is read and changed under one process-wide lock.
#pragma once

#include <cstdint>

#include "krn/ni/niint.h"

typedef uint32_t NI_ACL_STAT;
inline constexpr NI_ACL_STAT NI_ACL_PERMIT = 1;
inline constexpr NI_ACL_STAT NI_ACL_DENY = 2;
inline constexpr unsigned NI_ACL_MAX_RULES = 256;
extern const ZOR_UC *const NI_ACL_PERMIT_STR;  // "permit"
extern const ZOR_UC *const NI_ACL_DENY_STR;    // "deny"

struct NI_ACL_RULE {
  NI_ACL_STAT stat;  // 0: slot unused (the end of the rules)
  NI_NODEADDR addr;  // as NiStrToAddrMask gives it
  NI_NODEADDR mask;
  uint32_t traceLevel;  // 1..3: from this trace level a match is traced
  uint32_t hitCount;    // matches since built or flushed
  uint32_t line;        // line of the rule in its text, from 1
};

struct NIACLIMPL {
  uint32_t mRuleCount = 0;
  uint32_t mNoMatchCount = 0;
  unsigned char mDefaultDeny = 0;
  int32_t mStatus = 0;  // result of the load that built the list; 0 complete
  // 1: the empty list a load puts in force while it reads its rules. It is
  // nobody's last good list, and only a load's mark tells it apart: its
  // address may be another list's once it is freed.
  unsigned char mLoading = 0;
  NI_ACL_RULE mRules[NI_ACL_MAX_RULES] = {};

  // 0, or NIEINTERN when 256 rules are in use.
  int appendRule(NI_ACL_STAT stat, const NI_NODEADDR *pAddr, const NI_NODEADDR *pMask,
                 unsigned traceLevel, unsigned line);
  // 0 permitted, NIEACL_DENIED denied; counts the match.
  int checkAddress(const NI_NODEADDR *pAddr);
  int flush();
  // Rules to the trace (level 2) and, when given, into buffer (len
  // characters; "< truncated >" where the room ends). 0.
  int dump(DPTRC_HDL_VAR *ppTrc, ZOR_UC *buffer, unsigned len);
};

// The next line of text at *ppPos (before pEnd), cut in place: LF or CR LF
// ends it; a lone CR stays. Null when nothing is left.
ZOR_UC *NiIAclGetNextLine(ZOR_UC **ppPos, ZOR_UC *pEnd);
// One line of rule text into pAcl: 0 (rule appended, comment or empty
// line), NIEINVAL (syntax), NIEINTERN (list full).
int NiIAclParseLine(NIACLIMPL *pAcl, const ZOR_UC *pLine, unsigned lineNo);
// Every line of a writable text; the first failing line stops it. An empty
// result is NIEINVAL. hdl only names the handle in the trace.
int NiIAclParseText(NIACLIMPL *pAcl, ZOR_UC *text, int hdl);

// The list of a listen handle. Create builds a new list aside from the text
// or else the file and puts it in force when it loaded completely, or when
// the handle had no list that did; otherwise the list in force stays and
// the result is NIEACL_LAST_GOOD. Check: 0, NIEACL_DENIED, NIEINVAL.
int NiIAclCreate(NITAB *pHdl, const ZOR_UC *pAclString, const ZOR_UC *pAclFile,
                 unsigned char defaultDeny);
int NiIAclCheckAddr(NITAB *pHdl, const NI_NODEADDR *pNodeAddr);
// The access-list step of an accept: 0 when the listen handle has no list
// or its list permits the peer, else NIEACL_DENIED (any failure denies).
int NiIAclAdmit(NITAB *pListen, const NI_NODEADDR *pPeer);
int NiIAclGetStatus(NITAB *pHdl);
int NiIAclFlush(NITAB *pHdl);
int NiIAclDump(NITAB *pHdl, DPTRC_HDL_VAR *ppTF, ZOR_UC *pBuffer, unsigned len);

// Platform: a whole file as a NUL-terminated text on the heap (the caller
// frees *ppText). 0, NI_FILE_OPEN_FAILED, NI_FILE_NO_MEMORY (*pSize the
// size), NI_FILE_SHORT (*pSize, *pRead, *pSysErr tell how far it came).
inline constexpr int NI_FILE_OPEN_FAILED = 1;
inline constexpr int NI_FILE_NO_MEMORY = 2;
inline constexpr int NI_FILE_SHORT = 3;
int NiPReadWholeFile(const ZOR_UC *path, ZOR_UC **ppText, long *pSize, long *pRead, int *pSysErr);
