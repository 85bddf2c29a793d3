// The per-thread record of the error information: creation under the
// thread key, the key's destructor and process exit.
#include <cstdlib>
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"

namespace {

// The thread's record. The holder frees it when the thread ends, like the
// destructor of a thread key would.
struct Holder {
  ERR_INFO *rec = nullptr;
  ~Holder() {
    if (rec != nullptr) ErrFree(rec);
  }
};
thread_local Holder t_holder;

void FreeRecord(ERR_INFO *rec) {
  rec->counter = 0;
  if (rec->msgFile != nullptr) fclose(rec->msgFile);
  rec->msgFile = nullptr;
  free(rec->msgFileName);
  rec->infoLen = 0;
  free(rec->info);
  free(rec->text);
  free(rec->location);
  free(rec->mergedText);
  free(rec->mergedDetail);
  free(rec);
}

}  // namespace

ERR_INFO *ErrIRecord(bool areas) {
  ERR_INFO *rec = t_holder.rec;
  if (rec == nullptr) {
    rec = static_cast<ERR_INFO *>(calloc(1, sizeof(ERR_INFO)));
    if (rec == nullptr) return nullptr;
    rec->msgKeyLen = ERR_MSG_KEY_LEN;
    t_holder.rec = rec;
  }
  if (areas && rec->info == nullptr) {
    rec->info = static_cast<ZOR_UC *>(calloc(ERR_INFO_SIZE, sizeof(ZOR_UC)));
    if (rec->info == nullptr) return nullptr;
    rec->text = static_cast<ZOR_UC *>(calloc(ERR_TEXT_SIZE, sizeof(ZOR_UC)));
    if (rec->text == nullptr) {
      free(rec->info);
      rec->info = nullptr;
      return nullptr;
    }
  }
  return rec;
}

void ErrFree(ERR_INFO *record) {
  if (record == nullptr) record = t_holder.rec;
  if (record == nullptr) return;
  if (record == t_holder.rec) t_holder.rec = nullptr;
  FreeRecord(record);
}

int ErrProExit() { return 0; }
