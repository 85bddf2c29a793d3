// File compression of both codecs, file comparison, the older interface on
// the fixed handles, the trace output and its hex dump.
#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

std::string g_trace;

void Capture(const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_trace += buf;
}

TEST(CsFile, CompressDecompressVerifyBothCodecs) {
  TempDir d;
  Bytes text = Corpora()[2].data;
  ASSERT_TRUE(WriteFile(d.File("in"), text));
  struct {
    const char *what;
    bool record;
    int option;
    ZOR_RAW alg;
    unsigned bufs;
  } cases[] = {
      {"no record: LZC", false, 0, 0x11, 0},
      {"option -1: LZH level 2", true, -1, 0x12, 0},
      {"LZH level 9, small buffers", true, CS_LZH | 0x90, 0x12, 60},
      {"LZC in CRC blocks", true, CS_LZC | CS_CRC_BLOCKS, 0x19, 1000},
      {"LZH in CRC blocks", true, CS_LZH | CS_CRC_BLOCKS, 0x1A, 51},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CS_FILE_INFO info{};
    info.option = c.option;
    info.in_buf_size = info.out_buf_size = c.bufs;
    ASSERT_EQ(CsFileCompress(d.File("in").c_str(), d.File("z").c_str(), c.record ? &info : nullptr),
              CS_END_OF_STREAM);
    Bytes z = ReadFile(d.File("z"));
    ASSERT_GE(z.size(), 8u);
    EXPECT_EQ(z[4], c.alg);
    if (c.record) {
      EXPECT_EQ(info.in_bytes, text.size());
      EXPECT_EQ(info.out_bytes, z.size());
    }
    CS_FILE_INFO back{};
    back.in_buf_size = back.out_buf_size = c.bufs;
    ASSERT_EQ(CsFileDecompress(d.File("z").c_str(), d.File("out").c_str(), &back),
              CS_END_OF_STREAM);
    EXPECT_EQ(back.out_bytes, text.size());
    EXPECT_EQ(back.in_bytes, z.size());
    EXPECT_EQ(CsVerifyFiles(d.File("in").c_str(), d.File("out").c_str()), CS_OK);
  }
}

TEST(CsFile, Failures) {
  TempDir d;
  ASSERT_TRUE(WriteFile(d.File("empty"), {}));
  EXPECT_EQ(CsFileCompress(d.File("empty").c_str(), d.File("z").c_str(), nullptr), CS_E_FILE_EMPTY);
  EXPECT_TRUE(ReadFile(d.File("z")).empty());
  EXPECT_EQ(CsFileCompress(d.File("missing").c_str(), d.File("z").c_str(), nullptr),
            CS_E_FILE_IN_OPEN);
  EXPECT_EQ(CsFileCompress(d.File("empty").c_str(), (d.File("no/dir")).c_str(), nullptr),
            CS_E_FILE_OUT_OPEN);
  ASSERT_TRUE(WriteFile(d.File("short"), {1, 2, 3}));
  EXPECT_EQ(CsFileDecompress(d.File("short").c_str(), d.File("o").c_str(), nullptr),
            CS_E_FILE_HEADER);
  ASSERT_TRUE(WriteFile(d.File("nohead"), Bytes(20, 7)));
  EXPECT_EQ(CsFileDecompress(d.File("nohead").c_str(), d.File("o").c_str(), nullptr),
            CS_E_FILE_HEADER);
  // Files are closed and handles given back on every path: all 498 are free.
  std::vector<int> held;
  for (int h; (h = CsSearchNewHandle()) > 0;) held.push_back(h);
  EXPECT_EQ(held.size(), 498u);
  for (int h : held) EXPECT_EQ(CsRCloseHandle(h), CS_OK);

  ASSERT_TRUE(WriteFile(d.File("a"), {1, 2, 3}));
  ASSERT_TRUE(WriteFile(d.File("b"), {1, 2, 4}));
  ASSERT_TRUE(WriteFile(d.File("c"), {1, 2}));
  EXPECT_EQ(CsVerifyFiles(d.File("a").c_str(), d.File("b").c_str()), CS_E_FILE_DIFFER);
  EXPECT_EQ(CsVerifyFiles(d.File("a").c_str(), d.File("c").c_str()), CS_E_FILE_DIFFER);
  EXPECT_EQ(CsVerifyFiles(d.File("x").c_str(), d.File("a").c_str()), CS_E_FILE_IN_OPEN);
  EXPECT_EQ(CsVerifyFiles(d.File("a").c_str(), d.File("x").c_str()), CS_E_FILE_OUT_OPEN);
  EXPECT_EQ(CsVerifyFiles(d.File("a").c_str(), d.File("a").c_str()), CS_OK);
}

