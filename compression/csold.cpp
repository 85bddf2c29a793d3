// The older interface on the fixed handles 300/301, file compression, the
// compression trace and its hex dump.
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "compression/csint.h"

// Drives the handle-based codec in two ways: buffer calls on two fixed handles, and whole-file
// jobs that each take a new handle. The Ex variants wrap the buffer calls with trace lines sent
// through pCsTrc. File jobs open both files, initialise the codec and let PumpFile carry data
// between file and codec, then close the output before reporting success. The stream header is
// handled apart from the pump in both directions.
int g_cs_debug = 0;
CS_TRC_FUNC pCsTrc = nullptr;

namespace {

// One fixed handle per direction lets a compression and a decompression run side by side, but only
// one of each through this interface.
constexpr int kCompHandle = CS_HANDLE_BASE;
constexpr int kDecompHandle = CS_HANDLE_BASE + 1;
constexpr unsigned kDefaultFileBuf = 8096;

std::mutex g_trc_mtx;
FILE *g_trc_file = nullptr;
// Remembers a failed open, so the error is printed once and later trace calls return quietly.
bool g_trc_failed = false;

void InstallTrace() {
  // A trace function the caller has already set is kept. The pointer is set whatever g_cs_debug
  // holds, and TshowBuf tests only the pointer.
  if (!pCsTrc) pCsTrc = CsTPrintf;
}

// Closes what a file function obtained, on every path.
struct FileJob {
  FILE *in = nullptr;
  FILE *out = nullptr;
  // Stays -1 until a handle has been obtained, so an early return closes only what exists.
  int handle = -1;
  ~FileJob() {
    if (in) fclose(in);
    if (out) fclose(out);
    // The job's own handle: its result is the files written, not the close.
    if (handle >= 0) (void)CsRCloseHandle(handle);
  }
};

// Output smaller than one stdio buffer reaches the file only when it is
// flushed at the close: a close that fails is a failed write, not a success
// with nothing on disk.
int CloseOutput(FileJob &job, int rc) {
  int closed = fclose(job.out);
  // Cleared so that the FileJob destructor does not close the same stream again. An rc that is
  // already negative outranks a failed close, which keeps the first error.
  job.out = nullptr;
  return rc >= 0 && closed != 0 ? CS_E_FILE_WRITE : rc;
}

// Sizes of 50 or less, zero included, fall back to the default, while 51 is used as given.
unsigned BufSize(unsigned v) { return v > 50 ? v : kDefaultFileBuf; }

int64_t ClockMs(clock_t from, clock_t to) {
  // Multiplying before dividing keeps short spans: 1500 ticks at 1000000 per second give 1 ms,
  // where dividing first would give 0. The widening to 64 bits comes before the multiplication.
  return static_cast<int64_t>(to - from) * 1000 / CLOCKS_PER_SEC;
}

}  // namespace

void CsTPrintf(const char *format, ...) {
  // Held through opening, printing and flushing, so threads cannot open the file twice or mix
  // their text within one call.
  std::lock_guard<std::mutex> g(g_trc_mtx);
  if (!g_trc_file && !g_trc_failed) {
    g_trc_file = fopen("cstrace.trc", "wb");
    if (!g_trc_file) {
      g_trc_failed = true;
      fputs("\nError:trace file could not be opened", stdout);
    }
  }
  if (!g_trc_file) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(g_trc_file, format, ap);
  va_end(ap);
  // Flushed on each call so that the trace up to this point survives a crash.
  fflush(g_trc_file);
}

