// Stand-in for the access lists of listen handles: nothing creates one
// yet, so there is never a list to delete. The access-list layer replaces
// this file.
#include "krn/ni/niint.h"

int NiIAclInit(void) { return 0; }
int NiIAclExit(void) { return 0; }

int NiIAclDelete(NITAB* pHdl) {
  static const char* fn = "NiIAclDelete";
  NI_CHECK_PARAM(fn, pHdl == NULL);
  NI_CHECK_PARAM(fn, pHdl->mType != NI_LISTEN);
  NI_CHECK_PARAM(fn, pHdl->lis.mAcl == NULL);
  pHdl->lis.mAcl = nullptr;
  return 0;
}
