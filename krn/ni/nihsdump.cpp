// Listings of the host and service caches: an aligned table for the trace
// and tab-separated records for programs.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "zoruc.h"
#include "krn/dptrc/dptrcint.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"

namespace {
// Turns the host cache and the service cache into text in two separate ways. The readable table
// goes line by line through a local buffer into a caller's buffer of fixed size; what does not fit
// is cut and reported as incomplete, and the trace function repeats the listing with growing
// buffers. The record form is written straight into one allocated block that the caller receives.
// Both forms list hosts first, then services, and hold one cache's line-dump lock at a time, so
// the two parts are no common snapshot.
constexpr const ZOR_UC *kModule = cU("nixxhs");
constexpr unsigned kLineRoom = 1024;
constexpr unsigned kRecordRoom = 187;
constexpr unsigned kTrailerRoom = 51;

const ZOR_UC *const kHostHeader6 =
    cU("---------------------------------------------------------------------\n")
        cU("#   status  t address IPv4/IPv6                       hostname\n")
            cU("---------------------------------------------------------------------\n");
const ZOR_UC *const kHostHeader4 = cU("---------------------------------------------\n")
    cU("#   status  t address IPv4    hostname\n")
        cU("---------------------------------------------\n");
const ZOR_UC *const kServHeader = cU("\n---------------------------------------\n")
    cU("#   status  port        service\n") cU("---------------------------------------\n");

int ParamInvalid(const ZOR_UC *fn, const ZOR_UC *cond) {
  return NiIParamInvalid(fn, cond, cU(__FILE__), __LINE__);
}

// Appends text when it and a NUL fit; false otherwise.
bool Append(ZOR_UC *buffer, int room, int *pUsed, const ZOR_UC *text) {
  const int n = static_cast<int>(strlenUc(text));
  // The NUL needs a place too: with room 10 and 4 used, a text of 5 fits and its NUL lands on
  // index 9, while a text of 6 is refused. A refusal writes nothing, so the buffer still ends
  // after its last whole line.
  if (*pUsed + n >= room) return false;
  memcpyUc(buffer + *pUsed, text, static_cast<size_t>(n) + 1);
  *pUsed += n;
  return true;
}

// Lines of one cache in format 2 appended while they fit. 1 when the cache
// was listed to its end, 0 when the room ran out, or the failing code.
int AppendLines(NIHSIMPL *cache, const ZOR_UC *failText, ZOR_UC *buffer, int room, int *pUsed) {
  static const ZOR_UC *fn = cU("NiHBufPrintBuf");
  ZOR_UC line[kLineRoom];
  // No position is passed, so the cache itself keeps the place between calls; the caller holds its
  // line-dump lock around the whole loop.
  for (;;) {
    unsigned char done = 0;
    const int rc = cache->dumpBufLine(line, std::size(line), &done, 2);
    if (rc != 0) {
      ZOR_DATA_FORMAT_BEGIN
      NI_TRC(nullptr, 1, failText, fn, rc, room - *pUsed);
      ZOR_DATA_FORMAT_END
      return rc;
    }
    if (done) return 1;
    // The line has already been taken from the cache when it proves too long, so a cut listing has
    // to be started again rather than continued.
    if (!Append(buffer, room, pUsed, line)) return 0;
  }
}
}  // namespace