// Dumps data in rows of 20 columns aligned to the stream offset; position is the offset just past
// the last byte. With position 30 and len 7 the start is 23, so the row is labelled 20 and its
// first three columns stay blank.
void TshowBuf(const ZOR_RAW *data, unsigned len, unsigned position) {
  if (!pCsTrc || !data || len == 0) return;
  // Counts the group gaps already passed before col. A row starting exactly at 5, 10 or 15 is not
  // counted here, because the loop below adds that gap itself.
  auto spaces_before = [](unsigned col) { return (col > 5) + (col > 10) + (col > 15); };
  constexpr unsigned kCols = 20;
  constexpr int kHexWidth = 2 * kCols + 3;
  unsigned start = position - len;
  unsigned i = 0;
  while (i < len) {
    unsigned pos = start + i;
    unsigned col = pos % kCols;
    unsigned label = pos - col;
    char hex[64];
    char chars[kCols + 1];
    int hp = snprintf(hex, sizeof hex, "%*s", static_cast<int>(2 * col + spaces_before(col)), "");
    for (unsigned k = 0; k < col; k++) chars[k] = ' ';
    unsigned c = col;
    for (; c < kCols && i < len; c++, i++) {
      if (c == 5 || c == 10 || c == 15) hex[hp++] = ' ';
      hp += snprintf(hex + hp, sizeof hex - static_cast<size_t>(hp), "%02x", data[i]);
      chars[c] = data[i] < 0x20 ? '.' : static_cast<char>(data[i]);
    }
    chars[c] = 0;
    hex[hp] = 0;
    // Pads the hex part to 43 characters (40 digits and 3 gaps), so the text column lines up on
    // short rows too.
    pCsTrc("%10d | %s%*s | %s\n", static_cast<int>(label), hex, kHexWidth - hp, "", chars);
  }
}

// ---- older interface ------------------------------------------------------

int _CsInitCompr(ZOR_RAW *out, int sumlen, int option) {
  // The handle must be open before the stream is initialised on it.
  int rc = CsOpenHandle(kCompHandle);
  if (rc < 0) return rc;
  return CsRInitCompress(kCompHandle, out, sumlen, option);
}

int _CsCompr(int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
             int *read, int *written) {
  // Bit 0 of option marks a call that opens the handle first; calls without it continue on the
  // handle already open. The option is passed on unchanged, so the codec sees the bit as well.
  if (option & 1) {
    int rc = CsOpenHandle(kCompHandle);
    if (rc < 0) return rc;
  }
  return CsRCompress(kCompHandle, sumlen, in, inlen, out, outlen, option, read, written);
}

int _CsInitDecompr(const ZOR_RAW *in) {
  int rc = CsOpenHandle(kDecompHandle);
  if (rc < 0) return rc;
  return CsRInitDecompress(kDecompHandle, in);
}

int _CsDecompr(const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option, int *read,
               int *written) {
  if (option & 1) {
    int rc = CsOpenHandle(kDecompHandle);
    if (rc < 0) return rc;
  }
  return CsRDecompress(kDecompHandle, in, inlen, out, outlen, option, read, written);
}

// Leaves the trace line open before the call and completes it with the result afterwards, so
// anything traced in between lands inside it.
int _CsInitComprEx(ZOR_RAW *out, int sumlen, int option, const char *file, int line) {
  InstallTrace();
  if (g_cs_debug == 16) pCsTrc("CS: %s(%d): CsInitCompr:", file ? file : "", line);
  int rc = _CsInitCompr(out, sumlen, option);
  if (g_cs_debug == 16) pCsTrc("  rc = %d\n", rc);
  return rc;
}

int _CsComprEx(int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
               int *read, int *written, const char *file, int line) {
  InstallTrace();
  if (g_cs_debug == 16) pCsTrc("CS: %s(%d): CsCompr:  option = %d", file ? file : "", line, option);
  int rc = _CsCompr(sumlen, in, inlen, out, outlen, option, read, written);
  if (g_cs_debug == 16) pCsTrc("  rc = %d\n", rc);
  return rc;
}

int _CsInitDecomprEx(const ZOR_RAW *in, const char *file, int line) {
  InstallTrace();
  if (g_cs_debug == 16) pCsTrc("CS: %s(%d): CsInitDecompr:", file ? file : "", line);
  int rc = _CsInitDecompr(in);
  if (g_cs_debug == 16) pCsTrc("  rc = %d\n", rc);
  return rc;
}

int _CsDecomprEx(const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option, int *read,
                 int *written, const char *file, int line) {
  InstallTrace();
  if (g_cs_debug == 16)
    pCsTrc("CS: %s(%d): CsDecompr:  option = %d", file ? file : "", line, option);
  int rc = _CsDecompr(in, inlen, out, outlen, option, read, written);
  if (g_cs_debug == 16) pCsTrc("  rc = %d\n", rc);
  return rc;
}

