// The header trace: headers built by Python's struct from the byte offsets
// of the gateway header, traced field by field and compared line by line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../ni/ni_hostsfile.h"
#include "cpic_tab_testutil.h"
#include "cpic_trc_testutil.h"
#include "krn/cpic/cpicstate.h"

namespace {

// Python writes the header (and the parameter block) as hex.
constexpr char kBuild[] = R"PY(
import struct, sys
def init_request():
    h = bytearray(80)
    struct.pack_into('>BBBBH', h, 0, 6, 202, 4, 0, 0xFFFF)
    h[10] = 0x01; h[11] = 2
    struct.pack_into('>I', h, 22, 1)
    struct.pack_into('>H', h, 26, 340)
    h[30] = 0x07; h[31] = 0x03
    h[40:48] = b' ' * 8
    h[48:56] = b'ZORDEST '; h[56:64] = b'gwhost  '; h[64:72] = b'sapgw00 '
    h[72:73] = b'C'; h[73] = 1
    struct.pack_into('>hh', h, 76, -1, -1)
    p = bytearray(340)
    p[72:72 + 17] = b'localhost.example'
    p[268:272] = bytes([127, 0, 0, 1])
    p[276:276 + 7] = b'ZORCPIC'
    return h, p
def receive_response():
    h = bytearray(80)
    struct.pack_into('>BBBB', h, 0, 6, 9, 4, 0)
    struct.pack_into('>ii', h, 32, 0, 0)
    h[40:48] = b'12345678'
    struct.pack_into('>iiii', h, 52, 2, 100, 1, 0)
    struct.pack_into('>hh', h, 76, 3, 7)
    return h, None
h, p = {'init': init_request, 'receive': receive_response}[sys.argv[1]]()
print(h.hex(), p.hex() if p else '', end='')
)PY";

// Each pair of hex digits becomes one byte, so "06ca" gives 0x06 and 0xca. An odd last digit is
// dropped, and an empty string gives an empty vector, which Analyze takes to mean that there is no
// parameter block.
std::vector<ZOR_RAW> FromHex(const std::string &hex) {
  std::vector<ZOR_RAW> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<ZOR_RAW>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The analysis lines of a header from Python, without the line prefixes.
std::string Analyze(const char *which, int direction) {
  TrcDir dir;
  const std::string script = dir.File("build.py");
  FILE *py = fopen(script.c_str(), "w");
  fputs(kBuild, py);
  // The script is still in stdio's buffer until this close; Python, started next, could otherwise
  // read an empty or cut file.
  fclose(py);
  std::istringstream parts(nitest::Run("PATH=/usr/bin:$PATH python3 " + script + " " + which));
  // For "receive" Python prints nothing after the blank, so the second extraction fails and parHex
  // stays empty.
  std::string hdrHex, parHex;
  parts >> hdrHex >> parHex;
  const std::vector<ZOR_RAW> header = FromHex(hdrHex), params = FromHex(parHex);
  // A failed Python run ends here: the text returned matches no expected trace, so the test fails
  // and shows what came back, and the analysis never reads past a short header.
  if (header.size() != 80) return "python gave " + hdrHex;
  const std::string path = dir.File("hdr.trc");
  FILE *file = fopen(path.c_str(), "w");
  // Zeroed but for the trace fields, so what is traced comes from the header and parameter bytes
  // alone.
  CONV_PROTO entry{};
  entry.trace_level = 2;
  entry.trace_file = file;
  STIAnalyzeAppcHdr(&entry, header.data(), params.empty() ? nullptr : params.data(), direction);
  // The second call writes to the same file. If level 1 traced anything, its lines would follow
  // the first call's and break the comparison.
  entry.trace_level = 1;
  STIAnalyzeAppcHdr(&entry, header.data(), nullptr, direction);  // below level 2: nothing
  fclose(file);
  std::istringstream lines(ReadText(path));
  std::string line, out;
  while (std::getline(lines, line)) {
    // Whatever stands before ">> " or the title is cut off, and a line with neither is dropped, so
    // the expected texts hold only the analysis.
    size_t at = line.find(">> ");
    if (at == std::string::npos) at = line.find("STIAnalyzeAppcHdr:");
    if (at != std::string::npos) out += line.substr(at) + "\n";
  }
  return out;
}

// The same two bytes FF FF are read by field: the UID is unsigned and gives 65535, the indexes at
// offset 76 are signed and give -1. Names fill eight bytes and keep their padding blanks in the
// trace, as the blank ConvId shows. The last three lines come from the parameter block: program
// name at offset 276, host at 72, address bytes 127, 0, 0, 1 at 268.
TEST(CpicHdr, InitialisationRequest) {
  EXPECT_EQ(Analyze("init", CPIC_HDR_REQUEST),
            "STIAnalyzeAppcHdr: analyze appc hdr\n"
            ">> reqtype     : APPC_REQ\n"
            ">> function    : ZOR_INIT\n"
            ">> CommIdx     : -1\n"
            ">> ConnIdx     : -1\n"
            ">> Version     : 6\n"
            ">> Trace       : 2\n"
            ">> Protocol    : CPIC\n"
            ">> UID         : 65535\n"
            ">> Mode        : 0\n"
            ">> ZorRc       : 0 (ZOR_O_K)\n"
            ">> AppcRc      : 0 (CM_OK)\n"
            ">> ConvId      :         \n"
            ">> Vector      : F_V_INITIALIZE_CONVERSATION F_V_ALLOCATE \n"
            ">> Info        : SYNC_CPIC_FUNCTION WITH_HOSTADDR WITH_GW_ZOR_PARAMS_HDR \n"
            ">> Info2       : WITH_LONG_LU_NAME \n"
            ">> DEST        : ZORDEST \n"
            ">> LU          : gwhost  \n"
            ">> TP          : sapgw00 \n"
            ">> CType       : C\n"
            ">> Cli Info    : EXTERNAL_CLIENT\n"
            ">> long TP     : ZORCPIC\n"
            ">> long LU     : localhost.example\n"
            ">> Addr (IPv4) : 127.0.0.1\n");
}

// The four words from offset 52 (2, 100, 1, 0) appear as data received, length, status and request
// to send. The vector, info and destination lines of a request must not show up in a response.
TEST(CpicHdr, ReceiveResponse) {
  EXPECT_EQ(Analyze("receive", CPIC_HDR_RESPONSE),
            "STIAnalyzeAppcHdr: analyze appc hdr\n"
            ">> reqtype     : APPC_RESPONSE\n"
            ">> function    : RECEIVE\n"
            ">> CommIdx     : 3\n"
            ">> ConnIdx     : 7\n"
            ">> Version     : 6\n"
            ">> Trace       : 0\n"
            ">> Protocol    : CPIC\n"
            ">> UID         : 0\n"
            ">> Mode        : 0\n"
            ">> ZorRc       : 0 (ZOR_O_K)\n"
            ">> AppcRc      : 0 (CM_OK)\n"
            ">> ConvId      : 12345678\n"
            ">> Data rec    : 2 (COMPLETE_DATA_RECEIVED)\n"
            ">> Rec Length  : 100\n"
            ">> Stat rec    : 1 (SEND_RECEIVED)\n"
            ">> ReqToSnd    : 0 (REQ_TO_SEND_NOT_RECEIVED)\n");
}

}  // namespace