// Lengths count characters, not bytes. On entry *pBufferLen is the room including the NUL, after a
// listing the length without it. A cut listing returns 0 just as a complete one does; only *pDone
// tells them apart.
int NiHBufPrintBuf(ZOR_UC *buffer, int *pBufferLen, ZOR_UC *pDone) {
  static const ZOR_UC *fn = cU("NiHBufPrintBuf");
  if (buffer == nullptr) return ParamInvalid(fn, cU("pBuffer == NULL"));
  if (pBufferLen == nullptr) return ParamInvalid(fn, cU("pBufferLen == NULL"));
  if (pDone == nullptr) return ParamInvalid(fn, cU("pDone == NULL"));
  if (*pBufferLen < 0) return ParamInvalid(fn, cU("*pBufferLen < 0"));
  *pDone = 0;
  const auto host = NiIHostCache();
  const auto serv = NiIServCache();
  if (host == nullptr || serv == nullptr) {
    NI_ERR_SET(NIECALL, cU("%s: not initialized"), fn);
    NI_TRC_ERR(nullptr, cU("%s: not initialized\n"), fn);
    return NIECALL;
  }
  const int room = *pBufferLen;
  int used = 0;
  // Leaves a valid empty string if even the header does not fit. With room 0 nothing may be
  // written, and Append refuses every text.
  if (room > 0) buffer[0] = 0;
  host->lockLineDump();
  int rc = Append(buffer, room, &used, NiIsIPv6Activated() ? kHostHeader6 : kHostHeader4)
               ? AppendLines(host.get(), cU("%s: dumpHostLine failed (rc=%d; %d)\n"), buffer, room,
                             &used)
               : 0;
  host->unlockLineDump();
  // A full buffer (0) ends the call here as well: a short service part might still fit and would
  // hide the gap in the host lines.
  if (rc <= 0) {
    *pBufferLen = used;
    return rc;
  }
  serv->lockLineDump();
  rc = Append(buffer, room, &used, kServHeader)
           ? AppendLines(serv.get(), cU("%s: dumpServLine failed (rc=%d; %d)\n"), buffer, room,
                         &used)
           : 0;
  serv->unlockLineDump();
  *pBufferLen = used;
  if (rc <= 0) return rc;
  *pDone = 1;
  return 0;
}

int NiIHSBufTrace(void) {
  static const ZOR_UC *fn = cU("NiIHSBufTrace");
  // The listing is traced at level 1, so below that level the work is skipped.
  if (ct_level < 1) return 0;
  // The listing is retried from the start with a larger buffer until it
  // fits; the caches may grow meanwhile.
  for (int room = 8192; room <= (1 << 26); room *= 4) {
    ZOR_UC *buffer = static_cast<ZOR_UC *>(malloc(static_cast<size_t>(room) * sizeof(ZOR_UC)));
    if (buffer == nullptr) {
      NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, room);
      return NIEINTERN;
    }
    // Set anew in each round, because the call replaces the room with the length used.
    int len = room;
    ZOR_UC done = 0;
    const int rc = NiHBufPrintBuf(buffer, &len, &done);
    if (rc == 0 && done) NI_TRC(nullptr, 1, cU("\n%s\n"), buffer);
    free(buffer);
    // Only a cut listing goes round again. Rooms grow from 8192 by a factor of four up to
    // 33554432; the next step would exceed the limit.
    if (rc != 0 || done) return rc;
  }
  return NIETOO_SMALL;
}

namespace {
// Rows of one cache in format 1, straight into the buffer; 0 or the code.
int AppendRecords(NIHSIMPL *cache, const ZOR_UC *failText, ZOR_UC *data, unsigned room,
                  unsigned *pUsed) {
  static const ZOR_UC *fn = cU("NiHSBufGetAll");
  cache->lockLineDump();
  int rc = 0;
  for (;;) {
    unsigned char done = 0;
    rc = cache->dumpBufLine(data + *pUsed, room - *pUsed, &done, 1);
    // Leaves the loop by break, so the lock is released on failure too.
    if (rc != 0) {
      ZOR_DATA_FORMAT_BEGIN
      NI_TRC(nullptr, 1, failText, fn, rc, static_cast<int>(room - *pUsed));
      ZOR_DATA_FORMAT_END
      break;
    }
    // *pUsed stays where it is, so the next text overwrites anything this last call left behind.
    if (done) break;
    *pUsed += static_cast<unsigned>(strlenUc(data + *pUsed));
  }
  cache->unlockLineDump();
  return rc;
}

// Same limit as Append, but a text that does not fit is an error: readers of the records get no
// done flag to warn them of a missing end.
int AppendTrailer(ZOR_UC *data, unsigned room, unsigned *pUsed, const ZOR_UC *text) {
  static const ZOR_UC *fn = cU("NiHSBufGetAll");
  const unsigned n = static_cast<unsigned>(strlenUc(text));
  if (*pUsed + n >= room) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIETOO_SMALL,
           cU("%s: buffer too small"), fn);
    NI_TRC_ERR(nullptr, cU("%s: sprintf failed (%d;%d)\n"), fn, static_cast<int>(room - *pUsed),
               static_cast<int>(n));
    return NIETOO_SMALL;
  }
  memcpyUc(data + *pUsed, text, n + 1);
  *pUsed += n;
  return 0;
}
}  // namespace

