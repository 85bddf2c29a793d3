// The built-in code-page repository: accessors, row expanders and the
// unpacking of the generated mapping rows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "krn/rscp/repository/rscpf5int.h"
#include "zorresult.h"

namespace {

// System characters to 7-bit bytes (a plain copy of the low byte, as the
// directory holds ASCII only).
template <int N>
void ToB7(char (&out)[N], const ZOR_UC *in) {
  for (int i = 0; i < N; ++i) out[i] = static_cast<char>(in[i]);
}

template <int N>
void ToUc(ZOR_UC (&out)[N], const char *in) {
  for (int i = 0; i < N; ++i) out[i] = static_cast<ZOR_UC>(static_cast<unsigned char>(in[i]));
}

const char *DirRow(int i) { return F5_TCP00contents + i * F5_TCP00_ROW; }
bool DirEnd(int i) { return DirRow(i)[0] == ' '; }

// The 4991 rows of TCP01, computed once by the compiler: number n on the
// code point rscpTcp01Base + n, then the zero row.
struct Tcp01 {
  unsigned char bytes[(F5_TCP01_ROWS + 1) * F5_TCP01_ROW];
  constexpr Tcp01() : bytes() {
    for (int n = 1; n <= F5_TCP01_ROWS; ++n) {
      unsigned char *r = bytes + (n - 1) * F5_TCP01_ROW;
      const int32_t cp = rscpTcp01Base + n;
      r[0] = static_cast<unsigned char>(n >> 8);
      r[1] = static_cast<unsigned char>(n);
      r[2] = static_cast<unsigned char>(cp >> 16);
      r[3] = static_cast<unsigned char>(cp >> 8);
      r[4] = static_cast<unsigned char>(cp);
    }
  }
};
constexpr Tcp01 kTcp01;

// ----------------------------------------------------------- unpacking rows

uint64_t Varint(const unsigned char *&p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *p++;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

int64_t Unzigzag(uint64_t v) {
  return (v & 1) ? -static_cast<int64_t>(v >> 1) - 1 : static_cast<int64_t>(v >> 1);
}

void PutRow(unsigned char *row, int array, uint32_t cp, uint32_t code, int len) {
  row[0] = static_cast<unsigned char>(cp);
  row[1] = static_cast<unsigned char>(cp >> 8);
  row[2] = static_cast<unsigned char>(cp >> 16);
  if (array == F5_SPT1) {
    row[3] = static_cast<unsigned char>(code);
  } else if (array == F5_SPT2) {
    row[3] = static_cast<unsigned char>(code >> 8);
    row[4] = static_cast<unsigned char>(code);
  } else {
    row[3] = static_cast<unsigned char>(len);
    for (int i = 0; i < len; ++i)
      row[4 + i] = static_cast<unsigned char>(code >> (8 * (len - 1 - i)));
  }
}

// Run lists (count, code-point step, code step[, code length]) into rows.
void Unpack(const F5Packed &packed, int array, unsigned char *out) {
  const unsigned char *p = F5_PACKED + packed.offset;
  const unsigned char *end = p + packed.length;
  int64_t cp = 0;
  int64_t code = 0;
  while (p < end) {
    const uint32_t count = static_cast<uint32_t>(Varint(p));
    cp += Unzigzag(Varint(p));
    code += Unzigzag(Varint(p));
    const int len = array == F5_SPTS ? static_cast<int>(Varint(p)) : 0;
    for (uint32_t i = 0; i < count; ++i, out += F5_ROW_SIZE[array])
      PutRow(out, array, static_cast<uint32_t>(cp + i), static_cast<uint32_t>(code + i), len);
    cp += count - 1;
    code += count - 1;
  }
}

// All mapping segments' rows, unpacked at the first use of each load into
// the library's own static room (the segment table points into it). A heap
// block would outlive the library: every redeploy of the connector would
// leave one behind. The room is zero pages until then, and goes with the
// unmapping; with it the once flag, so a new load unpacks afresh.
void UnpackAll() {
  size_t total = 0;
  for (int s = 0; s < F5_MAPSEG_COUNT; ++s)
    for (int a = 0; a < 3; ++a) total += size_t{F5_MAPSEGS[s].packed[a].rows} * F5_ROW_SIZE[a];
  // The generator sizes the room from the same counts; tables that do not
  // match it leave every segment empty rather than write past the room.
  if (total >= F5_ROWS_SIZE) return;
  unsigned char *next = F5_ROWS;
  for (int s = 0; s < F5_MAPSEG_COUNT; ++s) {
    F5MapSeg &m = F5_MAPSEGS[s];
    for (int a = 0; a < 3; ++a) {
      m.seg.count[a] = m.packed[a].rows;
      m.seg.rows[a] = next;
      Unpack(m.packed[a], a, next);
      next += size_t{m.packed[a].rows} * F5_ROW_SIZE[a];
    }
    m.seg.count[F5_SPTL] = 0;
    m.seg.rows[F5_SPTL] = next;
  }
}

std::once_flag g_unpacked;
void EnsureUnpacked() { std::call_once(g_unpacked, UnpackAll); }

const F5SegRow *FindSegment(const char id[5]) {
  for (const F5SegRow *r = F5_SEG; r->id[0] != ' '; ++r)
    if (std::memcmp(r->id, id, 5) == 0) return r;
  return nullptr;
}

const char *FindCodePage(const ZOR_UC cp[4]) {
  char key[4];
  ToB7(key, cp);
  for (int i = 0; !DirEnd(i); ++i) {
    const char *row = DirRow(i);
    if (std::memcmp(row, key, 4) == 0) return FindSegment(row + 92) != nullptr ? row : nullptr;
  }
  return nullptr;
}

thread_local int t_cp_cursor = -1;
thread_local int t_seg_cursor = -1;

// What the iterations and the expanded rows hand out, each function its
// own: the calling thread's until its next call of the same, readable after
// the thread ended until a later thread takes the slot. A caller for whom
// no slot can be had gets null, as at the end of a walk or for a row not
// found.
template <class C, size_t N>
struct Handed {
  C text[N];
};
ZorLasting<ZorResultStore<Handed<ZOR_UC, 4>>> gFirstCodePage, gNextCodePage;
ZorLasting<ZorResultStore<Handed<char, F5_TCP00_WIDE_ROW>>> gWideCodePageRow;
ZorLasting<ZorResultStore<Handed<char, F5_TCPSEG_WIDE_ROW>>> gWideSegmentRow;
ZorLasting<ZorResultStore<Handed<ZOR_UC, 5>>> gFirstSegment, gNextSegment;

}  // namespace

extern const unsigned char *const F5_TCP01contents = kTcp01.bytes;

const ZOR_UC *rscpf5f1_get_codepage() {
  auto *mine = gFirstCodePage.value.MineOrNull();
  t_cp_cursor = mine == nullptr ? -1 : 0;
  if (mine == nullptr) return nullptr;
  ToUc(mine->text, DirRow(0));
  return mine->text;
}

const ZOR_UC *rscpf5f2_get_codepage() {
  if (t_cp_cursor < 0 || DirEnd(t_cp_cursor)) return nullptr;
  auto *mine = gNextCodePage.value.MineOrNull();
  if (mine == nullptr) return nullptr;
  ToUc(mine->text, DirRow(t_cp_cursor++));
  return mine->text;
}

const char *rscpf5gir_get_f5_codepage_raw(const ZOR_UC cp[4]) { return FindCodePage(cp); }

const char *rscpf5gi_get_f5_codepage(const ZOR_UC cp[4]) {
  const char *row = FindCodePage(cp);
  if (row == nullptr) return nullptr;
  auto *mine = gWideCodePageRow.value.MineOrNull();
  if (mine == nullptr) return nullptr;
  rscpf5d00__decompress_tcp00(mine->text, row);
  return mine->text;
}

const F5SegRow *rscpf5gsr_get_f5_segment_raw(const char id[5]) {
  EnsureUnpacked();
  return FindSegment(id);
}

const char *rscpf5gs_get_f5_segment(const ZOR_UC id[5]) {
  char key[5];
  ToB7(key, id);
  const F5SegRow *r = FindSegment(key);
  if (r == nullptr) return nullptr;
  auto *mine = gWideSegmentRow.value.MineOrNull();
  if (mine == nullptr) return nullptr;
  char *buf = mine->text;
  std::memset(buf, ' ', sizeof mine->text);
  std::memcpy(buf, r->id, 5);
  buf[5] = r->kind == F5_KIND_MAPPING ? 'M' : r->kind == F5_KIND_RULE ? 'R' : 'S';
  return buf;
}

const ZOR_UC *rscpf5g1_get_segment() {
  auto *mine = gFirstSegment.value.MineOrNull();
  t_seg_cursor = mine == nullptr ? -1 : 0;
  if (mine == nullptr) return nullptr;
  ToUc(mine->text, F5_SEG[0].id);
  return mine->text;
}

const ZOR_UC *rscpf5g2_get_segment() {
  if (t_seg_cursor < 0 || F5_SEG[t_seg_cursor].id[0] == ' ') return nullptr;
  auto *mine = gNextSegment.value.MineOrNull();
  if (mine == nullptr) return nullptr;
  ToUc(mine->text, F5_SEG[t_seg_cursor++].id);
  return mine->text;
}

const ZOR_UC *rscpg_utf16_cc() {
  static const ZOR_UC cc[4] = {cU('4'), cU('1'), cU('0'), cU('3')};
  return cc;
}

void rscpf5d00__decompress_tcp00(char out[F5_TCP00_WIDE_ROW], const char row[F5_TCP00_ROW]) {
  std::memset(out, ' ', F5_TCP00_WIDE_ROW);
  std::memcpy(out, row, 86);
  std::memset(out + 86, '0', 16);
  std::memcpy(out + 102, row + 86, 6);
  std::memcpy(out + 108, row + 92, 5);
}

int rscpf5d01__decompress_tcp01(char out[F5_TCP01_WIDE_ROW], const unsigned char **cursor) {
  const unsigned char *r = *cursor;
  const long number = (long{r[0]} << 8) | r[1];
  if (number == 0) return 0;
  const long cp = (long{r[2]} << 16) | (long{r[3]} << 8) | r[4];
  char text[8];
  std::memset(out, ' ', F5_TCP01_WIDE_ROW);
  std::snprintf(text, sizeof text, "%05ld", number);
  std::memcpy(out, text, 5);
  std::snprintf(text, sizeof text, "%06lX", cp);
  std::memcpy(out + 35, text, 6);
  *cursor = r + F5_TCP01_ROW;
  return 1;
}

const F5MappingSeg *rscpf5m__mapping(const F5SegRow *row) {
  if (row == nullptr || row->kind != F5_KIND_MAPPING) return nullptr;
  EnsureUnpacked();
  return static_cast<const F5MappingSeg *>(row->data);
}

int rscpF5__nls_major(const ZOR_UC cp[4]) {
  // The engine asks for the kind on every call of a same-page copy: the
  // directory's answers, sorted once, instead of a walk of the directory.
  static const std::vector<std::pair<uint32_t, int>> kKinds = [] {
    std::vector<std::pair<uint32_t, int>> v;
    for (int i = 0; !DirEnd(i); ++i) {
      const char *row = DirRow(i);
      ZOR_UC cp4[4];
      ToUc(cp4, row);
      if (FindCodePage(cp4) != row) continue;  // a later twin, or no build list
      uint32_t key = 0;
      for (int k = 0; k < 4; ++k) key = key << 8 | static_cast<unsigned char>(row[k]);
      v.emplace_back(key, (row[81] - '0') * 10 + (row[82] - '0'));
    }
    std::sort(v.begin(), v.end());
    return v;
  }();
  uint32_t key = 0;
  for (int k = 0; k < 4; ++k) {
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<ZOR_UC>>(cp[k]));
    if (u > 0x7F) return -1;
    key = key << 8 | u;
  }
  const auto it = std::lower_bound(kKinds.begin(), kKinds.end(), std::make_pair(key, -1));
  return it != kKinds.end() && it->first == key ? it->second : -1;
}
