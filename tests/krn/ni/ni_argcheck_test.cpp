// Every argument check: "<function>: parameter invalid (<condition>)" with
// NIEINVAL in the error information and the same text as a warning line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "krn/thr/thr.h"
#include "ni_testutil.h"

namespace {

// One refusal to provoke: the call, the value it must return and the text it must leave in both
// the error information and the trace.
struct Check {
  // Compared whole with the recorded detail and searched for in the trace, so it has to match
  // letter for letter, spaces included.
  const char *detail;
  // Runs only when the loop reaches its row. The lambdas capture the test's locals by reference,
  // so they must not outlive the test body.
  std::function<int()> call;
  // NIEINVAL in the other rows, but 0 for NiAddrMatch and NiAddrStrMatch; there the refusal shows
  // only in the error information and the trace.
  int failValue;  // what the function returns on the refusal
};

// Works through a table of bad calls in order, each starting from cleared error information and an
// empty trace, so that what is read afterwards comes from that call. The order of the rows
// matters, since the last group starts the layer, and the closing loop calls NiExit until the
// start count is back to zero.
TEST(NiArgCheck, EveryConditionIsNamed) {
  ThrProcInit();
  NI_NODEADDR a = NI_ADDR_LOCAL_I4_INIT, m = NI_ADDR_LOCAL_I4_INIT;
  // Larger than any length the rows pass with it (at most 107), so the short lengths are only
  // claims about the buffer.
  ZOR_UC buf[128];
  // These differ in address family alone, which selects the length condition: 3 bytes are too few
  // for an IPv4 address of 4, and 15 too few for an IPv6 address of 16. No row needs an open
  // socket, hence the descriptor -1.
  SI_SOCK s4{-1, SI_AF_INET, SI_SOCK_STREAM, 0}, s6{-1, SI_AF_INET6, SI_SOCK_STREAM, 0},
      su{-1, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  // Sized for a path because the same zeroed bytes stand in for each kind of address.
  ZOR_RAW raw[SI_UDS_PATH_BUF] = {};
  const sockaddr *sa = reinterpret_cast<const sockaddr *>(raw);
  // Needed to reach the longer text limit: a length of 45 is refused for this address, while the
  // row without an address meets the IPv4 limit at 15.
  NI_NODEADDR v6 = NI_ADDR_LOCAL_I6_INIT;
  NI_PARAM_DATA boolAsUint{}, nullPath{}, pathAsUint{};
  boolAsUint.param = NIP_PORTRANGE;
  // The parameter is expected as NI_DT_BOOL, so this datatype is the mismatch.
  boolAsUint.datatype = NI_DT_UINT;
  nullPath.param = NIP_UDS_PATH;
  // The datatype is right and the pointer stays null from the initialiser, leaving the pointer as
  // the only reason to refuse.
  nullPath.datatype = NI_DT_UCPTR;
  pathAsUint.param = NIP_UDS_PATH;
  pathAsUint.datatype = NI_DT_UINT;
  // A usable pointer leaves the wrong datatype as the only reason to refuse.
  pathAsUint.value.ucptr_val = buf;
  // A datagram entry: those close through their own functions.
  auto Datagram = [](NI_STAT state) {
    NITAB *p = nullptr;
    // Leaves early because the entry pointer is used below.
    if (NiICreateHandle(&p, NI_INITIAL_CON, &tf) != 0) return NI_INVALID_HDL;
    // Sets the state that the expected text names as mType, a different one for each of the two
    // close functions.
    NiISetStat(p, state, cU("test"));
    ErrFree();
    return p->mHdl;
  };
  // Length rows sit close to their limits: NiAddrMaskToStr is refused at 91, while its
  // null-pointer rows pass 92 so that the length is not the reason. The expected name can differ
  // from the function called, as NiConvSiAddr2 reports as NiConvSiAddr. NiInit3 must refuse -1 by
  // the same upper-limit condition as 32769. NiAddrToStr2 returns text, so its lambda turns
  // "<ERR>" into NIEINVAL to fit the table.
  const Check checks[] = {
      {"NiAddrToStr: parameter invalid (pNodeAddrStr == NULL)",
       [&] { return NiAddrToStr(&a, nullptr, 46, 0); }, NIEINVAL},
      {"NiAddrToStr: parameter invalid (bufferLen < NI_IPv4ADDR_STR_LEN)",
       [&] { return NiAddrToStr(nullptr, buf, 15, 0); }, NIEINVAL},
      {"NiAddrMaskToStr: parameter invalid (pNodeAddr == NULL)",
       [&] { return NiAddrMaskToStr(nullptr, &m, buf, 92); }, NIEINVAL},
      {"NiAddrMaskToStr: parameter invalid (pNodeAddrMask == NULL)",
       [&] { return NiAddrMaskToStr(&a, nullptr, buf, 92); }, NIEINVAL},
      {"NiAddrMaskToStr: parameter invalid (pNodeAddrStr == NULL)",
       [&] { return NiAddrMaskToStr(&a, &m, nullptr, 92); }, NIEINVAL},
      {"NiAddrMaskToStr: parameter invalid (bufferLen < NI_ADDRMASK_STR_LEN)",
       [&] { return NiAddrMaskToStr(&a, &m, buf, 91); }, NIEINVAL},
      {"NiStrToAddrMask: parameter invalid (pNodeAddr == NULL)",
       [&] { return NiStrToAddrMask(cU("::1"), nullptr, &m, nullptr); }, NIEINVAL},
      {"NiStrToAddrMask: parameter invalid (pNodeAddrStr == NULL)",
       [&] { return NiStrToAddrMask(nullptr, &a, &m, nullptr); }, NIEINVAL},
      {"NiStrToAddrMask: parameter invalid (pNodeAddrMask == NULL)",
       [&] { return NiStrToAddrMask(cU("::1"), &a, nullptr, nullptr); }, NIEINVAL},
      {"NiStrToAddr: parameter invalid (pNodeAddr == NULL)",
       [&] { return NiStrToAddr(nullptr, cU("::1")); }, NIEINVAL},
      {"NiStrToAddr: parameter invalid (pNodeAddrStr == NULL)",
       [&] { return NiStrToAddr(&a, nullptr); }, NIEINVAL},
      {"NiStrToAddrAndPort: parameter invalid (pStr == NULL)",
       [&] { return NiStrToAddrAndPort(nullptr, &a, nullptr, nullptr); }, NIEINVAL},
      {"NiStrToAddrAndPort: parameter invalid (pNodeAddr == NULL)",
       [&] { return NiStrToAddrAndPort(cU("::1"), nullptr, nullptr, nullptr); }, NIEINVAL},
      {"NiServToStr: parameter invalid (pServNoStr == NULL)",
       [&] { return NiServToStr(1, nullptr, 6); }, NIEINVAL},
      {"NiServToStr: parameter invalid (bufferLen < NI_SERVNO_STR_LEN)",
       [&] { return NiServToStr(1, buf, 5); }, NIEINVAL},
      {"NiAddrMatch: parameter invalid (pNodeAddrA == NULL)",
       [&] { return NiAddrMatch(nullptr, &a, &m); }, 0},
      {"NiAddrMatch: parameter invalid (pNodeAddrB == NULL)",
       [&] { return NiAddrMatch(&a, nullptr, &m); }, 0},
      {"NiAddrMatch: parameter invalid (pNodeAddrMask == NULL)",
       [&] { return NiAddrMatch(&a, &a, nullptr); }, 0},
      {"NiAddrStrMatch: parameter invalid (pNodeAddrStrA == NULL)",
       [&] { return NiAddrStrMatch(nullptr, cU("::1")); }, 0},
      {"NiAddrStrMatch: parameter invalid (pNodeAddrStrB == NULL)",
       [&] { return NiAddrStrMatch(cU("::1"), nullptr); }, 0},
      {"NiConvSiAddr: parameter invalid (pSocket == NULL)",
       [&] { return NiConvSiAddr(nullptr, raw, 4, nullptr, &a, nullptr, nullptr, 0); }, NIEINVAL},
      {"NiConvSiAddr: parameter invalid (pAddr == NULL)",
       [&] { return NiConvSiAddr(&s4, nullptr, 4, nullptr, &a, nullptr, nullptr, 0); }, NIEINVAL},
      {"NiConvSiAddr: parameter invalid (pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN)",
       [&] { return NiConvSiAddr(&s4, raw, 4, nullptr, &a, nullptr, buf, 107); }, NIEINVAL},
      {"NiConvSiAddr: parameter invalid (addrLen < SI_INADDR_LEN)",
       [&] { return NiConvSiAddr(&s4, raw, 3, nullptr, &a, nullptr, nullptr, 0); }, NIEINVAL},
      {"NiConvSiAddr: parameter invalid (addrLen < SI_IN6ADDR_LEN)",
       [&] { return NiConvSiAddr(&s6, raw, 15, nullptr, &a, nullptr, nullptr, 0); }, NIEINVAL},
      {"NiConvSiAddr: parameter invalid (addrLen < SI_UDS_PATH_LEN)",
       [&] { return NiConvSiAddr(&su, raw, 107, nullptr, &a, nullptr, nullptr, 0); }, NIEINVAL},
      {"NiConvSiAddr: parameter invalid (pSocket == NULL)",
       [&] { return NiConvSiAddr2(nullptr, sa, 16, &a, nullptr, nullptr, 0); }, NIEINVAL},
      {"NiConvSiAddr: parameter invalid (pSockAddr == NULL)",
       [&] { return NiConvSiAddr2(&s4, nullptr, 16, &a, nullptr, nullptr, 0); }, NIEINVAL},
      {"NiConvSiAddr: parameter invalid (pUDSPath != NULL && udsPathLen < NI_UDS_PATH_LEN)",
       [&] { return NiConvSiAddr2(&s4, sa, 16, &a, nullptr, buf, 100); }, NIEINVAL},
      {"NiSetParamEx: parameter invalid (pParamData == NULL)",
       [&] { return NiSetParamEx(nullptr); }, NIEINVAL},
      {"NiGetParamEx: parameter invalid (pParamData == NULL)",
       [&] { return NiGetParamEx(nullptr); }, NIEINVAL},
      {"NiInit2: parameter invalid (maxHandles <= 0)", [&] { return NiInit2(0); }, NIEINVAL},
      {"NiInit2: parameter invalid (maxHandles <= 0)", [&] { return NiInit2(-5); }, NIEINVAL},
      {"NiInit3: parameter invalid (maxHandles > NI_MAX_HDLS)", [&] { return NiInit3(32769); },
       NIEINVAL},
      {"NiInit3: parameter invalid (maxHandles > NI_MAX_HDLS)", [&] { return NiInit3(-1); },
       NIEINVAL},
      {"NiAddrToStr: parameter invalid (bufferLen < NI_NODEADDR_STR_LEN)",
       [&] { return NiAddrToStr(&v6, buf, 45, 0); }, NIEINVAL},
      {"NiAddrToStr2: parameter invalid (rc != ZOR_O_K)",
       [&] { return Narrow(NiAddrToStr2(&v6, buf, 45, 0)) == "<ERR>" ? NIEINVAL : 0; }, NIEINVAL},
      {"NiISolveSockAddr: parameter invalid (pSock == NULL)",
       [&] { return NiISolveSockAddr(nullptr, nullptr, raw, 0, 0, 0, &a, nullptr, nullptr, 0); },
       NIEINVAL},
      {"NiISolveSockAddr: parameter invalid (pAddr == NULL)",
       [&] { return NiISolveSockAddr(nullptr, &s4, nullptr, 0, 0, 0, &a, nullptr, nullptr, 0); },
       NIEINVAL},
      {"NiITcDelHdl: parameter invalid (pHdl == NULL)", [&] { return NiITcDelHdl(nullptr); },
       NIEINVAL},
      // From here on the calls start the layer (released at the end).
      {"NiSetParamEx: parameter invalid (pParamData->datatype != NI_DT_BOOL)",
       [&] { return NiSetParamEx(&boolAsUint); }, NIEINVAL},
      {"NiSetParamEx: parameter invalid (pParamData->value.ucptr_val == NULL)",
       [&] { return NiSetParamEx(&nullPath); }, NIEINVAL},
      {"NiGetParamEx: parameter invalid (pParamData->value.ucptr_val == NULL)",
       [&] { return NiGetParamEx(&nullPath); }, NIEINVAL},
      {"NiGetParamEx: parameter invalid (pParamData->datatype != NI_DT_UCPTR)",
       [&] { return NiGetParamEx(&pathAsUint); }, NIEINVAL},
      {"NiCloseHandle: parameter invalid (pHdl->mType == NI_DG_UNCONNECTED)",
       [&] { return NiCloseHandle(Datagram(NI_DG_UNCONNECTED)); }, NIEINVAL},
      {"NiCloseHandleKP: parameter invalid (pHdl->mType == NI_DG_CONNECTED)",
       [&] { return NiCloseHandleKP(Datagram(NI_DG_CONNECTED)); }, NIEINVAL},
  };
  // Has to exist before the first call, as each row reads its warning back from here.
  nitest::TraceCapture trc(1);
  for (const Check &c : checks) {
    SCOPED_TRACE(c.detail);
    // Some texts occur twice, such as the two NiInit2 rows; without clearing, the second could
    // pass on what the first left behind.
    ErrFree();
    trc.Clear();
    // Must come before the other checks, which read what this call recorded.
    EXPECT_EQ(c.call(), c.failValue);
    EXPECT_EQ(nitest::Detail(), c.detail);
    // Holds for the rows that return 0 as well, so the code is checked apart from the return
    // value.
    EXPECT_EQ(nitest::Rc(), NIEINVAL);
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), Narrow(NI_EINVAL_STR));
    EXPECT_EQ(nitest::Fld(ERR_FLD_COMPONENT), "NI (network interface)");
    // A literal, so a new component version text has to be entered here too.
    EXPECT_EQ(nitest::Fld(ERR_FLD_VERSION), "40");
    std::string t = trc.Text();
    // Searches instead of comparing, since the trace may hold more than this line; the prefix
    // makes sure the text was written as a warning.
    EXPECT_NE(t.find("*** WARNING => " + std::string(c.detail)), std::string::npos) << t;
  }
  while (niIsInitialized.load() > 0) NiExit();
}

}  // namespace