// On success the caller owns *ppData, which comes from malloc, and *pDataLen includes the NUL.
// *ppData must be null on entry and is set only on success.
int NiHSBufGetAll(ZOR_UC **ppData, int *pDataLen) {
  static const ZOR_UC *fn = cU("NiHSBufGetAll");
  if (ppData == nullptr) return ParamInvalid(fn, cU("ppData == NULL"));
  if (*ppData != nullptr) return ParamInvalid(fn, cU("*ppData != NULL"));
  if (pDataLen == nullptr) return ParamInvalid(fn, cU("pDataLen == NULL"));
  *pDataLen = 0;
  const auto host = NiIHostCache();
  const auto serv = NiIServCache();
  if (host == nullptr || serv == nullptr) {
    NI_ERR_SET(NIECALL, cU("%s: not initialized"), fn);
    return NIECALL;
  }
  // Counted in characters: an index size of 100 gives 101 * 187 + 51 = 18938.
  const unsigned room = (host->getIndexSize() + 1) * kRecordRoom + kTrailerRoom;
  ZOR_UC *data = static_cast<ZOR_UC *>(malloc(room * sizeof(ZOR_UC)));
  if (data == nullptr) {
    NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn, static_cast<int>(room));
    NI_TRC_SYS(nullptr, cU("%s: malloc failed for %d bytes (%d)\n"), fn, static_cast<int>(room),
               ENOMEM);
    return NIEINTERN;
  }
  data[0] = 0;
  unsigned used = 0;
  int rc =
      AppendRecords(host.get(), cU("%s: dumpHostLine failed (rc=%d; %d)\n"), data, room, &used);
  // A line with a lone asterisk separates the parts: host rows, service rows, process id, time of
  // the last flush.
  if (rc == 0) rc = AppendTrailer(data, room, &used, cU("*\n"));
  if (rc == 0)
    rc = AppendRecords(serv.get(), cU("%s: dumpServLine failed (rc=%d; %d)\n"), data, room, &used);
  unsigned pid = 0;
  if (rc == 0) {
    rc = NiPGetPid(&pid);
    if (rc != 0) NI_TRC(nullptr, 1, cU("%s: NiPGetPid failed (rc=%d)\n"), fn, rc);
  }
  ZOR_UC text[64];
  if (rc == 0) {
    // A pid of 4711 adds an asterisk line and a line with 4711, 7 characters in all.
    snprintf_sUc(text, std::size(text), cU("*\n%d\n"), static_cast<int>(pid));
    rc = AppendTrailer(data, room, &used, text);
  }
  if (rc == 0) {
    const time_t flushed = host->getLastFlushTime();
    struct tm tm;
    char asc[32];
    ZOR_UC stamp[32] = cU("");
    // If the time cannot be converted, asc is not read and an empty line stands in, so the part is
    // still present.
    if (DpILocalTimeDefault(&flushed, &tm) == nullptr || DpIAsctime(&tm, asc) == nullptr)
      strcpy_sUc(stamp, std::size(stamp), cU("\n"));
    else
      A7sToUcs(stamp, asc);
    snprintf_sUc(text, std::size(text), cU("*\n%s"), stamp);
    rc = AppendTrailer(data, room, &used, text);
  }
  // Each step above runs only while rc is 0, so every failure after the allocation ends here and
  // frees the block.
  if (rc != 0) {
    free(data);
    return rc;
  }
  *ppData = data;
  *pDataLen = static_cast<int>(used + 1);
  return 0;
}
