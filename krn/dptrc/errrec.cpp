// The per-thread record of the error information: creation under the
// thread key, the key's destructor, process exit, and the texts of a new
// record that come from the system (errno text, local time).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "zoruc.h"
#include "krn/thr/thr.h"
#include "krn/uxport/contloct.h"
#include "zorclock.h"
#if defined(_WIN32)
#include "krn/si/sierrtab.h"
#endif

// The thread key of the records; created on first use with ErrFree as its
// destructor, deleted by ErrProExit.
THR_KEY zor_err_glob_key = THR_KEY_NONE;

namespace {

void KeyDestructor(void *value) { ErrFree(static_cast<ERR_INFO *>(value)); }

// The key variable is written by whichever thread creates the key first,
// while others test it without a lock: read it atomically.
THR_KEY KeyNow() {
  return std::atomic_ref<THR_KEY>(zor_err_glob_key).load(std::memory_order_acquire);
}

// The record this thread found or made last, and the key's generation then:
// every verb clears the record as it starts, and asking the thread library
// for it each time cost more than the clearing. Forgotten when the thread
// frees its record; a deleted key starts a new generation.
std::atomic<unsigned> key_generation{1};
struct OwnRecord {
  ERR_INFO *rec = nullptr;
  unsigned generation = 0;
};
thread_local OwnRecord own_record;

bool KeyReady() {
  // 0 created now, 3 created before (possibly by another thread).
  unsigned rc = ThrKeyGet(&zor_err_glob_key, KeyDestructor);
  return rc == 0 || rc == 3;
}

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
  const unsigned generation = key_generation.load(std::memory_order_acquire);
  ERR_INFO *rec = own_record.generation == generation ? own_record.rec : nullptr;
  if (rec != nullptr && (!areas || rec->info != nullptr)) return rec;
  if (KeyNow() == THR_KEY_NONE && !KeyReady()) return nullptr;
  rec = static_cast<ERR_INFO *>(ThrKeyVarGet(&zor_err_glob_key));
  if (rec == nullptr) {
    rec = static_cast<ERR_INFO *>(calloc(1, sizeof(ERR_INFO)));
    if (rec == nullptr) return nullptr;
    rec->msgKeyLen = ERR_MSG_KEY_LEN;
    if (ThrKeyVarSet(&zor_err_glob_key, rec) != 0) {
      free(rec);
      return nullptr;
    }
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
  own_record = {rec, generation};
  return rec;
}

void ErrFree(ERR_INFO *record) {
  if (KeyNow() == THR_KEY_NONE) return;
  auto *own = static_cast<ERR_INFO *>(ThrKeyVarGet(&zor_err_glob_key));
  if (record == nullptr) record = own;
  if (record == nullptr) return;
  if (record == own) ThrKeyVarSet(&zor_err_glob_key, nullptr);
  if (record == own_record.rec) own_record = {};
  FreeRecord(record);
}

int ErrProExit() {
  key_generation.fetch_add(1, std::memory_order_acq_rel);
  return static_cast<int>(ThrKeyDel(&zor_err_glob_key));
}

void ErrPStrerror(int errno_value, ZOR_UC *buffer, int size) {
#if defined(_WIN32)
  // A system call here fails with a GetLastError or WinSock code, which the
  // C run time has no text for; the table knows those and the errno numbers.
  const char16_t *text = SiErrTabText(static_cast<uint32_t>(errno_value));
  size_t sz = static_cast<size_t>(size);
  if (text == nullptr)
    snprintfUc(buffer, sz, cU("(%d) - illegal errno"), errno_value);
  else if (strlenUc(text) >= sz)
    snprintfUc(buffer, sz, cU("(%d) - error text too long"), errno_value);
  else
    snprintfUc(buffer, sz, cU("%s"), text);
#elif ZOR_UC_WIDTH == 16
  // The thread library decides on the buffer's size what fits; for a size
  // it refuses (0) it writes nothing, and the empty text is converted.
  char text[256] = {0};
  ThrStrError(errno_value, text, size < 256 ? size : 256);
  snprintfUc(buffer, static_cast<size_t>(size), cU("%s"), SysToUc(text).c_str());
#else
  ThrStrError(errno_value, buffer, size);
#endif
}

void ErrITimeText(ZOR_UC *buffer, int size) {
  time_t now = ZorWallSec();
  struct tm tm;
  char text[64];
  size_t sz = static_cast<size_t>(size);
  if (localtime_cont_r(&now, &tm) == nullptr) {
    snprintfUc(buffer, sz, cU("%s"), cU("error in ThrLocaltime"));
    return;
  }
  if (ThrAsctime(&tm, text) == nullptr) {
    snprintfUc(buffer, sz, cU("%s"), cU("error in ThrAsctime"));
    return;
  }
  text[strcspn(text, "\n")] = '\0';
  // The time text is ASCII: widened in place, without a converted copy,
  // which needs memory an error record without memory must not ask for.
  ZOR_UC wide[64];
  size_t i = 0;
  for (; text[i] != '\0' && i + 1 < std::size(wide); ++i)
    wide[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(text[i]));
  wide[i] = cU('\0');
  snprintfUc(buffer, sz, cU("%s"), wide);
}
