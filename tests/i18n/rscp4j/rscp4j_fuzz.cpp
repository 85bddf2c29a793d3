// The native bodies of the ConverterJNI exports without JNI, on what Java
// could hand over: activated objects with mutated bytes, random ranges and
// array lengths, code-page arrays of any length and content, random input.
// Results are 0 or one converter code (1 included), the conversion loop's
// counts stay inside its input and buffer, and the range forms write only
// inside their output (exact-size heap buffers: AddressSanitizer sees more).
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/krn/rscp/rscp_conv_check.h"
#include "tests/krn/rscp/rscp_objs_fuzz.h"
#include "i18n/rscp4j/rscp4j.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/converter/rscpcsc.h"
#include "krn/rscp/core/rscpe.h"

namespace {
using rscpfuzz::Require;

const rscpfuzz::ObjSpec kPairs[] = {
    {"1100", "4103"}, {"4103", "1100"}, {"4103", "4110"}, {"8000", "4103"},
    {"4103", "8000"}, {"0120", "4103"}, {"4103", "4102"}, {"4103", "4103"},
};
constexpr size_t kN = sizeof kPairs / sizeof kPairs[0];

long Take(const uint8_t *&data, size_t &size) {
  if (size < 2) return 0;
  const long v = static_cast<int16_t>(data[0] | data[1] << 8);
  data += 2;
  size -= 2;
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const rscpCObj_t *objs = rscpfuzz::Activated(kPairs);
  if (size < 3) return 0;
  rscpCObj_t o = objs[data[0] % kN];
  const uint8_t what = data[1];
  size_t mutations = data[2] % 8;
  data += 3;
  size -= 3;
  if (mutations > size / 2) mutations = size / 2;
  rscpfuzz::Mutate(&o, data, mutations);
  data += 2 * mutations;
  size -= 2 * mutations;

  switch (what % 4) {
    case 0: {  // the whole-array conversion with its doubling retry
      std::vector<uint8_t> in(data, data + size);
      Rscp4jCnvBufCls buf;
      size_t consumed = 0, produced = 0;
      const rscpCObj_t start = o;
      const int rc = Rscp4jConvert(&o, in.data(), in.size(), &buf, &consumed, &produced);
      // A converter that its probe finds to map 0..255 to themselves (the
      // Latin-1 paths of the exports) converts every text of such units so.
      rscpCObj_t probed = start;
      if (Rscp4jLatin1Identity(&probed, true)) {
        Require(rc == 0 && consumed == in.size() && produced == 2 * in.size());
        for (size_t i = 0; i < in.size(); ++i) {
          uint16_t unit;
          std::memcpy(&unit, buf.data() + 2 * i, 2);
          Require(unit == in[i]);
        }
      }
      // One that takes ASCII bytes alone (the ASCII path of ConvertXToC)
      // converts every text of them without the bytes it names so, and the
      // test of a text for such bytes says so exactly.
      probed = start;
      uint8_t others[4];
      const int nOthers = Rscp4jAsciiIdentity(&probed, others);
      if (nOthers >= 0) {
        Require(nOthers <= 4);
        bool ascii = true;
        for (uint8_t b : in)
          ascii =
              ascii && b <= 0x7F && std::memchr(others, b, static_cast<size_t>(nOthers)) == nullptr;
        Require(Rscp4jIsAsciiWithout(in.data(), in.size(), others, nOthers) == ascii);
        if (ascii) {
          Require(rc == 0 && consumed == in.size() && produced == 2 * in.size());
          for (size_t i = 0; i < in.size(); ++i) {
            uint16_t unit;
            std::memcpy(&unit, buf.data() + 2 * i, 2);
            Require(unit == in[i]);
          }
        }
      }
      probed = start;
      if (in.size() % 2 == 0 && Rscp4jLatin1Identity(&probed, false)) {
        std::vector<uint16_t> chars(in.size() / 2);
        if (!chars.empty()) std::memcpy(chars.data(), in.data(), in.size());
        bool narrow = true;
        for (uint16_t u : chars) narrow = narrow && u <= 0xFF;
        if (narrow) {
          Require(rc == 0 && consumed == in.size() && produced == chars.size());
          for (size_t i = 0; i < produced; ++i) Require(buf.data()[i] == chars[i]);
        }
      }
      Require(rscpfuzz::OneCode(rc));
      Require(consumed <= in.size() && produced <= buf.capacity());
      // The output read as the chars of a String: Latin-1 exactly when
      // every unit is, and then narrowed unit by unit (exact-size copies).
      std::vector<uint16_t> units(produced / 2);
      if (!units.empty()) std::memcpy(units.data(), buf.data(), units.size() * 2);
      bool latin1 = true;
      for (uint16_t u : units) latin1 = latin1 && u <= 0xFF;
      Require(Rscp4jIsLatin1(units.data(), units.size()) == latin1);
      if (latin1) {
        std::vector<uint8_t> bytes(units.size());
        Rscp4jNarrow(units.data(), units.size(), bytes.data());
        for (size_t i = 0; i < units.size(); ++i) Require(bytes[i] == units[i]);
      }
      break;
    }
    case 1: {  // a range form: arguments as Java gives them
      const long inLen = Take(data, size) & 0x3FF, from = Take(data, size), to = Take(data, size);
      const long outLen = Take(data, size) & 0x3FF, outFrom = Take(data, size),
                 outTo = Take(data, size);
      const int inUnit = (what & 4) ? 2 : 1, outUnit = 3 - inUnit;
      const int rc = Rscp4jCheckRanges(inLen, from, to, outLen, outFrom, outTo);
      Require(rc == 0 || rc == RSCPEINVAL);
      if (rc != 0) break;
      std::vector<uint8_t> in(static_cast<size_t>(to - from) * inUnit);
      for (size_t i = 0; i < in.size() && i < size; ++i) in[i] = data[i];
      std::vector<uint8_t> out(static_cast<size_t>(outTo - outFrom) * outUnit);
      const Rscp4jOnce r =
          Rscp4jConvertOnce(&o, in.data(), in.size(), inUnit, out.data(), out.size(), outUnit);
      Require(rscpfuzz::OneCode(r.code));
      Require(r.written >= 0 && r.written <= outTo - outFrom);
      Require(r.consumed >= 0 && r.consumed <= to - from);
      break;
    }
    case 2: {  // a code-page array of any length
      std::vector<uint16_t> chars;
      for (size_t i = 0; i + 1 < size && chars.size() < 8; i += 2)
        chars.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
      ZOR_UC cp[4];
      const long n = (what & 0x80) ? -1 : static_cast<long>(chars.size());
      const rscpErr_t before = *rscple_last_error();
      const int rc = Rscp4jGetCodePage("cp", n < 0 ? nullptr : chars.data(), n, cp);
      Require(rc == 0 || rc == RSCPEINVAL);
      Require(rc != 0 || n == 4);
      // A refused array leaves the thread's last error as it was.
      Require(rc == 0 || std::memcmp(rscple_last_error(), &before, sizeof before) == 0);
      break;
    }
    default: {
      const int t = rscpCGetShortCutType(&o);
      Require(t >= 0 && t <= 6);
      break;
    }
  }
  return 0;
}
