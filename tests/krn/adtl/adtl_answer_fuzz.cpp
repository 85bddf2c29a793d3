// A reply block from the message server through the admin reader, then
// every record through the storage answer readers and the admin-query
// answer readers, as the logon groups and the queries read them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "krn/adtl/adtl.h"
#include "krn/ms/msad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 40000) return 0;
  std::vector<char> block(data, data + size);
  char state = 1;
  int guard = 0;
  do {
    AD_REC *rec = nullptr;
    if (AdReadRec(reinterpret_cast<const AD_BLK_HEAD *>(block.data()),
                  static_cast<int>(block.size()), &state, &rec) != AD_O_K ||
        rec == nullptr)
      break;
    const auto *a = reinterpret_cast<const ADTL_STRG_RQ *>(rec->data);
    ZOR_UC *name, *value;
    int nl, nt, vl, vt, values[10];
    AdtlStrgGetType(a);
    AdtlStrgRspGetIntg(a, &name, &nl, &nt, values);
    AdtlStrgRspGetText(a, &name, &nl, &nt, &value, &vl, &vt);
    AdXStrgLoadBalance(a);
    ZOR_UC small[8], big[128];
    MsAdProfileAnswer(rec, small, 8);
    MsAdProfileAnswer(rec, big, 128);
    ZOR_UC ta[14], tb[6];
    int64_t na;
    int nb;
    MsAdTimeAnswer(rec, ta, &na, tb, &nb);
  } while (state == 2 && ++guard < 400);
  return 0;
}
