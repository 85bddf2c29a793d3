// The cache report and its bars (see rscpmq.h).
#include <cstdarg>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/cache/rscplrow.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmq.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpnm.h"

namespace {

// Prints a line-by-line text report of the character code cache through a callback given by the
// caller. rscpcs_cache_status gets the cache pointer from a reader, turns the bits of its request
// into sections and runs one printing function per section; these share the Report object and walk
// the cache block by offsets counted from its start. Without a cache it prints a short notice, and
// unless the process state is initialized nothing follows the memory section. Sizes come with bars
// drawn by percentage_bar. Printing the read statistic also clears the process's counts since the
// last report, so that section changes state.
constexpr int kBar = 25;

// Couples the caller's line callback with formatting, so that the section functions need no buffer
// for an ordinary line. The callback gets a pointer and a length; for Out the pointer is to a
// stack buffer that ends with the call, so a receiver that keeps lines must copy them.
struct Report {
  rscpLineProc line;
  // The format counts as argument 2 because the hidden object pointer is argument 1. A line has to
  // fit the 256 characters of the buffer; the length handed on is measured from the finished text,
  // not taken from the formatter's result.
  ZOR_UC_PRINTF(2, 3) void Out(const ZOR_UC *format, ...) {
    ZOR_UC text[256];
    va_list args;
    va_start(args, format);
    vsnprintf_sUc(text, 256, format, args);
    va_end(args);
    line(text, rscpLen(text));
  }
  // Hands the text over without formatting it, so a percent sign in it has no effect and the
  // 256-character buffer of Out does not apply.
  void Text(const ZOR_UC *text) { line(text, rscpLen(text)); }
};

// A bar of kBar characters as system characters, terminated.
struct BarText {
  ZOR_UC c[kBar + 1];
};
// Returns the bar by value, so a call can stand directly among the arguments of Out: the temporary
// lives until that whole statement is finished. percentage_bar writes no terminator, hence the
// extra character set here.
BarText Bar(long from, long to, long total) {
  char bytes[kBar];
  percentage_bar(bytes, kBar, from, to, total);
  BarText out;
  for (int i = 0; i < kBar; ++i) out.c[i] = static_cast<unsigned char>(bytes[i]);
  out.c[kBar] = 0;
  return out;
}

// The state number is the index into the names, so their order is fixed. A further state needs a
// name here and a higher upper bound; until then it prints as "?".
const ZOR_UC *StateName(int state) {
  static const ZOR_UC *const kNames[] = {cU("fresh"),    cU("init_started"),  cU("initialized"),
                                         cU("not good"), cU("wrong_version"), cU("reinitialize")};
  return state >= 0 && state <= 5 ? kNames[state] : cU("?");
}

// Any value other than the three known markers counts as "not good", so a layout version that is
// added later must be listed here to be named.
const ZOR_UC *VersionName(int32_t v) {
  return v == RSCP_BUFVER_INITIALIZED     ? cU("initialized")
         : v == RSCP_BUFVER_HALF          ? cU("half-cooked")
         : v == RSCP_BUFVER_THREE_QUARTER ? cU("three-quarter cooked")
                                          : cU("not good");
}

const ZOR_UC *ProtectText(int32_t p) {
  return p == 1 ? cU("(read-only)") : p == 0 ? cU("(read-write)") : cU("(permission undefined)");
}

const ZOR_UC *TrueFalse(int v) { return v != 0 ? cU("TRUE") : cU("FALSE"); }

// The lookup rows lie in the same block as the header, directly after its RSCP_CCC_HEADER_SIZE
// bytes. The pointer carries no count: callers must stop at noof_char_codes.
const rscpLookupRow_t *Rows(const rscpCCC_t *ccc) {
  return reinterpret_cast<const rscpLookupRow_t *>(reinterpret_cast<const uint8_t *>(ccc) +
                                                   RSCP_CCC_HEADER_SIZE);
}

// Prints the state part for whatever state the process is in, and the memory layout for an
// initialized cache. The layout lines follow the block from low to high offsets, each used area
// with its bar and the free gap between it and the next.
void Memory(Report &r, const rscpCCC_t *ccc, int state, bool all) {
  // Fixed-width fields of the cache are printed with the same number as width and precision: the
  // width keeps the columns aligned and the precision stops reading at the field's end, so the
  // field needs no terminator.
  r.Out(cU("-----------------%-*.*s---"), 12, 12, ccc->eyecatcher);
  r.Text(cU("| Char code cache"));
  r.Out(cU("| kind of memory             %-*.*s"), 12, 12, ccc->kind_of_memory);
  // The buffer version is left out for the states 0 (fresh) and 3 (not good) and for unknown
  // numbers.
  if (state == 1 || state == 2 || state == 4 || state == 5)
    r.Out(cU("| state of memory    %15.15s"), VersionName(ccc->buffer_version));
  r.Out(cU("| state of process   %15.15s  (since %14.14s)"), StateName(state),
        h_ccc_state_history[0].stamp);
  // Entry 0 of the history was printed above as the time of the current state; the older entries
  // follow here when the full report is asked for.
  if (all)
    for (int i = 1; i < RSCP_STATE_HISTORY; ++i)
      r.Out(cU("|            after   %15.15s  (since %14.14s)"),
            StateName(h_ccc_state_history[i].state), h_ccc_state_history[i].stamp);
  // The offsets and counts below are read for an initialized cache and no other, so in another
  // state the section ends here, without its closing rule.
  if (state != CCC_initialized) return;
  const uint64_t base = reinterpret_cast<uintptr_t>(ccc);
  r.Out(cU("| address             0x%08lx  %s"), static_cast<unsigned long>(base),
        ProtectText(ccc->protect_status));
  // Lists the other addresses noted for the block: empty slots and the address this process uses
  // itself, already printed above, are passed over.
  for (uint64_t a : ccc->attach_addresses)
    if (a != 0 && a != base)
      r.Out(cU("|   also seen at      0x%08lx"), static_cast<unsigned long>(a));
  r.Out(cU("| noof char codes            %7d"), ccc->noof_char_codes);
  r.Out(cU("| max zor code               %7d"), static_cast<int>(ccc->max_zor_code));
  r.Out(cU("| max enhanced uchar         %7d"), static_cast<int>(ccc->max_enhanced_uchar));
  r.Out(cU("| TCP01 mappings             %7d"), ccc->TCP01mapMax);
  if (ccc->unused_tcp00_entries != 0)
    r.Out(cU("| Unused TCP00 entries     %9ld"), static_cast<long>(ccc->unused_tcp00_entries));
  // The total length is the scale of the bars below. With a length of 1000, an area from 100 to
  // 300 becomes half steps 5 to 15 and prints as two underscores, "/", four X, "\" and 17
  // underscores.
  const long L = ccc->length;
  r.Out(cU("| start of CCCT1  %8ld |---            %*.*s"), static_cast<long>(ccc->first_t1), kBar,
        kBar, Bar(0, ccc->first_t1, L).c);
  // The T1 and T3 counts stand over one shared area, first_t1 to end_t1, so the two lines have a
  // single bar between them.
  r.Out(cU("| noof char CCCT1s      |--| %7d"), ccc->noof_t1);
  r.Out(cU("| noof char CCCT3s      |--| %7d       %*.*s"), ccc->noof_t3, kBar, kBar,
        Bar(ccc->first_t1, ccc->end_t1, L).c);
  r.Out(cU("| end   of CCCT1  %8ld |---"), static_cast<long>(ccc->end_t1));
  // Both ends are cast before subtracting so that the gap is computed as a signed number. Should
  // the end lie before the start, percentage_bar answers with question marks instead of a shape.
  r.Out(cU("| free                  ---|%8ld bytes %*.*s"),
        static_cast<long>(ccc->first_t2) - static_cast<long>(ccc->end_t1), kBar, kBar,
        Bar(ccc->end_t1, ccc->first_t2, L).c);
  r.Out(cU("| start of CCCT2  %8ld |---"), static_cast<long>(ccc->first_t2));
  r.Out(cU("| noof char CCCT2s      ---| %7d       %*.*s"), ccc->noof_t2, kBar, kBar,
        Bar(ccc->first_t2, ccc->end_t2, L).c);
  r.Out(cU("| end   of CCCT2  %8ld |---"), static_cast<long>(ccc->end_t2));
  r.Out(cU("| free                  ---|%8ld bytes %*.*s"),
        static_cast<long>(ccc->first_t7) - static_cast<long>(ccc->end_t2), kBar, kBar,
        Bar(ccc->end_t2, ccc->first_t7, L).c);
  r.Out(cU("| start of long c.%8ld |---"), static_cast<long>(ccc->first_t7));
  r.Out(cU("| for long chars        ---|%8ld bytes %*.*s"),
        static_cast<long>(ccc->end_t7) - static_cast<long>(ccc->first_t7), kBar, kBar,
        Bar(ccc->first_t7, ccc->end_t7, L).c);
  r.Out(cU("| end   of long c.%8ld |---"), static_cast<long>(ccc->end_t7));
  r.Out(cU("| length          %8ld"), L);
  // The size line appears when the long-character area does not end exactly cache07_size bytes
  // after end_t2. With end_t2 700 and size 300, an end_t7 of 1000 prints nothing, while 950 prints
  // the size.
  if (ccc->end_t7 != ccc->end_t2 + ccc->cache07_size) {
    r.Text(cU("---"));
    r.Out(cU("| TCP07 area size %9ld"), static_cast<long>(ccc->cache07_size));
  }
  r.Text(cU("-----------------"));
}

// Prints a main line per code page, then a line per variant that has an anchor, then the shortcuts
// chained to the row. Variant numbers are two bits, as the legend and letters show: 1 is control
// codes, 2 is ZOR's characters and 3 is both.
void CodePages(Report &r, const rscpCCC_t *ccc, bool all) {
  static const ZOR_UC *const kLetters[] = {cU(" "), cU("c"), cU("s"), cU("S")};
  r.Text(cU("-----------------"));
  r.Text(cU("| Char code cache"));
  r.Out(cU("| %-*.*s%-*.*s=control codes and ZOR's characters                           "), 4, 4,
        cU("    "), 4, 4, cU("S"));
  r.Out(cU("| %-*.*s%-*.*s=control codes                                     piled      "), 4, 4,
        cU("    "), 4, 4, cU("c"));
  r.Out(cU("| %-*.*s%-*.*s=ZOR's characters                             ambiguous|      "), 4, 4,
        cU("    "), 4, 4, cU("s"));
  r.Out(cU("| %-*.*s|     __anchor__              _no.of_chars major/      enc|| len: "), 8, 8,
        cU("    "));
  r.Out(cU("| %-*.*s|     in     out T1s T2s T3s     in    out   /minor  bit ||| bytes"), 8, 8,
        cU("name"));
  const rscpLookupRow_t *rows = Rows(ccc);
  for (int i = 0; i < ccc->noof_char_codes; ++i) {
    const rscpLookupRow_t &row = rows[i];
    // A row counts as used as soon as one of its four variants has an anchor or a nonzero count in
    // either direction. Unused rows are skipped unless the full report is wanted.
    bool used = false;
    for (int v = 0; v < 4; ++v)
      used = used || row.in[v].in_anchor != 0 || row.out[v].out_anchor != 0 || row.in[v].t1s != 0 ||
             row.out[v].t3s != 0 || row.in[v].chars != 0 || row.out[v].chars != 0;
    if (!used && !all) continue;
    // Holds the bytes of the blank as hex, two digits per byte. The loop stops at four bytes
    // whatever space_len says, so at most eight digits and a terminator are written; the line
    // itself still shows space_len.
    ZOR_UC blank[16] = {};
    for (int b = 0; b < row.space_len && b < 4; ++b)
      snprintf_sUc(blank + 2 * b, 3, cU("%02x"), row.balg[b]);
    // The main line shows variant 0. Its T2 column is no stored count but 1 or 0, for whether an
    // out anchor exists.
    r.Out(cU("| %-*.*s%-*.*s%4d%8ld %3d %2d %3d %7d%7d  %4d,%-4d %2d%2d%c%c %1d:%s"), 4, 4,
          row.codepage, 4, 4, cU("    "), row.in[0].in_anchor,
          static_cast<long>(row.out[0].out_anchor), row.in[0].t1s, row.out[0].out_anchor != 0,
          row.out[0].t3s, static_cast<int>(row.in[0].chars), static_cast<int>(row.out[0].chars),
          row.major, row.minor, row.bit, row.enc, row.ambiguous ? cU('A') : cU(' '),
          row.piled ? cU('X') : cU('_'), row.space_len, blank);
    // Variant 0 is included, so a row with a plain anchor shows those numbers twice: on the main
    // line and again here with an empty letter.
    for (int v = 0; v < 4; ++v) {
      if (row.in[v].in_anchor == 0 && row.out[v].out_anchor == 0) continue;
      r.Out(cU("| %-*.*s%-*.*s%4d%8ld %3d %2d %3d %7d%7d      ,             :"), 4, 4, row.codepage,
            4, 4, kLetters[v], row.in[v].in_anchor, static_cast<long>(row.out[v].out_anchor),
            row.in[v].t1s, row.out[v].out_anchor != 0, row.out[v].t3s,
            static_cast<int>(row.in[v].chars), static_cast<int>(row.out[v].chars));
    }
    // The shortcuts form a list linked by offsets from the start of the cache, where 0 ends it.
    // The count also limits the walk, so a list that runs in a circle still ends, and an entry
    // that would reach past the cache's length is not read.
    uint32_t off = row.in_chain;
    for (int k = 0;
         k < row.in_chain_count && off != 0 && off + sizeof(rscpT1shortcut_t) <= ccc->length; ++k) {
      const rscpT1shortcut_t *sc =
          reinterpret_cast<const rscpT1shortcut_t *>(reinterpret_cast<const uint8_t *>(ccc) + off);
      r.Out(cU("| %-*.*s%-*.*s%4d         %3d        %7d             ,             :"), 4, 4,
            sc->incode, 4, 4, sc->outcode, sc->t1, sc->t1s, static_cast<int>(sc->chars));
      off = sc->next_in;
    }
  }
  r.Text(cU("-----------------"));
}

// Sets four numbers side by side per table: the total in the cache, this thread's pending reads,
// the process total and the process's reads since this section was last printed. A zero in the
// second or fourth column is left blank, which is why four formats are needed.
void ReadStatistic(Report &r, const rscpCCC_t *ccc, bool all) {
  const ZOR_UC *d = cU("----------------");
  r.Out(cU("--%-16.16s|%10.10s|%10.10s|%10.10s|%10.10s|"), d, d, d, d, d);
  r.Out(cU("| %-16.16s %10.10s %10.10s %10.10s %10.10s"), cU("read statistic"), cU("total"),
        cU("in thread"), cU("total"), cU("in process"));
  r.Out(cU("| %-16.16s %10.10s %10.10s %10.10s %10.10s"), cU(""), cU("for"), cU("since last"),
        cU("for"), cU("since last"));
  r.Out(cU("| %-16.16s %10.10s %10.10s %10.10s %10.10s"), cU("table name"), cU("cache"),
        cU("shm update"), cU("process"), cU("statistic"));
  // A thread without its own memory gives a null pointer here; its pending reads then count as 0.
  const rscpThrMem_t *mem = rscpPeekThreadMem();
  for (int i = 0; i < RSCP_NOOF_TABNAMES; ++i) {
    const long a = ccc->table_reads[i];
    const long b = mem != nullptr ? static_cast<long>(mem->tabReadsPending[i]) : 0;
    const long c = static_cast<long>(h_table_reads[i]);
    const long n = static_cast<long>(h_table_new_reads[i]);
    // Printing starts a new interval: the count has just been taken into n, and the next report
    // begins again from zero. This happens before the test for empty rows, so it does not depend
    // on what is printed.
    h_table_new_reads[i] = 0;
    if (!all && a == 0 && b == 0 && c == 0 && n == 0) continue;
    const ZOR_UC *name = rscpnt__name_table(i);
    if (b != 0 && n != 0)
      r.Out(cU("| %-16.16s %10ld  +%8ld %10ld %10ld"), name, a, b, c, n);
    else if (b != 0)
      r.Out(cU("| %-16.16s %10ld  +%8ld %10ld %10s"), name, a, b, c, cU(""));
    else if (n != 0)
      r.Out(cU("| %-16.16s %10ld %10s %10ld %10ld"), name, a, cU(""), c, n);
    else
      r.Out(cU("| %-16.16s %10ld %10s %10ld %10s"), name, a, cU(""), c, cU(""));
  }
  r.Out(cU("--%-16.16s|%10.10s|%10.10s|%10.10s|%10.10s|"), d, d, d, d, d);
}

// A pair of zeros means that nobody has done the step yet, and the line is dropped unless always
// is set, as it is for the creator.
void Pid(Report &r, const ZOR_UC *label, const int32_t pid[2], bool always) {
  if (always || pid[0] != 0 || pid[1] != 0)
    r.Out(cU("| %-16s%9ld (parent PId %ld)"), label, static_cast<long>(pid[0]),
          static_cast<long>(pid[1]));
}

void Header(Report &r, const rscpCCC_t *ccc) {
  r.Text(cU("-----------------"));
  r.Out(cU("| layout version  %9ld"), static_cast<long>(ccc->buffer_version));
  r.Out(cU("| creation date    %-*.*s"), 16, 16, ccc->createdate);
  r.Out(cU("| last reorg date  %-*.*s"), 16, 16, ccc->lastreorgdate);
  r.Out(cU("| reorg_version   %9ld"), static_cast<long>(rscpReorgVersion(ccc)));
  r.Out(cU("| noof_reorgs     %9ld"), static_cast<long>(ccc->noof_reorgs));
  r.Out(cU("| reorg_done      %9s"), TrueFalse(rscpReorgDone(ccc)));
  r.Out(cU("| reorg_reason    %-*.*s"), 36, 36, ccc->reorg_reason);
  Pid(r, cU("created by"), ccc->creator_pid, true);
  Pid(r, cU("invalidated by"), ccc->invalidator_pid, false);
  Pid(r, cU("reorganized by"), ccc->reorganizer_pid, false);
  r.Out(cU("| dd_reorg_version%9ld"), static_cast<long>(ccc->dd_reorg_version));
  r.Out(cU("| noof_dd_reorgs  %9ld"), static_cast<long>(ccc->noof_dd_reorgs));
  r.Out(cU("| dd_reorg_done   %9s"), TrueFalse(ccc->dd_reorg_done));
  r.Out(cU("| overflow        %9ld"), static_cast<long>(ccc->overflow));
  r.Out(cU("| attaches        %9ld"), static_cast<long>(ccc->attaches));
}

// Prints the cache's totals with this thread's pending numbers after the plus sign, 0 when the
// thread has no memory of its own.
void Counters(Report &r, const rscpCCC_t *ccc) {
  // Indexed by counter number, not by print order. If RSCP_CLONE_COUNTS grows without new entries,
  // the language fills the rest with null pointers here and with zeros in kOrder, so both lists
  // must be extended together.
  static const ZOR_UC *const kLabels[RSCP_CLONE_COUNTS] = {
      cU("clone CActivate"), cU("clone toLegacy"),  cU("clone legacyTo"),  cU("clone UTF-8 to"),
      cU("clone UTF-8 to"),  cU("clone UTF-8 to"),  cU("clone UTF-8 to"),  cU("clone UTF-8 to"),
      cU("clone to UTF-8"),  cU("clone to UTF-8"),  cU("clone to UTF-8"),  cU("clone to UTF-8"),
      cU("clone to UTF-8"),  cU("clone UTF-16 to"), cU("clone UTF-16 to"), cU("clone to UTF-16"),
      cU("clone to UTF-16"), cU("clone for RFC")};
  // Report order: the RFC counter third.
  static const int kOrder[RSCP_CLONE_COUNTS] = {0, 1, 17, 2,  3,  4,  5,  6,  7,
                                                8, 9, 10, 11, 12, 13, 14, 15, 16};
  const rscpThrMem_t *mem = rscpPeekThreadMem();
  r.Out(cU("| lookups         %9ld +%20ld"), static_cast<long>(ccc->lookups),
        mem != nullptr ? static_cast<long>(mem->pendingLookups) : 0L);
  r.Out(cU("| create object   %9ld +%20ld"), static_cast<long>(ccc->create_objects),
        mem != nullptr ? static_cast<long>(mem->pendingObjects) : 0L);
  for (int i : kOrder)
    r.Out(cU("| %-16.16s%9ld +%20ld"), kLabels[i], static_cast<long>(ccc->clone_counts[i]),
          mem != nullptr ? static_cast<long>(mem->pendingClones[i]) : 0L);
}

const ZOR_UC *DisEnable(int v) {
  return v == 0 ? cU("disable") : v == 1 ? cU("enable") : cU(" ? ?");
}

// State 1 means not possible, 2 means determined, and anything else not initialized. The pad
// brings label and pad together to 18 characters, as "system" with 12 blanks or "instance" with
// 10, so that the values line up.
void LangList(Report &r, const ZOR_UC *label, const ZOR_UC *labelPad, int32_t state, int32_t off,
              int len, const rscpCCC_t *ccc) {
  // The list is read when it has an offset and a length and ends within the cache. A determined
  // list that fails one of these tests is reported as empty further down.
  if (state == 1) {
    r.Out(cU("|    %s%s<not possible>"), label, labelPad);
  } else if (state == 2 && off != 0 && len != 0 &&
             static_cast<uint64_t>(off) + len * sizeof(ZOR_UC) <= ccc->length) {
    const ZOR_UC *text =
        reinterpret_cast<const ZOR_UC *>(reinterpret_cast<const uint8_t *>(ccc) + off);
    // A short list goes on the label's line; from 24 characters on it gets rows of its own, 32
    // characters each. A list of 70 gives rows of 32, 32 and 6. The length is passed as the
    // precision, so no terminator is needed.
    if (len < 24) {
      r.Out(cU("|    %s%s\"%-*.*s\""), label, labelPad, len, len, text);
    } else {
      // The label in a field of eight: "system  ", "instance".
      r.Out(cU("|    %-8s"), label);
      for (int i = 0; i < len; i += 32) {
        const int n = len - i < 32 ? len - i : 32;
        r.Out(cU("|       \"%-*.*s\""), n, n, text + i);
      }
    }
  } else if (state == 2) {
    r.Out(cU("|    %s%s<empty>"), label, labelPad);
  } else {
    r.Out(cU("|    %s%s<not initialized>"), label, labelPad);
  }
}

void Settings(Report &r, const rscpCCC_t *ccc) {
  const rscpThrMem_t *mem = rscpPeekThreadMem();
  ZOR_UC a[32], b[32];
  // The byte counts are turned into text first and then right-aligned. Twenty columns suffice for
  // the largest 64-bit value, which has 20 digits.
  snprintf_sUc(a, 32, cU("%llu"), static_cast<unsigned long long>(ccc->conv_bytes_in));
  snprintf_sUc(b, 32, cU("%llu"),
               static_cast<unsigned long long>(mem != nullptr ? mem->pendingBytesIn : 0));
  r.Out(cU("| conv.bytes (in) %20s +%20s"), a, b);
  snprintf_sUc(a, 32, cU("%llu"), static_cast<unsigned long long>(ccc->conv_bytes_out));
  snprintf_sUc(b, 32, cU("%llu"),
               static_cast<unsigned long long>(mem != nullptr ? mem->pendingBytesOut : 0));
  r.Out(cU("| conv.bytes(out) %20s +%20s"), a, b);
  // The format is picked by the value: a zero cannot tell a counter that found nothing from one
  // that is not in use, and the line says so.
  r.Out(ccc->fill_space_out != 0 ? cU("| fill.space(out) %9ld")
                                 : cU("| fill.space(out) %9ld   or unused"),
        static_cast<long>(ccc->fill_space_out));
  r.Out(ccc->fill_bytes_out != 0 ? cU("| fill.bytes(out) %9ld")
                                 : cU("| fill.bytes(out) %9ld   or unused"),
        static_cast<long>(ccc->fill_bytes_out));
  r.Out(ccc->trunc_bytes_in != 0 ? cU("| trunc.bytes(in) %9ld")
                                 : cU("| trunc.bytes(in) %9ld   or unused"),
        static_cast<long>(ccc->trunc_bytes_in));
  r.Text(cU("---"));
  r.Out(cU("| mbc_in_sbcs     %9s"), TrueFalse(ccc->mbc_in_sbcs));
  r.Out(cU("| mbc_copy        %9d"), ccc->mbc_copy);
  static const ZOR_UC *const kGui[] = {cU("yes"), cU("user_choice"), cU("never"), cU("enforce"),
                                       cU("automatic")};
  r.Out(cU("| utf8gui_allow %11s"),
        ccc->utf8gui_allow >= 0 && ccc->utf8gui_allow <= 4 ? kGui[ccc->utf8gui_allow] : cU(" ? ?"));
  r.Out(cU("| rtlinltr_allow %10s"), DisEnable(ccc->rtlinltr_allow));
  r.Out(cU("| bidi_ctrl_filter %8s"), DisEnable(ccc->bidi_ctrl_filter));
  r.Out(cU("| indic_digits %12s"), DisEnable(ccc->indic_digits));
  r.Out(cU("| normalize_input %9s"), DisEnable(ccc->normalize_input));
  r.Out(cU("| cfont_cache_version%6d"), ccc->cfont_cache_version);
  r.Out(cU("| ICUObjID        %9lu"), static_cast<unsigned long>(ccc->ICUObjID));
  r.Out(cU("| Legacy code page     %-*.*s"), 4, 4, ccc->legacy_codepage);
  r.Text(cU("---"));
  r.Out(cU("| def_country          \"%-*.*s\""), 3, 3, ccc->def_country);
  r.Text(cU("---"));
  // The language is a single character without a terminator, so it gets a small string of its own.
  // A zero character is shown as a blank, which keeps the quoted field one character wide.
  ZOR_UC lang[2] = {ccc->def_language[0], 0};
  r.Out(cU("| def_language         \"%-*.*s\""), 1, 1, lang[0] != 0 ? lang : cU(" "));
  r.Text(cU("---"));
  r.Text(cU("| processed_languages"));
  LangList(r, cU("system"), cU("            "), ccc->sys_langs_state, ccc->sys_langs_offset,
           ccc->sys_langs_len, ccc);
  LangList(r, cU("instance"), cU("          "), ccc->inst_langs_state, ccc->inst_langs_offset,
           ccc->inst_langs_len, ccc);
  r.Text(cU("-----------------"));
}

// Prints one cached code page list and the language mappings that point into it. Both tables are
// found by offsets from the start of the cache, and an offset of 0 or less means there is no table
// to read.
void MigList(Report &r, const ZOR_UC *n, const rscpMigList_t &m, const rscpCCC_t *ccc) {
  r.Out(cU("| DBMCPL_%s_cached %9s"), n, TrueFalse(m.cached));
  if (m.cached == 0) return;
  r.Out(cU("|   %s_defCP       %-*.*s"), n, 4, 4, m.defCP);
  r.Out(cU("|   %s_no_of_pages %d"), n, m.noOfPages);
  r.Out(cU("|   %s_cps_offset  %12ld"), n, static_cast<long>(m.cpsOffset));
  r.Out(cU("|   %s_no_of_langs %d"), n, m.noOfLangs);
  r.Out(cU("|   %s_LangCPMap_o %12ld"), n, static_cast<long>(m.langCPMapOffset));
  const uint8_t *base = reinterpret_cast<const uint8_t *>(ccc);
  r.Text(cU("|   Code pages:"));
  // The test covers the whole entry about to be read, not just its start. With 2-byte characters
  // and an offset of 1000, entry 2 takes the bytes 1016 to 1023, so the cache must be at least
  // 1024 long.
  for (int i = 0; i < m.noOfPages && m.cpsOffset > 0 &&
                  static_cast<uint64_t>(m.cpsOffset) + (i + 1) * 4 * sizeof(ZOR_UC) <= ccc->length;
       ++i)
    r.Out(cU("|   %2d : %-*.*s"), i, 4, 4,
          reinterpret_cast<const ZOR_UC *>(base + m.cpsOffset) + 4 * i);
  r.Text(cU("|   Language mappings:"));
  static const ZOR_UC *const kFlags[] = {cU("LOGI"), cU("LOAD"), cU("ALOW"),
                                         cU("POSS"), cU("ULCP"), cU("UNOP")};
  for (int i = 0; i < m.noOfLangs && m.langCPMapOffset > 0 &&
                  static_cast<uint64_t>(m.langCPMapOffset) + (i + 1) * 8u <= ccc->length;
       ++i) {
    // A mapping takes 8 bytes: the language key in byte 0, flag bits in byte 1 and the code page
    // index in bytes 4 to 7. The index is copied out with memcpy, so it need not be aligned.
    const uint8_t *e = base + m.langCPMapOffset + 8 * i;
    int32_t index;
    memcpy(&index, e + 4, 4);
    const ZOR_UC *f[6];
    // Bit k of the flag byte selects name k; a clear bit leaves four blanks so the columns stay in
    // place. A byte of 0x05 shows LOGI and ALOW.
    for (int k = 0; k < 6; ++k) f[k] = (e[1] >> k) & 1 ? kFlags[k] : cU("    ");
    ZOR_UC flags[40];
    snprintf_sUc(flags, 40, cU("%s %s %s %s %s %s"), f[0], f[1], f[2], f[3], f[4], f[5]);
    const ZOR_UC key = e[0];
    // The index is used after it is checked against both the page count and the cache's length. Of
    // the rest, -1 and -2 have meanings of their own, and any other value is printed as strange
    // without touching the table.
    if (index >= 0 && index < m.noOfPages && m.cpsOffset > 0 &&
        static_cast<uint64_t>(m.cpsOffset) + (index + 1) * 4 * sizeof(ZOR_UC) <= ccc->length)
      r.Out(cU("|   %2d : %c -> %3d  (\"%-*.*s\")    %s"), i, key, index, 4, 4,
            reinterpret_cast<const ZOR_UC *>(base + m.cpsOffset) + 4 * index, flags);
    else if (index == -1)
      r.Out(cU("|   %2d : %c -> %3d  (not set)   %s"), i, key, index, flags);
    else if (index == -2)
      r.Out(cU("|   %2d : %c -> %3d  (ambiguous) %s"), i, key, index, flags);
    else
      r.Out(cU("|   %2d : %c -> %3d  (strange)   %s"), i, key, index, flags);
  }
}

void LanguageMap(Report &r, const rscpCCC_t *ccc) {
  r.Text(cU("| language to MB code page mapping"));
  if (ccc->lang_map_state == 1) {
    r.Text(cU("|    lang -> MB c.p.   <not possible>"));
  } else if (ccc->lang_map_state == 2) {
    // The table starts at the blank, character 32, so the entry for 'D' (68) is number 36. Entries
    // with mbIndex 0 have no code page and are skipped.
    for (int k = 32; k < 128; ++k) {
      const rscpLangMapEntry_t &e = ccc->lang_map[k - 32];
      if (e.mbIndex == 0) continue;
      const ZOR_UC *status = e.status == 1   ? cU("known")
                             : e.status == 2 ? cU("working")
                                             : cU("unknown");
      ZOR_UC locale[64];
      // The locale is read when 32 bytes from its offset lie within the cache. At most 31 are
      // copied, which leaves room for the terminator even if the stored name has none.
      if (e.localeOffset > 0 && static_cast<uint64_t>(e.localeOffset) + 32 <= ccc->length) {
        const char *l = reinterpret_cast<const char *>(ccc) + e.localeOffset;
        int n = 0;
        for (; n < 31 && l[n] != 0; ++n) locale[n] = static_cast<unsigned char>(l[n]);
        locale[n] = 0;
      } else {
        rscpFill(locale, 11, cU("<no_locale>"), 11);
        locale[11] = 0;
      }
      // mbIndex counts from 1, so 3 means mb_codepages[2]. An index above the stored count or
      // above 30 is printed as a number and never used to read the table.
      if (e.mbIndex > ccc->mb_cp_count || e.mbIndex > 30)
        r.Out(cU("|    %c ->%2d ->%2d ->  <out_of_bounds>  %s"), k, e.mbIndex, ccc->mb_cp_count,
              locale);
      else
        r.Out(cU("|    %c      ->       %-*.*s %-8.8s   %s"), k, 4, 4,
              ccc->mb_codepages[e.mbIndex - 1], status, locale);
    }
  } else {
    r.Text(cU("|    lang -> MB c.p.   <not initialized>"));
  }
  r.Text(cU("-----------------"));
  MigList(r, cU("n"), ccc->DBMCPL_n_cached, ccc);
  MigList(r, cU("m"), ccc->DBMCPL_m_cached, ccc);
  r.Text(cU("-----------------"));
}

// Takes the state of the instance languages as the state of this list too. If that state is 2 but
// the list is empty or does not lie within the cache, its length is shown in place of the dump.
void Rfc(Report &r, const rscpCCC_t *ccc) {
  r.Text(cU("| RFC condensed list [CodePage-Languages]"));
  if (ccc->inst_langs_state == 1) {
    r.Text(cU("|    <not possible>"));
  } else if (ccc->inst_langs_state == 2 && ccc->rfc_list_len != 0 && ccc->rfc_list_offset > 0 &&
             static_cast<uint64_t>(ccc->rfc_list_offset) + ccc->rfc_list_len <= ccc->length) {
    r.Out(cU("|    length [Byte]     %d"), ccc->rfc_list_len);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(ccc) + ccc->rfc_list_offset;
    // The dump's own head; each row below keeps the row layout.
    r.Text(cU("|    dump:"));
    // Sixteen bytes make a row: 32 hex digits and the same bytes as characters, with a dot for
    // those outside printable ASCII. A length of 40 gives rows of 16, 16 and 8, the last padded
    // with blanks so that the bars line up.
    for (int i = 0; i < ccc->rfc_list_len; i += 16) {
      ZOR_UC hex[40] = {}, chars[20] = {};
      int n = ccc->rfc_list_len - i < 16 ? ccc->rfc_list_len - i : 16;
      for (int k = 0; k < n; ++k) {
        snprintf_sUc(hex + 2 * k, 3, cU("%02x"), p[i + k]);
        chars[k] = p[i + k] >= 0x20 && p[i + k] < 0x7F ? p[i + k] : cU('.');
      }
      r.Out(cU("|    %-*s |%-*s|"), 32, hex, 16, chars);
    }
  } else if (ccc->inst_langs_state == 2) {
    r.Out(cU("|    <not available> length=%d"), ccc->rfc_list_len);
  } else {
    r.Text(cU("|    <not initialized>"));
  }
  r.Text(cU("---"));
  r.Text(cU("| RFC legacy caller Language-Code Page list"));
  r.Text(cU("|    not used in non-Unicode system."));
  r.Text(cU("---"));
  r.Out(cU("| RFC Trace Switches: MDMP CodePages=%d. Conversions=%d."), ccc->rfc_trace_mdmp,
        ccc->rfc_trace_conversions);
  r.Text(cU("-----------------"));
}

// Appends the bytes to the head, three characters each. Stopping once 240 characters are used
// leaves room for a last byte and the terminator in the 256-character buffer.
void Bytes(Report &r, const ZOR_UC *head, const uint8_t *bytes, int n, bool upper) {
  ZOR_UC text[256];
  int used = snprintf_sUc(text, 256, cU("%s"), head);
  for (int i = 0; i < n && used < 240; ++i)
    used += upper ? snprintf_sUc(text + used, 256 - used, cU(" %02X"), bytes[i])
                  : snprintf_sUc(text + used, 256 - used, cU(" %02x"), bytes[i]);
  r.Text(text);
}

// Prints the tables kept in the cache's header. The loops stop at the stored count or at a fixed
// limit, whichever comes first, so a count that is too large is displayed but not followed.
void Tables(Report &r, const rscpCCC_t *ccc) {
  r.Out(cU("| TCPDB_count     %9ld"), static_cast<long>(ccc->TCPDB_count));
  r.Out(cU("| db_cp_count     %9ld"), static_cast<long>(ccc->db_cp_count));
  for (int i = 0; i < ccc->db_cp_count && i < 50; ++i)
    r.Out(cU("|    %3d:          %-*.*s"), i, 4, 4, ccc->db_codepages[i]);
  r.Out(cU("| noof_iso2022_p. %d"), ccc->noof_iso2022_p);
  for (int i = 0; i < ccc->noof_iso2022_p && i < RSCP_MAX_ISO2022; ++i) {
    const rscp2022Pair_t &p = ccc->iso2022_pairs[i];
    ZOR_UC head[40];
    snprintf_sUc(head, 40, cU("|    %3d: STRT     (%d)"), i, p.strtLen);
    // The head shows the stored length in full, while at most ten bytes of the sequence are
    // printed.
    Bytes(r, head, p.strt, p.strtLen < 10 ? p.strtLen : 10, false);
    snprintf_sUc(head, 40, cU("|       : BACK     (%d)"), p.backLen);
    Bytes(r, head, p.back, p.backLen < 10 ? p.backLen : 10, false);
  }
  r.Text(cU("---"));
  r.Out(cU("| loaded_f1_count %d"), ccc->loaded_f1_count);
  for (int i = 0; i < ccc->loaded_f1_count && i < 70; ++i) {
    const rscpF1Slot_t &s = ccc->f1_slots[i];
    ZOR_UC hash[24];
    snprintf_sUc(hash, 24, cU("%llu"), static_cast<unsigned long long>(s.nameHash));
    // The 64-bit hash is split into halves of eight hex digits because an unsigned long has just
    // 32 bits on some platforms.
    r.Out(cU("|    %3d: hash      %s (0x%08lx%08lx)"), i, hash,
          static_cast<unsigned long>(s.nameHash >> 32),
          static_cast<unsigned long>(s.nameHash & 0xFFFFFFFFu));
    r.Out(cU("|         offset    %lu (0x%08lx)"), static_cast<unsigned long>(s.offset),
          static_cast<unsigned long>(s.offset));
  }
  r.Text(cU("---"));
  r.Out(cU("| ruleInfo_count  %d"), ccc->ruleInfo_count);
  for (int i = 0; i < ccc->ruleInfo_count && i < 30; ++i) {
    const rscpRuleInfo_t &ri = ccc->rule_info[i];
    r.Out(cU("|    %3d: rule     %*.*s(%*.*s,%*.*s)"), i, 2, 2, ri.ruleId, ri.attr1Len, ri.attr1Len,
          ri.attr1, ri.attr2Len, ri.attr2Len, ri.attr2);
    r.Out(cU("|       : Unicode  %06lX..%06lX"), static_cast<unsigned long>(ri.uniFirst),
          static_cast<unsigned long>(ri.uniLast));
    r.Out(cU("|       : seqLg    %ld"), static_cast<long>(ri.seqLen));
    r.Out(cU("|       : uidFirst %06lX (%ld)"), static_cast<unsigned long>(ri.uidFirst),
          static_cast<long>(ri.uidFirst));
    // The rule keeps its data per byte position, but the report has a line per property. The
    // values are therefore regrouped into arrays of four first.
    uint8_t first[4], mn[4], mx[4];
    int w[4], wt[4];
    for (int k = 0; k < 4; ++k)
      first[k] = ri.bytes[k].first, mn[k] = ri.bytes[k].min, mx[k] = ri.bytes[k].max,
      w[k] = ri.bytes[k].width, wt[k] = ri.bytes[k].weight;
    Bytes(r, cU("|       : byteOf1  "), first, 4, true);
    Bytes(r, cU("|       : minV     "), mn, 4, true);
    Bytes(r, cU("|       : maxV     "), mx, 4, true);
    ZOR_UC text[128];
    snprintf_sUc(text, 128, cU("|       : byteWidth %7d %7d %7d %7d"), w[0], w[1], w[2], w[3]);
    r.Text(text);
    snprintf_sUc(text, 128, cU("|       : weight    %7d %7d %7d %7d"), wt[0], wt[1], wt[2], wt[3]);
    r.Text(text);
  }
  r.Text(cU("-----------------"));
}

// The texts are longer than the columns of Segments, which cuts them to six characters: "old db",
// "F5-mem", "both t", "TCPSEG" and "  else". A new text must differ from the others within its
// first six.
const ZOR_UC *SourceText(ZOR_UC c) {
  switch (c) {
    case cU('0'): return cU("old db tables TCP02/03/07");
    case cU('2'): return cU("F5-memory");
    case cU('3'): return cU("both tables in db");
    case cU('4'): return cU("TCPSEG db table");
    default: return cU("  elsewhere");
  }
}

void Segments(Report &r, const rscpCCC_t *ccc) {
  r.Text(cU("-----------------"));
  r.Text(cU("| Char code cache"));
  r.Out(cU("| %-*.*s | %*.*s|   system c.p."), 4, 4, cU(""), 18, 18, cU("about segments"));
  r.Out(cU("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|      ----."), 4, 4, cU(""), cU("source_of_TCP00"),
        cU("source_of_code_page"), 5, 5, cU(""));
  r.Out(cU("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|ISO-2022  |max char length"), 4, 4, cU("name"),
        cU("TCP00"), cU("code_page"), 5, 5, cU("segid"));
  const rscpLookupRow_t *rows = Rows(ccc);
  for (int i = 0; i < ccc->noof_char_codes; ++i) {
    const rscpLookupRow_t &row = rows[i];
    ZOR_UC iso[11];
    for (int b = 0; b < 10; ++b)
      iso[b] = (row.iso2022 >> b) & 1 ? static_cast<ZOR_UC>(cU('0') + b) : cU('.');
    iso[10] = 0;
    ZOR_UC longest[64];
    int in = 0, out = 0;
    // The lengths are combined with OR merely to see whether one of the four variants has a value;
    // the result is not itself a length.
    for (int v = 0; v < 4; ++v) in |= row.in[v].maxln, out |= row.out[v].maxln;
    // The in lengths take precedence. The out lengths are shown when the four in lengths are zero,
    // and nothing on the line tells which direction was used.
    if (in == 0 && out == 0) {
      rscpFill(longest, 14, cU("no information"), 14);
      longest[14] = 0;
    } else if (in != 0) {
      snprintf_sUc(longest, 64, cU("__=%.3d, C_=%.3d, _S=%.3d, CS=%.3d"), row.in[0].maxln,
                   row.in[1].maxln, row.in[2].maxln, row.in[3].maxln);
    } else {
      snprintf_sUc(longest, 64, cU("__=%.3d, C_=%.3d, _S=%.3d, CS=%.3d"), row.out[0].maxln,
                   row.out[1].maxln, row.out[2].maxln, row.out[3].maxln);
    }
    r.Out(cU("| %-*.*s |%-6.6s|%-6.6s|%-*.*s|%s|%s|%c%c%c"), 4, 4, row.codepage,
          SourceText(row.load_flag), SourceText(row.source), 5, 5, row.build_segment, iso, longest,
          row.iso2022 & RSCP_ROW_FIRST_FLAG ? cU('S') : cU(' '),
          row.iso2022 & RSCP_ROW_1160_8341 ? cU('I') : cU(' '),
          row.iso2022 & RSCP_ROW_7BIT_ASCII ? cU('7') : cU(' '));
  }
  r.Text(cU("-----------------"));
}

}  // namespace