// ---- file compression -----------------------------------------------------

// Moves a file through a running stream: refills the input when the codec
// asks for more, writes the output whenever it fills or the stream ends, and
// ends a stream that stops moving once the input file has no more bytes (a
// truncated or shrinking file). step runs one codec call.
template <class Step>
static int PumpFile(FileJob &job, ZOR_RAW *ibuf, unsigned isz, ZOR_RAW *obuf, unsigned osz, int rc,
                    unsigned out_bytes, unsigned in_bytes, CS_FILE_INFO *info, Step step) {
  int64_t msecs = 0;
  unsigned inavail = 0, inpos = 0, opos = 0;
  bool eof = false;
  int idle = 0;
  bool need_input = true;
  int r = 0, w = 0;
  while (rc != CS_END_OF_STREAM) {
    if (need_input || rc == CS_END_INBUFFER) {
      // Moves the unconsumed tail to the front to make room. With an 8096-byte buffer and inpos at
      // 8000, 96 bytes move and up to 8000 are read behind them. The regions may overlap, hence
      // memmove.
      std::memmove(ibuf, ibuf + inpos, inavail - inpos);
      inavail -= inpos;
      inpos = 0;
      size_t got = fread(ibuf + inavail, 1, isz - inavail, job.in);
      if (got == 0) eof = true;
      inavail += static_cast<unsigned>(got);
      need_input = false;
    }
    clock_t t0 = clock();
    rc = step(ibuf + inpos, static_cast<int>(inavail - inpos), obuf + opos,
              static_cast<int>(osz - opos), &r, &w);
    msecs = ClockMs(t0, clock());
    // Leaves before r and w are added, so the counters cover successful calls only.
    if (rc < 0) break;
    inpos += static_cast<unsigned>(r);
    opos += static_cast<unsigned>(w);
    in_bytes += static_cast<unsigned>(r);
    // Also writes the partly filled buffer at the end of the stream; without that the last bytes
    // would be lost.
    if (opos == osz || rc == CS_END_OF_STREAM) {
      if (fwrite(obuf, 1, opos, job.out) != opos) {
        rc = CS_E_FILE_WRITE;
        break;
      }
      out_bytes += opos;
      opos = 0;
    }
    // Any movement resets the count. Two still calls in a row are needed, so a single call that
    // moves nothing does not end the job.
    idle = (r == 0 && w == 0) ? idle + 1 : 0;
    if (eof && idle >= 2) {
      rc = CS_E_NO_INPUT;
      break;
    }
  }
  // Reached after errors too, so the caller sees how far the job came. out_bytes counts what was
  // handed to the file, in_bytes what the codec consumed; both include the header on its side.
  if (info) {
    info->out_bytes = out_bytes;
    info->in_bytes = in_bytes;
    info->msecs = msecs;
  }
  return rc;
}

int CsFileCompress(const char *in_path, const char *out_path, CS_FILE_INFO *info) {
  FileJob job;
  if (!in_path || !(job.in = fopen(in_path, "rb"))) return CS_E_FILE_IN_OPEN;
  if (!out_path || !(job.out = fopen(out_path, "wb+"))) return CS_E_FILE_OUT_OPEN;
  int h = CsSearchNewHandle();
  if (h < 0) return CS_E_FILE_HANDLE;
  job.handle = h;
  // The total length has to be known before the start because the codec's init call takes it, so
  // the input must be seekable.
  if (fseek(job.in, 0, SEEK_END) != 0) return CS_E_FILE_IN_OPEN;
  long size = ftell(job.in);
  if (size < 0 || fseek(job.in, 0, SEEK_SET) != 0) return CS_E_FILE_IN_OPEN;
  if (size == 0) return CS_E_FILE_EMPTY;
  if (size > 0x7FFFFFFF) return CS_E_INVALID_SUMLEN;  // the header holds 31 bits
  int sumlen = static_cast<int>(size);
  int option = 1;
  unsigned isz = kDefaultFileBuf, osz = kDefaultFileBuf;
  if (info) {
    // The start bit is forced on, whichever option the caller supplies; the default of 35 already
    // contains it.
    option = info->option < 0 ? 35 : (info->option | 1);
    isz = BufSize(info->in_buf_size);
    osz = BufSize(info->out_buf_size);
  }
  std::unique_ptr<ZOR_RAW[]> ibuf(new (std::nothrow) ZOR_RAW[isz]);
  std::unique_ptr<ZOR_RAW[]> obuf(new (std::nothrow) ZOR_RAW[osz]);
  if (!ibuf || !obuf) return CS_E_NO_MEMORY;

  // The start writes the stream header alone.
  int rc = CsRInitCompress(h, obuf.get(), sumlen, option);
  if (rc < 0) return rc;
  if (fwrite(obuf.get(), 1, CS_HEAD_SIZE, job.out) != CS_HEAD_SIZE) return CS_E_FILE_WRITE;
  return CloseOutput(
      job, PumpFile(job, ibuf.get(), isz, obuf.get(), osz, rc, CS_HEAD_SIZE, 0, info,
                    [&](ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int *rd, int *wr) {
                      // Option 0 leaves the start bit clear, since CsRInitCompress has already
                      // begun the stream.
                      return CsRCompress(h, sumlen, in, inlen, out, outlen, 0, rd, wr);
                    }));
}

