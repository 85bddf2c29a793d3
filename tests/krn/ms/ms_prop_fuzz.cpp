// Fuzz target: the message server's replies to property and counter
// requests (service count, text length, release, profile value length,
// counters, counter list), the statistics report over records of any
// version and counts, and the opcode-header dump. The first byte picks the
// reader; the rest is cut into replies as for the other opcode readers.
// Whatever arrives, nothing outside the reply or the caller's buffers is
// read or written.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krn/ms/msstat.h"
#include "ms_fuzz.h"

namespace {

const ZOR_RAW *End(MS_CONN *conn) { return conn->nibuf->mpSpace + conn->nibuf->mDataLen; }

// The report and the header dump take the input itself.
void Offline(const uint8_t *data, size_t size, uint8_t ctl) {
  std::vector<ZOR_RAW> rec(MS_STAT_LEN_V3, 0);
  memcpy(rec.data(), data, size < rec.size() ? size : rec.size());
  const int bufSize = (ctl & 0x40) ? (data[0] << 4) % 4096 : 16384;
  std::vector<ZOR_UC> buf(static_cast<size_t>(bufSize) + 1, 0x5A);
  int n = bufSize;
  const int rc = MsCnvtStatistik2Buffer(rec.data(), buf.data(), &n);
  if (rc != n || rc < 1 ||
      (bufSize > 0 && (rc > bufSize || buf[static_cast<size_t>(rc - 1)] != 0)) ||
      buf[static_cast<size_t>(bufSize)] != 0x5A)
    abort();
  static FILE *sink = fopen("/dev/null", "w");
  if (sink != nullptr) {
    std::vector<uint8_t> info(data, data + size);  // exactly the input: ASan sees an overrun
    MsDumpInfo(sink, info.data(), static_cast<int>(size));
  }
}

void Readers(MS_CONN *conn, int which, uint8_t arg) {
  switch (which) {
    case 0: {
      const int max = arg % 12 - 2;
      ZOR_RAW services[10];
      int count = -1;
      // The count is min(max, services): a negative max comes back as it is.
      if (MsIGetService(conn, nullptr, max, &count, services, 1, 0, nullptr, nullptr) == 0 &&
          (count > max || (count < 0 && count != max)))
        abort();
      break;
    }
    case 1: {
      const ZOR_UC *text = nullptr;
      int n = -1;
      if (MsIGetTextFromClient(conn, nullptr, &text, &n, 1, 0, nullptr, nullptr, arg & 1) == 0 &&
          (text == nullptr || n < 0 || n > 512 || text[n] != 0))
        abort();
      break;
    }
    case 2: {
      const ZOR_UC *release = nullptr;
      int r1 = 0, r2 = 0, r3 = 0;
      if (MsIGetRelInfoFromClient(conn, nullptr, &release, &r1, &r2, &r3, 1, 0, nullptr, nullptr) ==
              0 &&
          (release == nullptr || strnlenUc(release, 11) > 10))
        abort();
      break;
    }
    case 3: {
      ZOR_UC value[64];
      const int size = arg % 64 + 1;
      int len = size;
      if (MsIGetProfileValue(conn, cU("rdisp/x"), value, &len, 1, 0, nullptr, nullptr) == 0 &&
          (len < 0 || len >= size || value[len] != 0))
        abort();
      break;
    }
    case 4: {
      ZOR_UC id[41] = {'c', 'n', 't', 0};
      id[40] = 0x5A;
      int value = -1, second = -1;
      const int rc = (arg & 1) ? MsICreateCounter(conn, id, 1, 0, 1, 0, nullptr, nullptr)
                               : MsIGetCounter(conn, id, &value, &second, 1, 0, nullptr, nullptr);
      if (id[40] != 0x5A || (rc != 0 && !(arg & 1) && (value != 0 || second != 0))) abort();
      break;
    }
    default: {
      int total = -1, count = -1;
      ZOR_RAW *list = nullptr;
      if (MsILstCounter(conn, &total, &count, &list, 1, 0, nullptr, nullptr) == 0) {
        if (count < 0 || list == nullptr || list + count * 48 > End(conn)) abort();
        int sum = 0;
        for (int i = 0; i < count * 48; ++i) sum += list[i];
        if (sum == -1) abort();
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 2 || size > 200000) return 0;
  const uint8_t ctl = data[0];
  if (ctl & 0x80) {
    Offline(data + 1, size - 1, ctl);
    return 0;
  }
  MsFuzzWithReplies(data + 2, size - 2, [&](MS_CONN *conn) { Readers(conn, ctl % 6, data[1]); });
  return 0;
}