// Draws the range from..to on a scale of total as width characters, without a terminator. Even for
// a width out of range one character is written, so out must hold at least one; an impossible
// range fills the bar with question marks.
void percentage_bar(char *out, int width, long from, long to, long total) {
  if (width < 1 || width > 10000) {
    out[0] = '?';
    return;
  }
  if (total <= 0 || from < 0 || to < from || to > total) {
    memset(out, '?', static_cast<size_t>(width));
    return;
  }
  // Positions are counted in half characters, so an edge may fall in the middle of one. With width
  // 25, total 100 and the range 10 to 50, d is 5 and e is 25: "/" at index 2, X from 3 to 11 and
  // "\" at 12. Widening before the multiplication keeps 32-bit values from overflowing.
  const long long d = static_cast<long long>(from) * 2 * width / total;
  const long long e = static_cast<long long>(to) * 2 * width / total;
  for (int i = 0; i < width; ++i) {
    const long long lo = 2LL * i, hi = lo + 2;
    char c = '_';
    if (hi <= d)
      c = '_';
    else if (lo + 1 == d && e > d)
      c = '/';
    else if (lo >= d && hi <= e)
      c = 'X';
    else if (lo + 1 == e && e > d)
      c = '\\';
    out[i] = c;
  }
  // A range too small for half a character would leave no trace in the loop, so it gets one mark.
  // At the very end d / 2 equals width, which is why the position is limited to the last
  // character.
  if (d == e) {
    const long long at = d / 2 < width ? d / 2 : width - 1;
    out[at] = d == 0 ? '\\' : '/';
  }
}