// A device that refuses every write: output smaller than one stdio buffer
// reaches it only at the close, and that failure is the call's result as
// a failed write of a larger output is.
TEST(CsFile, FailedCloseOfTheOutputIsAFailedWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "no /dev/full";
#else
  TempDir d;
  ASSERT_TRUE(WriteFile(d.File("small"), Bytes(100, 3)));
  Bytes noise(200000);
  uint32_t x = 1;
  for (auto &b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  ASSERT_TRUE(WriteFile(d.File("large"), noise));
  for (const char *in : {"small", "large"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CsFileCompress(d.File(in).c_str(), "/dev/full", nullptr), CS_E_FILE_WRITE);
    ASSERT_EQ(CsFileCompress(d.File(in).c_str(), d.File("z").c_str(), nullptr), CS_END_OF_STREAM);
    EXPECT_EQ(CsFileDecompress(d.File("z").c_str(), "/dev/full", nullptr), CS_E_FILE_WRITE);
  }
#endif
}

// A truncated file ends decompression with an error, never a loop or 1.
TEST(CsFile, TruncatedStreamsFail) {
  TempDir d;
  ASSERT_TRUE(WriteFile(d.File("in"), Corpora()[3].data));
  for (int option : {0, 2, 8, 10}) {  // LZC, LZH, each also in CRC blocks
    CS_FILE_INFO info{};
    info.option = option;
    ASSERT_EQ(CsFileCompress(d.File("in").c_str(), d.File("z").c_str(), &info), CS_END_OF_STREAM);
    Bytes z = ReadFile(d.File("z"));
    // (Without its last two bytes an LZH stream has lost its end-of-block
    // code; the last byte alone is the zero byte after the final block.)
    for (size_t keep : {z.size() - 2, z.size() / 2, size_t{9}}) {
      SCOPED_TRACE("option " + std::to_string(option) + " keep " + std::to_string(keep));
      ASSERT_TRUE(WriteFile(d.File("t"), Bytes(z.begin(), z.begin() + static_cast<long>(keep))));
      int rc = CsFileDecompress(d.File("t").c_str(), d.File("o").c_str(), nullptr);
      EXPECT_LT(rc, 0);
    }
  }
}

TEST(CsOlder, FixedHandlesRoundTripAndTrace) {
  const Bytes &text = Corpora()[2].data;
  ZOR_RAW out[70000];
  int rd = 0, wr = 0;
  ASSERT_EQ(_CsInitCompr(out, static_cast<int>(text.size()), CS_LZH), CS_OK);
  EXPECT_EQ(CsTestValidHandle(300), 1);
  int pos = 8;
  int rc = _CsCompr(static_cast<int>(text.size()), text.data(), static_cast<int>(text.size()),
                    out + pos, static_cast<int>(sizeof out) - pos, 0, &rd, &wr);
  ASSERT_EQ(rc, CS_END_OF_STREAM);
  pos += wr;
  Bytes plain(text.size() + 10);
  ASSERT_EQ(_CsInitDecompr(out), CS_OK);
  rc = _CsDecompr(out + 8, pos - 8, plain.data(), static_cast<int>(plain.size()), 0, &rd, &wr);
  ASSERT_EQ(rc, CS_END_OF_STREAM);
  EXPECT_TRUE(Bytes(plain.begin(), plain.begin() + wr) == text);

  // The Ex forms trace their calls when the mask is exactly 16.
  pCsTrc = Capture;
  g_cs_debug = 16;
  g_trace.clear();
  EXPECT_EQ(_CsInitComprEx(out, 5, CS_LZC, "caller.c", 42), CS_OK);
  EXPECT_EQ(_CsComprEx(5, reinterpret_cast<const ZOR_RAW *>("aaaaa"), 5, out + 8, 100, 0, &rd, &wr,
                       "caller.c", 43),
            CS_END_OF_STREAM);
  g_cs_debug = 0;
  EXPECT_NE(g_trace.find("CS: caller.c(42): CsInitCompr:  rc = 0\n"), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("CS: caller.c(43): CsCompr:  option = 0  rc = 1\n"), std::string::npos)
      << g_trace;
  pCsTrc = nullptr;
  EXPECT_EQ(CsTestValidHandle(299), 0);
  EXPECT_EQ(CsTestValidHandle(800), 0);
  EXPECT_EQ(CsRGetStorageSize(), 0);
}

TEST(CsOlder, HexDumpLayout) {
  pCsTrc = Capture;
  g_trace.clear();
  ZOR_RAW data[25];
  for (int i = 0; i < 25; i++) data[i] = static_cast<ZOR_RAW>(i < 3 ? 'A' + i : i);
  TshowBuf(data, 25, 45 + 25);
  pCsTrc = nullptr;
  std::string l1 = g_trace.substr(0, g_trace.find('\n'));
  std::string l2 = g_trace.substr(g_trace.find('\n') + 1);
  EXPECT_EQ(l1.substr(0, 13), "        40 | ");
  // Column 5 starts after 5 blank columns and the group space.
  EXPECT_EQ(l1.substr(13, 11), std::string(11, ' '));
  EXPECT_EQ(l1.substr(24, 11), "4142430304 ");  // columns 5 to 9, then the space before 10
  EXPECT_EQ(l2.substr(0, 13), "        60 | ");
  EXPECT_NE(l1.find(" | "), l1.rfind(" | "));
  EXPECT_NE(l1.find("ABC"), std::string::npos);
  EXPECT_EQ(std::count(g_trace.begin(), g_trace.end(), '\n'), 2);
}

// The sum of the numbers behind every occurrence of label.
long SumAfter(const std::string &text, const std::string &label) {
  long sum = 0;
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
    sum += std::strtol(text.c_str() + at + label.size(), nullptr, 10);
  return sum;
}

// Mask 1: the call that ends a stream writes its read/written line, then
// the end-of-stream pair, and nothing after it; in both directions, plain
// and in CRC blocks.
TEST(CsOlder, EndOfStreamPairFollowsTheReadWrittenLine) {
  const Bytes data(Corpora()[2].data.begin(), Corpora()[2].data.begin() + 3000);
  for (int option : {int{CS_LZC}, int{CS_LZH}, CS_LZC | CS_CRC_BLOCKS, CS_LZH | CS_CRC_BLOCKS}) {
    SCOPED_TRACE(option);
    pCsTrc = Capture;
    g_cs_debug = 1;
    g_trace.clear();
    Result r = Compress(option, data, 1000, 5000);
    const std::string comp = g_trace;
    g_trace.clear();
    Result d = Decompress(r.out, 700, 5000);
    const std::string decomp = g_trace;
    g_cs_debug = 0;
    pCsTrc = nullptr;
    ASSERT_EQ(r.rc, CS_END_OF_STREAM);
    ASSERT_EQ(d.rc, CS_END_OF_STREAM);
    const struct {
      const std::string &trace;
      const char *read_line, *first, *second;
    } ends[] = {
        {comp, "    compress: read = ", "<<CsRCompress: end of stream: original CRC = ",
         "                              compress CRC = "},
        {decomp, "    decompress: read = ", "<<CsRDecompress: end of stream: original CRC = ",
         "                                compress CRC = "}};
    for (const auto &e : ends) {
      // The last three lines of the trace.
      std::vector<std::string> lines;
      size_t end = e.trace.size();
      while (lines.size() < 3 && end > 0) {
        size_t from = e.trace.rfind('\n', end - 2);
        from = from == std::string::npos ? 0 : from + 1;
        lines.insert(lines.begin(), e.trace.substr(from, end - from));
        end = from;
      }
      ASSERT_EQ(lines.size(), 3u) << e.trace;
      EXPECT_EQ(lines[0].rfind(e.read_line, 0), 0u) << e.trace;
      EXPECT_EQ(lines[1].rfind(e.first, 0), 0u) << e.trace;
      EXPECT_EQ(lines[2].rfind(e.second, 0), 0u) << e.trace;
    }
  }
}

TEST(CsOlder, DebugTraceOfStreamCalls) {
  pCsTrc = Capture;
  g_cs_debug = 1;
  g_trace.clear();
  const Bytes &plain = Corpora()[2].data;
  ASSERT_GE(plain.size(), 5000u);
  const Bytes head(plain.begin(), plain.begin() + 5000);
  Result r = Compress(CS_LZC | CS_CRC_BLOCKS, head, 5000, 3000);
  Result d = Decompress(r.out, 5000, 5000);
  g_cs_debug = 0;
  pCsTrc = nullptr;
  EXPECT_EQ(d.rc, CS_END_OF_STREAM);
  EXPECT_NE(g_trace.find(">>CsRCompress: handle ="), std::string::npos);
  EXPECT_NE(g_trace.find("<<CsRCompress: end of stream: original CRC ="), std::string::npos);
  EXPECT_NE(g_trace.find("<<CsRDecompress: end of stream: original CRC ="), std::string::npos);
  EXPECT_NE(g_trace.find("    new block:  length ="), std::string::npos);

  // A CRC-block stream shows its running CRCs in every call, both ways; a
  // block that waits in the block buffer says so. The last plain CRC of
  // each direction is the register over all 5000 bytes.
  const uint32_t reg = CRC32Buf(0xFFFFFFFFu, head.data(), 5000);
  char compressed[80], decompressed[80];
  snprintf(compressed, sizeof compressed, "    original data: pos =   5000   CRC = %8x\n", reg);
  snprintf(decompressed, sizeof decompressed, "    original data: pos =  5000  CRC = %8x\n", reg);
  for (int room : {3000, 1000}) {
    SCOPED_TRACE(room);
    pCsTrc = Capture;
    g_cs_debug = 1;
    g_trace.clear();
    r = Compress(CS_LZC | CS_CRC_BLOCKS, head, 5000, static_cast<size_t>(room));
    const std::string comp = g_trace;
    g_trace.clear();
    d = Decompress(r.out, 700, 5000);
    const std::string decomp = g_trace;
    g_cs_debug = 0;
    pCsTrc = nullptr;
    ASSERT_EQ(d.rc, CS_END_OF_STREAM);
    EXPECT_EQ(d.out, head);
    EXPECT_NE(comp.find(compressed), std::string::npos) << comp;
    EXPECT_NE(comp.find("    compress data: pos = "), std::string::npos);
    EXPECT_EQ(comp.find("    using temporary buffer... \n") != std::string::npos, room <= 1023);
    EXPECT_NE(decomp.find("    input data: pos "), std::string::npos) << decomp;
    EXPECT_NE(decomp.find(decompressed), std::string::npos) << decomp;
    EXPECT_NE(decomp.find("    compress data: pos = "), std::string::npos);
  }

  // Mask 4 dumps each call's data in place of the read/written line: the
  // dumped lengths add up to the stream's bytes.
  pCsTrc = Capture;
  g_cs_debug = 1 | 4;
  g_trace.clear();
  r = Compress(CS_LZH | CS_CRC_BLOCKS, head, 1500, 1000);
  const std::string comp4 = g_trace;
  g_trace.clear();
  d = Decompress(r.out, 700, 5000);
  const std::string decomp4 = g_trace;
  g_cs_debug = 0;
  pCsTrc = nullptr;
  ASSERT_EQ(d.rc, CS_END_OF_STREAM);
  EXPECT_EQ(SumAfter(comp4, "\n    compr: original data: len = "), 5000);
  EXPECT_EQ(SumAfter(comp4, "\n    compr: compress data: len = "), static_cast<long>(r.out.size()));
  EXPECT_EQ(SumAfter(decomp4, "\n    decompr: original data: len = "), 5000);
  EXPECT_EQ(SumAfter(decomp4, "\n    decompr: compress data: len = "),
            static_cast<long>(r.out.size()));
  EXPECT_EQ(comp4.find("    compress: read ="), std::string::npos);
  EXPECT_NE(comp4.find("         0 | "), std::string::npos);  // the first dump line

  // Plain streams keep their CRCs for the trace too; mask 4 adds dumps.
  pCsTrc = Capture;
  g_cs_debug = 1 | 4;
  g_trace.clear();
  const Bytes small(Corpora()[2].data.begin(), Corpora()[2].data.begin() + 100);
  Result p = Compress(CS_LZH, small, 5000, 3000);
  g_cs_debug = 0;
  pCsTrc = nullptr;
  EXPECT_EQ(p.rc, CS_END_OF_STREAM);
  char want[80];
  snprintf(want, sizeof want, "original CRC = %8x (pos 100)",
           static_cast<unsigned>(~CRC32Buf(0xFFFFFFFFu, small.data(), 100)));
  EXPECT_NE(g_trace.find(want), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("    compr: original data: len = 100"), std::string::npos);
  EXPECT_NE(g_trace.find("         0 | "), std::string::npos);  // the dump's first line
}

// The last "early decompress" result of a trace, or 99 when there is none.
int LastSelfTest(const std::string &trace, int *count) {
  static const std::string kLine = "    early decompress: rc = ";
  int rc = 99;
  *count = 0;
  for (size_t at = trace.find(kLine); at != std::string::npos; at = trace.find(kLine, at + 1)) {
    rc = atoi(trace.c_str() + at + kLine.size());
    ++*count;
  }
  return rc;
}

// Mask 2 decompresses what every compressing call wrote on a second handle
// and gives that handle back at the stream's end; a call whose output
// unpacks to more than the scratch room is checked in several rounds.
TEST(CsOlder, SelfTestOfCompressingCalls) {
  const Bytes &text = Corpora()[2].data;
  const Bytes head(text.begin(), text.begin() + 5000);
  const Bytes same(300000, 'a');
  const struct {
    int option;
    const Bytes *data;
    size_t in_chunk, room;
  } cases[] = {{CS_LZH, &head, 700, 3000},
               {CS_LZC | CS_CRC_BLOCKS, &head, 1500, 1000},
               {CS_LZC, &same, same.size(), 400000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    CsIResetHandleTable();
    pCsTrc = Capture;
    g_cs_debug = 2;
    g_trace.clear();
    Result r = Compress(c.option, *c.data, c.in_chunk, c.room);
    g_cs_debug = 0;
    pCsTrc = nullptr;
    EXPECT_EQ(r.rc, CS_END_OF_STREAM);
    int count = 0;
    EXPECT_EQ(LastSelfTest(g_trace, &count), CS_END_OF_STREAM) << g_trace;
    EXPECT_GE(count, 2);  // the header's call and the data's
    EXPECT_EQ(g_trace.find("early decompress: rc = -"), std::string::npos) << g_trace;
    EXPECT_EQ(CsTestValidHandle(CS_HANDLE_BASE + 3), 0);  // the test handle, given back
  }

  // No handle left for the test: the starting call fails with -81.
  CsIResetHandleTable();
  std::vector<int> taken;
  for (int h; (h = CsSearchNewHandle()) >= 0;) taken.push_back(h);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(CsRCloseHandle(taken.back()), CS_OK);
  taken.pop_back();
  pCsTrc = Capture;
  g_cs_debug = 2;
  g_trace.clear();
  Result r = Compress(CS_LZH, head, 700, 3000);
  g_cs_debug = 0;
  pCsTrc = nullptr;
  for (int h : taken) EXPECT_EQ(CsRCloseHandle(h), CS_OK);
  EXPECT_EQ(r.rc, CS_E_INVALID_HANDLE);
  EXPECT_NE(g_trace.find("\nERROR: CsRCompress: early decompress: Invalid handle\n"),
            std::string::npos)
      << g_trace;
  CsIResetHandleTable();
}

TEST(CsOlder, DefaultTraceFile) {
  // The file is opened once per process, in the directory current then: a
  // repeated run writes to the one of the first run and finds its lines.
  static TempDir d;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(d.path.c_str()), 0);
  ZOR_RAW out[64];
  EXPECT_EQ(_CsInitComprEx(out, 5, CS_LZC, "f.c", 1), CS_OK);  // installs the file writer
  EXPECT_EQ(pCsTrc, &CsTPrintf);
  const Bytes before = ReadFile(d.File("cstrace.trc"));
  pCsTrc("hello %d\n", 7);
  Bytes f = ReadFile(d.File("cstrace.trc"));
  EXPECT_EQ(std::string(f.begin(), f.end()),
            std::string(before.begin(), before.end()) + "hello 7\n");
  ASSERT_EQ(chdir(cwd), 0);
  pCsTrc = nullptr;
}

}  // namespace
