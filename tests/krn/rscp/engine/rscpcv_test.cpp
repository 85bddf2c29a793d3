// The conversion engine: the entry's refusals, the cursor and counter rules,
// output full, fill modes, broken input, substitution, copy and stop, and
// the checks of an object against the block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "include/zoruc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_capture.h"
#include "tests/krn/rscp/rscpcv_harness.h"

using namespace rscptest;

namespace {

// Fixture for the tests of the engine: the base class sets up first, then the module is
// initialised on top of it. A fatal failure in SetUp keeps the test body from running, so no test
// converts with a module that failed to start.
class Engine : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
};

TEST_F(Engine, RefusalsLeaveTheCursors) {
  const std::string text = "abc";
  std::string out(8, '\0');
  struct Row {
    const char *name;
    int method;  // -1: no object
    int rc;
  } rows[] = {
      {"no object", -1, RSCPENOCONV},
      {"unknownMeth", rscpm_unknownMeth, RSCPENOCONV},
      {"deactivated", rscpm_deactivated, RSCPENOCONV},
      {"static", rscpm_static, RSCPENOCONV},
      {"tab_i1b", rscpm_tab_i1b, RSCPENOCONV},
      {"tab_o1s", rscpm_tab_o1s, RSCPENOCONV},
      {"above 49", 50, RSCPENOCONV},
      {"negative", -7, RSCPENOCONV},
  };
  for (const Row &r : rows) {
    // Activated afresh for each row, since the next line overwrites the method the activation
    // chose; everything else in the object stays valid, so the method alone causes the refusal.
    rscpCObj_t o = Activated("1100", "4103");
    o.method = r.method;
    const ZOR_RAW *in = reinterpret_cast<const ZOR_RAW *>(text.data());
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(out.data());
    const ZOR_RAW *in0 = in;
    ZOR_RAW *op0 = op;
    // Only -1 passes a null object. The row with -7 still passes a real one, so a negative method
    // is tested apart from a missing object.
    EXPECT_EQ(rscpCConvert(r.method < -1 || r.method >= 0 ? &o : nullptr, &op, op + 8, &in,
                           in + text.size()),
              r.rc)
        << r.name;
    EXPECT_EQ(in, in0) << r.name;
    EXPECT_EQ(op, op0) << r.name;
  }
  // A finished object is refused with the same code as a null one, and the refusal leaves its
  // message as the last error.
  rscpCObj_t o = Activated("1100", "4103");
  rscpCFinish(&o);
  EXPECT_EQ(Convert(o, "abc", 8).rc, RSCPENOCONV);
  EXPECT_EQ(LastText(), "unsupported table/NLS codepages pair");
}

// An object without its tables is refused before its first character, at
// the place of the method family's prologue.
TEST_F(Engine, MissingTablesRecordTheirPrologue) {
  const struct {
    const char *in, *out;
    int method, location;
  } rows[] = {{"1100", "0120", rscpm_tab, 67},
              {"4102", "1100", rscpm_nu16be_get_tab, 93},
              {"4103", "1100", rscpm_l_su16get_tab, 93}};
  for (const auto &r : rows) {
    rscpCObj_t o = Activated(r.in, r.out);
    // The method is forced, so that the prologue under test runs whatever the activation picked
    // for the pair.
    o.method = r.method;
    o.out_no = 0;
    // The explicit length keeps the NUL, which a plain literal would drop: the UTF-16 rows need
    // both bytes for one whole unit.
    const Result res = Convert(o, std::string("a\0", 2), 8);
    EXPECT_EQ(res.rc, RSCPENOCONV) << r.in;
    EXPECT_EQ(res.consumed, 0) << r.in;
    EXPECT_EQ(LastText(), "missing char code param") << r.in;
    EXPECT_EQ(rscple_last_error()->entry[0].location, r.location) << r.in;
  }
}

TEST_F(Engine, SingleByteToUtf) {
  rscpCObj_t o = Activated("1100", "4110");
  // The literal is split before the e because a hex escape takes every hex digit that follows:
  // \xDFe would be one escape. The five bytes become seven, as FC turns into C3 BC and DF into C3
  // 9F.
  const Result r = Convert(o,
                           "Gr\xFC\xDF"
                           "e",
                           64);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out,
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  EXPECT_EQ(r.consumed, 5);
  rscpCObj_t back = Activated("4110", "1100");
  const Result b = Convert(back, r.out, 64);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.out,
            "Gr\xFC\xDF"
            "e");
}