// Runs the sections chosen by the bits of what in a fixed order and returns 0 in every case. A
// line with ":" separates a section from one printed before it, so a new section must also be
// added to the tests of those that follow.
int rscpcs_cache_status(int what, rscpLineProc line) {
  Report r{line};
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  if (ccc == nullptr) {
    r.Out(cU("-----------------%-8s---"), cU("RSCPCCCC"));
    r.Text(cU("| Char code cache"));
    r.Text(cU("| "));
    r.Text(cU("| <not allocated>"));
    r.Text(cU("-----------------"));
    return 0;
  }
  // Bit 3 is a shorthand for the bits 6 to 9: a request of 9 becomes 0x3C9. This has to come
  // before the bits are tested.
  if (what & 8) what |= 0x3C0;
  const bool all = (what & 32) != 0;
  // Read once, so that the memory section and the decision to go on see the same state even if it
  // changes meanwhile.
  const int state = h_ccc_state.load();
  const bool ok = state == CCC_initialized;
  auto bit = [what](int b) { return (what >> b) & 1; };
  if (bit(0)) Memory(r, ccc, state, all);
  if (!ok) return 0;
  if (bit(1)) {
    if (bit(0)) r.Text(cU(":"));
    CodePages(r, ccc, all);
  }
  if (bit(2)) {
    if (bit(0)) r.Text(cU(":"));
    ReadStatistic(r, ccc, all);
  }
  if (bit(6)) {
    if (bit(0) || bit(1) || bit(2)) r.Text(cU(":"));
    Header(r, ccc);
  }
  // Bit 6 covers three parts, and the counters of bit 9 are printed between the first two.
  // Requested together, they read as one block without separators.
  if (bit(9)) Counters(r, ccc);
  if (bit(6)) Settings(r, ccc);
  if (bit(7)) {
    if (bit(0) || bit(1) || bit(2) || bit(6)) r.Text(cU(":"));
    LanguageMap(r, ccc);
  }
  if (bit(8)) {
    if (bit(0) || bit(1) || bit(2) || bit(6) || bit(7)) r.Text(cU(":"));
    Rfc(r, ccc);
  }
  if (bit(6)) {
    // Bit 6 is known to be set here, so the comparison asks whether one of the bits 0, 1, 2, 7 or
    // 8 was set as well. Bit 9 is left out of the mask: 0x240 gives no separator, while 0xC0 does.
    if ((what & 0x1C7) != 0x40) r.Text(cU(":"));
    Tables(r, ccc);
  }
  if (bit(4)) {
    if ((what & 0x3CF) != 0) r.Text(cU(":"));
    Segments(r, ccc);
  }
  return 0;
}
