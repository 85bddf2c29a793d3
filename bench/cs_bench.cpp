// Throughput of the codecs on 1 MB of this machine's text: LZC against the
// system's compress/uncompress (a process per run, on a file in /tmp), LZH
// against zlib's raw deflate/inflate with a 16 KB window. The counter
// "ratio" is compressed size / plain size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "tests/compression/cs_testutil.h"

using namespace cstest;

namespace {

// Runs each codec and its peer over one shared text, built on first use and kept for the whole
// process, so that rates and ratios refer to the same input. Compression benchmarks repeat the
// full compression and derive the ratio from the output size; decompression benchmarks prepare
// their compressed input before the timed loop. Both directions count plain bytes as processed,
// which makes their throughput comparable.
const Bytes& Corpus() {
  static const Bytes b = MachineText(1 << 20);
  return b;
}

Bytes Ours(int option) { return Compress(option, Corpus(), 1 << 22, 1 << 22).out; }

void BM_LzcCompress(benchmark::State& st) {
  size_t out = 0;
  for (auto _ : st) out = Ours(CS_LZC).size();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Corpus().size()));
  st.counters["ratio"] = static_cast<double>(out) / static_cast<double>(Corpus().size());
}

void BM_LzcDecompress(benchmark::State& st) {
  // Compressed once, outside the loop, so only decompression is timed.
  Bytes s = Ours(CS_LZC);
  for (auto _ : st) benchmark::DoNotOptimize(Decompress(s, 1 << 22, 1 << 22).out.size());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Corpus().size()));
}

// The tool reads and writes files in /tmp: one process per iteration.
void BM_NcompressCompress(benchmark::State& st) {
  TempDir d;
  WriteFile(d.File("in"), Corpus());
  // -b13 caps the codes at 13 bits, -c writes to standard output, and -f keeps the output even if
  // it does not shrink. The measured time includes process start and file access.
  std::string cmd = "compress -f -c -b13 < " + d.File("in") + " > " + d.File("out.Z");
  for (auto _ : st) Sh(cmd);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Corpus().size()));
  st.counters["ratio"] =
      static_cast<double>(ReadFile(d.File("out.Z")).size()) / static_cast<double>(Corpus().size());
}

void BM_NcompressDecompress(benchmark::State& st) {
  TempDir d;
  WriteFile(d.File("in"), Corpus());
  Sh("compress -f -c -b13 < " + d.File("in") + " > " + d.File("in.Z"));
  std::string cmd = "uncompress -c < " + d.File("in.Z") + " > " + d.File("out");
  for (auto _ : st) Sh(cmd);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Corpus().size()));
}

void BM_LzhCompress(benchmark::State& st) {
  int level = static_cast<int>(st.range(0));
  size_t out = 0;
  // The level sits above the low four bits of the option: level 9 adds 9 << 4 = 0x90 to CS_LZH.
  for (auto _ : st) out = Ours(CS_LZH | (level << 4)).size();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Corpus().size()));
  st.counters["ratio"] = static_cast<double>(out) / static_cast<double>(Corpus().size());
}

Bytes ZlibDeflate(int level) {
  z_stream z{};
  // Negative window bits select raw deflate without header or checksum; 14 gives a window of 2^14
  // = 16384 bytes.
  deflateInit2(&z, level, Z_DEFLATED, -14, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the parameters set by deflateInit2, so it is taken afterwards. It leaves
  // room for the single Z_FINISH call, and total_out then trims the buffer.
  Bytes out(deflateBound(&z, Corpus().size()));
  z.next_in = const_cast<Bytef*>(Corpus().data());
  z.avail_in = static_cast<uInt>(Corpus().size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void BM_ZlibDeflate(benchmark::State& st) {
  int level = static_cast<int>(st.range(0));
  size_t out = 0;
  for (auto _ : st) out = ZlibDeflate(level).size();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Corpus().size()));
  st.counters["ratio"] = static_cast<double>(out) / static_cast<double>(Corpus().size());
}

void BM_LzhDecompress(benchmark::State& st) {
  Bytes s = Ours(CS_LZH);
  for (auto _ : st) benchmark::DoNotOptimize(Decompress(s, 1 << 22, 1 << 22).out.size());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Corpus().size()));
}

void BM_ZlibInflate(benchmark::State& st) {
  Bytes s = ZlibDeflate(6);
  Bytes out(Corpus().size() + 16);
  for (auto _ : st) {
    // A stream that reached its end cannot simply continue, so each pass sets up a new one and its
    // setup cost is part of the time.
    z_stream z{};
    // The window must be at least as large as the one ZlibDeflate used, and the sign must match
    // because the data has no zlib header.
    inflateInit2(&z, -14);
    z.next_in = s.data();
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    benchmark::DoNotOptimize(z.total_out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Corpus().size()));
}

BENCHMARK(BM_LzcCompress)->Unit(benchmark::kMillisecond);
// The work happens in child processes, which this process's CPU time would miss, so wall-clock
// time is used.
BENCHMARK(BM_NcompressCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LzcDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NcompressDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each Arg becomes a separate run and reaches the function as st.range(0).
BENCHMARK(BM_LzhCompress)->Arg(1)->Arg(2)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzhDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

}  // namespace