TEST_F(Engine, InPlace) {
  rscpCObj_t o = Activated("1100", "1100");  // direct
  std::string buf(513, 'x');
  // The two sides of the limit for overlapping buffers: 512 bytes are converted through a copy,
  // 513 are refused with both cursors left at the start.
  for (int len : {512, 513}) {
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
    const ZOR_RAW *in = op;
    TraceCapture two(2);
    const int rc = rscpCConvert(&o, &op, op + len, &in, in + len);
    if (len == 512) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(op - reinterpret_cast<ZOR_RAW *>(buf.data()), 512);
      // The copy is traced with the buffer's address.
      ZOR_UC at[32];
      // The address is formatted by the library's own printf, so the expected text spells the
      // pointer as the trace does.
      snprintf_sUc(at, 32, cU("%p"), static_cast<void *>(buf.data()));
      ASSERT_EQ(two.lines.size(), 1u);
      EXPECT_EQ(two.lines[0].compare(0, 11, "rscpc/140/("), 0) << two.lines[0];
      const std::string tail = "): overlapping buffers at " + Narrow(at) + " .";
      EXPECT_EQ(two.lines[0].substr(two.lines[0].size() - tail.size()), tail);
    } else {
      EXPECT_EQ(rc, RSCPEINVAL);
      EXPECT_EQ(LastText(), "overlapping buffers");
      EXPECT_EQ(op, reinterpret_cast<ZOR_RAW *>(buf.data()));
      EXPECT_EQ(in, reinterpret_cast<const ZOR_RAW *>(buf.data()));
    }
  }
  // A table method in place reads from the copy while it writes.
  rscpCObj_t t = Activated("1100", "0120");
  // The letters 41 42 become C1 C2 in the same two bytes.
  std::string s = "AB";
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(s.data());
  const ZOR_RAW *in = op;
  EXPECT_EQ(rscpCConvert(&t, &op, op + 2, &in, in + 2), 0);
  EXPECT_EQ(s, "\xC1\xC2");
}

TEST_F(Engine, ObjectCheckedAgainstTheBlock) {
  const rscpCObj_t good = Activated("1100", "4103");
  const rscpCCC_t *h = rscpmpGet();
  struct Row {
    const char *name;
    // The lambdas capture nothing, so they convert to this plain function pointer; the block is
    // passed in for the rows that compute a number from its bounds.
    void (*mutate)(rscpCObj_t &, const rscpCCC_t *);
  } rows[] = {
      {"in_no past the table area",
       [](rscpCObj_t &o, const rscpCCC_t *b) { o.in_no = b->end_t2 / 1032 + 1; }},
      {"in_no in the header", [](rscpCObj_t &o, const rscpCCC_t *) { o.in_no = 1; }},
      {"in_no huge", [](rscpCObj_t &o, const rscpCCC_t *) { o.in_no = 0xFFFFFFF0u; }},
      {"out_no below the table area",
       [](rscpCObj_t &o, const rscpCCC_t *b) { o.out_no = b->first_t1 - 2; }},
      {"out_no odd", [](rscpCObj_t &o, const rscpCCC_t *) { o.out_no += 1; }},
      {"out_no at the end", [](rscpCObj_t &o, const rscpCCC_t *b) { o.out_no = b->end_t2 - 2; }},
      {"out_no huge", [](rscpCObj_t &o, const rscpCCC_t *) { o.out_no = 0xFFFFFFF0u; }},
      // The input group is read only in the restartable mode.
      {"input ISO-2022 group 12",
       [](rscpCObj_t &o, const rscpCCC_t *) {
         o.broken = rscpbroken_stop_restartable;
         // 12 << 10 sets bits 12 and 13 and leaves the others as activated.
         o.iso2022 |= 12u << 10;
       }},
      {"output ISO-2022 group 15",
       [](rscpCObj_t &o, const rscpCCC_t *) { o.iso2022 |= 15u << 24; }},
  };
  for (const Row &r : rows) {
    // A fresh copy per row keeps the damage of one row out of the next.
    rscpCObj_t o = good;
    r.mutate(o, h);
    const Result res = Convert(o, "abc", 16);
    EXPECT_EQ(res.rc, RSCPEBADO) << r.name;
    EXPECT_EQ(res.consumed, 0) << r.name;
    EXPECT_EQ(res.out, "") << r.name;
  }
  rscpCObj_t f1 = good;
  f1.method = rscpm_1B_to_1B;
  // The offset itself lies inside the block, but only ten bytes remain behind it, so the check has
  // to cover the table's extent and not just its start.
  f1.ccci_f1_in_7 = h->length - 10;
  EXPECT_EQ(Convert(f1, "abc", 3).rc, RSCPEBADO);
}

}  // namespace