int CsFileDecompress(const char *in_path, const char *out_path, CS_FILE_INFO *info) {
  FileJob job;
  if (!in_path || !(job.in = fopen(in_path, "rb"))) return CS_E_FILE_IN_OPEN;
  if (!out_path || !(job.out = fopen(out_path, "wb+"))) return CS_E_FILE_OUT_OPEN;
  int h = CsSearchNewHandle();
  if (h < 0) return CS_E_FILE_HANDLE;
  job.handle = h;
  unsigned isz = kDefaultFileBuf, osz = kDefaultFileBuf;
  if (info) {
    isz = BufSize(info->in_buf_size);
    osz = BufSize(info->out_buf_size);
  }
  std::unique_ptr<ZOR_RAW[]> ibuf(new (std::nothrow) ZOR_RAW[isz]);
  std::unique_ptr<ZOR_RAW[]> obuf(new (std::nothrow) ZOR_RAW[osz]);
  if (!ibuf || !obuf) return CS_E_NO_MEMORY;
  // The header is read on its own and given to the init call, so the pump starts with the first
  // byte after it and counts CS_HEAD_SIZE as already consumed.
  ZOR_RAW head[CS_HEAD_SIZE];
  if (fread(head, 1, CS_HEAD_SIZE, job.in) != CS_HEAD_SIZE) return CS_E_FILE_HEADER;
  int rc = CsRInitDecompress(h, head);
  if (rc < 0) return CS_E_FILE_HEADER;
  return CloseOutput(
      job, PumpFile(job, ibuf.get(), isz, obuf.get(), osz, rc, 0, CS_HEAD_SIZE, info,
                    [&](ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int *rd, int *wr) {
                      return CsRDecompress(h, in, inlen, out, outlen, 0, rd, wr);
                    }));
}

// Returns 0 for equal files, two empty ones included. An unopenable second path gives
// CS_E_FILE_OUT_OPEN.
int CsVerifyFiles(const char *path1, const char *path2) {
  FILE *a = path1 ? fopen(path1, "rb") : nullptr;
  if (!a) return CS_E_FILE_IN_OPEN;
  FILE *b = path2 ? fopen(path2, "rb") : nullptr;
  if (!b) {
    fclose(a);
    return CS_E_FILE_OUT_OPEN;
  }
  int rc = 0;
  ZOR_RAW ba[8192], bb[8192];
  for (;;) {
    size_t na = fread(ba, 1, sizeof ba, a);
    size_t nb = fread(bb, 1, sizeof bb, b);
    // Comparing the counts first catches differing lengths and keeps memcmp within bytes that were
    // read: files of 10000 and 9000 bytes part in the second round, at 1808 against 808.
    if (na != nb || std::memcmp(ba, bb, na) != 0) {
      rc = CS_E_FILE_DIFFER;
      break;
    }
    if (na == 0) break;
  }
  fclose(a);
  fclose(b);
  return rc;
}
