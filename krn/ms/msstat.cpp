// Reports of the message server's statistics record and of opcode headers.
// Every line goes through the bounded formatter into what is left of the
// caller's buffer.
#include "krn/ms/msstat.h"

#include <cstdarg>

#include "include/zoruc.h"
#include "krn/ad/ad.h"
#include "krn/ms/msint.h"

namespace {

int Part(const ZOR_RAW *p) { return static_cast<int>(MsIGet32(p)); }

// Lines into buf: a line the formatter cuts fills the buffer and ends the
// writing. A buffer with room for its terminator alone still gets it: the
// caller reads what it is given as a string.
struct Out {
  ZOR_UC *buf;
  int size;
  int used;
  void Line(const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(2, 3) {
    if (buf == nullptr) return;
    if (used >= size - 1) {
      if (used >= 0 && used < size) buf[used] = 0;
      return;
    }
    va_list ap;
    va_start(ap, fmt);
    const int n = vsprintf_sUc(buf + used, static_cast<size_t>(size - used), fmt, ap);
    va_end(ap);
    used = n < 0 ? size - 1 : used + n;
  }
  ZOR_UC *At() const { return buf != nullptr ? buf + used : nullptr; }
  int Left() const { return size - used; }
};

constexpr const ZOR_UC *kLabel = cU("%-20.20s : ");

// The report's counters: each printer writes behind what is there.
struct Report {
  const ZOR_RAW *rec;
  Out out;
  void Two(int at, const ZOR_UC *label) {
    out.used += MsPrintICM15_2(out.At(), out.Left(), rec + at, label);
  }
  void Four(int at, const ZOR_UC *label) {
    out.used += MsPrintICM15_4(out.At(), out.Left(), rec + at, label);
  }
  void Opcode(int op) {
    ZOR_UC name[32];
    Two(748 + 8 * op, MsOpcodeText(op, name));
  }
  // One of the two time texts: 30 bytes up to the first NUL; they carry
  // their own line end.
  void Time(int at, const ZOR_UC *label) {
    ZOR_UC text[31] = {0};
    MsCpFromNet(text, 30, nullptr, rec + at, 30);
    out.Line(cU("%-20.20s : %s"), label, text);
  }
};

int Bounded(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

// A line of the opcode-header dump, written as the trace writes its lines.
void Put(FILE *file, const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(2, 3);
void Put(FILE *file, const ZOR_UC *fmt, ...) {
  ZOR_UC line[160];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintfUc(line, 160, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > 159) n = 159;
  fwrite(line, sizeof(ZOR_UC), static_cast<size_t>(n), file);
}

}  // namespace

int MsPrintICM15_2(ZOR_UC *buf, int size, const ZOR_RAW *counter8, const ZOR_UC *label) {
  const int low = Part(counter8), high = Part(counter8 + 4);
  if (low == 0 && high == 0) return 0;
  Out o{buf, size, 0};
  o.Line(kLabel, label);
  if (high > 0)
    o.Line(cU("%d%06d\n"), high, low);
  else
    o.Line(cU("%d\n"), low);
  return o.used;
}

int MsPrintICM15_4(ZOR_UC *buf, int size, const ZOR_RAW *counter16, const ZOR_UC *label) {
  const int p0 = Part(counter16), p1 = Part(counter16 + 4), p2 = Part(counter16 + 8),
            p3 = Part(counter16 + 12);
  Out o{buf, size, 0};
  o.Line(kLabel, label);
  if (p3 > 0)
    o.Line(cU("%d%06d%06d%06d\n"), p3, p2, p1, p0);
  else if (p2 > 0)
    o.Line(cU("%d%06d%06d\n"), p2, p1, p0);
  else if (p1 > 0)
    o.Line(cU("%d%06d\n"), p1, p0);
  else
    o.Line(cU("%d\n"), p0);
  return o.used;
}

int MsCnvtStatistik2Buffer(const ZOR_RAW *rec, ZOR_UC *buf, int *pSize) {
  if (pSize == nullptr) return 0;
  Report r{rec, Out{buf, *pSize, 0}};
  Out &o = r.out;
  const int version = rec != nullptr ? rec[1] : 0;
  o.Line(cU("%-20.20s : %d\n"), cU("server version"), version);
  o.Line(cU("%-20.20s : %d\n"), cU("client version"), 3);
  if (rec == nullptr || rec[0] == 0) {
    o.Line(cU("statistic not active"));
  } else {
    r.Four(4, cU("#total requests"));
    static const struct {
      int at;
      const ZOR_UC *label;
    } kHead[] = {{20, cU("#error")},        {28, cU("#logins")},       {36, cU("#logouts")},
                 {44, cU("#send by name")}, {52, cU("#send by type")}, {60, cU("#adm messages")}};
    for (const auto &c : kHead) r.Two(c.at, c.label);
    // The counts of a record are cut to what its areas hold.
    const int n = version == 1 ? 50 : Bounded(Part(rec + 68), MS_STAT_MAX_ADM);
    // The report's own label buffer: another report, on any thread, cannot
    // write its opcode number into this one's lines.
    ZOR_UC label[AD_OPCODE_TEXT_LEN];
    for (int i = 0; i < n; ++i)
      r.Two(72 + 8 * i, AdOpcodeTextInto(static_cast<unsigned char>(i), label));
    r.Two(720, cU("#mod types"));
    r.Two(728, cU("#opcodes received"));
    const int m = version == 1 ? 19 : Bounded(Part(rec + 744), MS_STAT_MAX_OPCODE);
    r.Opcode(1);
    for (int op = 5; op <= m; ++op) r.Opcode(op);
    r.Two(748, cU("UNKNOWN"));
    r.Two(736, cU("#opcodes send"));
    for (int op = 2; op <= 4; ++op)
      if (version == 1 || op <= m) r.Opcode(op);
    r.Two(1156, cU("#send keepalive"));
    r.Two(1164, cU("#rcvd keepalive"));
    r.Two(1172, cU("#disc keepalive"));
    r.Four(1180, cU("#bytes read"));
    r.Four(1196, cU("#bytes written"));
    if (version == 3) {
      o.Line(cU("%-20.20s : %d\n"), cU("#no clients"), Part(rec + 1212));
      r.Time(1216, cU("start time"));
      r.Time(1246, cU("actual time"));
    }
  }
  *pSize = o.used + 1;
  return o.used + 1;
}

int MsDumpInfo(FILE *file, const void *info, int length) {
  if (file == nullptr) return MSOP_EINVAL;
  if (info == nullptr) {
    Put(file, cU("msinfo = NULL\n"));
    return MSOP_EINVAL;
  }
  if (length < 4) {
    Put(file, cU("inalid length %d, expected %d\n"), length, 4);
    return MSOP_EINVAL;
  }
  const ZOR_RAW *p = static_cast<const ZOR_RAW *>(info);
  ZOR_UC name[32];
  Put(file, cU("opcode  : %s\n"), MsOpcodeText(p[0], name));
  Put(file, cU("retcode : %s\n"), MsErrorText(p[1], name));
  Put(file, cU("version : %d\n"), p[2]);
  Put(file, cU("charset : %d\n"), p[3]);
  if (p[0] < 36 || p[0] > 39) return 0;  // MS_COUNTER_CREATE .. MS_COUNTER_DECREMENT
  if (length < 52) return MSOP_EINVAL;
  // The id field carries no terminator of its own.
  ZOR_UC id[41] = {0};
  MsCpFromNet(id, 40, nullptr, p + 4, 40);
  Put(file, cU(" counter id : %.40s\n"), id);
  if (p[0] == 36) Put(file, cU(" init       : %d\n"), Part(p + 44));
  if (p[0] == 38 || p[0] == 39) Put(file, cU(" step       : %d\n"), Part(p + 44));
  return 0;
}

const ZOR_UC *MsDumpText(int action, ZOR_UC *buf) { return MsIDumpText(action, buf); }
