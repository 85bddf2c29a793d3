// Fuzz target: the message server's answers to opcode requests, to the
// client list, to logon-entry and virtual-host reads and to the look-ups
// by address, and logon records themselves. The input is cut into messages
// from "MSG_SERVER" (or another sender) with a chosen mserrno; the first
// byte picks the reader.
// Whatever the answers, nothing outside the message is read, the list
// counts only entries it converted, and every call ends once the input
// is used up.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ms_fuzz.h"

namespace {

// The readers of the general operations, each with a check of what it
// hands out.
void GeneralReaders(MS_CONN *conn, int which) {
  switch (which) {
    case 1: {
      // A reason comes with a denial as the status only, never with a
      // refusal as the answer's own result.
      ZOR_UC *text = nullptr;
      const int rc = MsIIsAllowed(conn, nullptr, &text, 1, 0);
      if (text != nullptr && (rc != MSOP_ACCESS_DENIED || strlenUc(text) > 46)) abort();
      free(text);
      break;
    }
    case 2: {
      ZOR_RAW *data = nullptr;
      if (MsIGetStatistik(conn, &data, 1, 0, nullptr, nullptr) == 0) {
        const ZOR_RAW *end = conn->nibuf->mpSpace + conn->nibuf->mDataLen;
        if (data == nullptr || data + (data[1] == 3 ? 1276 : 1212) > end) abort();
      }
      break;
    }
    case 3: {
      int state = -1;
      if (MsISetGetNiTrace(conn, cU("app"), 0, 0, &state, 1, 0, nullptr, nullptr) == 0 &&
          (state < 0 || state > 255))
        abort();
      break;
    }
    case 4: {
      int n = -1;
      ZOR_RAW *list = nullptr;
      if (MsILstOpenRequests(conn, &n, &list, 1, 0, nullptr, nullptr) == 0 && n > 0 &&
          list + n * 88 > conn->nibuf->mpSpace + conn->nibuf->mDataLen)
        abort();
      break;
    }
    case 5: {
      const ZOR_UC *text = nullptr;
      int n = -1;
      if (MsIDump(conn, nullptr, 0, 1, 2, &text, &n, 1, 0, nullptr, nullptr) == 0 &&
          (text == nullptr || n < 0 || n > 32000 || text[n] != 0))
        abort();
      break;
    }
    default: {
      const ZOR_UC *sec = nullptr;
      if (MsIGetSecurityKeyByName(conn, cU("app"), &sec, 1, 0, nullptr, nullptr) == 0 &&
          (sec == nullptr || strlenUc(sec) > MS_SECNAME_LEN))
        abort();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 2 || size > 200000) return 0;
  const uint8_t ctl = data[0];
  // The input itself as a logon record, read into small buffers.
  ZOR_UC host[5], misc[5];
  if (MsIExtractLogon(data + 1, static_cast<int>(size - 1), nullptr, nullptr, nullptr, host, 5,
                      nullptr, nullptr, nullptr, misc, 5) == 0 &&
      (strnlenUc(host, 5) == 5 || strnlenUc(misc, 5) == 5))
    abort();
  MsFuzzWithReplies(data + 1, size - 1, [&](MS_CONN *c) {
    MS_CONN &conn = *c;
    switch (ctl & 3) {
      case 0:
      case 1: {
        MSXXLIST *list = nullptr;
        int count = -1;
        const int rc = MsIClientList(&conn, &list, &count, 0, (ctl >> 2) & 1, (ctl >> 3) & 1);
        if (count < 0 || (count > 0 && list == nullptr) || count > MS_LIST_MAX_ENTRIES) abort();
        for (int i = 0; i < count; ++i) {
          if (list[i].status > 255) abort();
          ZOR_UC text[2048];
          int n = 2048;
          MsDoIDumpClientEntry(&list[i], text, &n, 2, nullptr);
          if (n < 0 || n >= 2048) abort();
        }
        (void)rc;
        break;
      }
      case 2: GeneralReaders(&conn, (ctl >> 2) & 7); break;
      default: {
        if ((ctl & 4) && (ctl & 0x20)) {
          // The virtual-host read: its record behind the answer's 48 bytes.
          ZOR_UC host[6];
          NI_NODEADDR addr;
          int v4 = 0;
          uint16_t port = 0;
          if (MsIGetVirtHost(&conn, cU("app"), 7, 2, host, 6, &addr, &v4, &port, 1, 0, nullptr,
                             nullptr) == 0 &&
              strnlenUc(host, 6) == 6)
            abort();
          break;
        }
        if (ctl & 4) {
          // A word or rest that fills its 8 characters has no NUL; nothing
          // may land behind them.
          ZOR_UC word[9], rest[9];
          word[8] = rest[8] = 0x5A;
          NI_NODEADDR addr;
          uint16_t port = 0;
          if (MsIGetLogonGroupSnc(&conn, cU("GRP"), &addr, nullptr, &port, word, 8, rest, 8, 1,
                                  0) == 0 &&
              (word[8] != 0x5A || rest[8] != 0x5A))
            abort();
          break;
        }
        const NI_NODEADDR addr = NiTransIPv4ToNode(0x0100007f);
        switch ((ctl >> 3) & 3) {
          case 0: {
            ZOR_RAW *reply = nullptr;
            int len = -1;
            const ZOR_RAW req[4] = {33, 0, 1, 1};
            const int rc = MsOpSendReceive(&conn, 33, req, 4, &reply, &len, 1, 0, MS_REQUEST);
            if (rc >= 0 && (reply == nullptr || len < 4 || reply[0] != 33 || rc != reply[1]))
              abort();
            break;
          }
          case 1: {
            const ZOR_UC *name = nullptr;
            if (MsIGetNameByIpAdr(&conn, &addr, 3200, &name, 1, 0, nullptr, nullptr, 0) == 0 &&
                name == nullptr)
              abort();
            break;
          }
          case 2: {
            int n6 = -1, n4 = -1;
            NI_NODEADDR *l6 = nullptr;
            int *l4 = nullptr;
            if (MsIGetAltIpadr(&conn, nullptr, &n6, &l6, &n4, &l4, 1, 0, nullptr, nullptr) == 0) {
              // Touch every address handed out: ASan sees any overrun.
              // Unsigned: the sum of addresses wraps by design.
              unsigned sum = 0;
              for (int i = 0; i < n6; ++i) sum += l6[i].addr[15];
              for (int i = 0; i < n4; ++i) sum += static_cast<unsigned>(l4[i]);
              if (n6 < 0 || n4 < 0 || sum == 1234567u) abort();
            }
            free(l6);
            free(l4);
            break;
          }
          default: {
            const ZOR_UC *sec = nullptr;
            if (MsIGetSecurityKeyByIpAdr(&conn, &addr, nullptr, 3200, &sec, 1, 0, nullptr,
                                         nullptr) == 0 &&
                (sec == nullptr || strlenUc(sec) > MS_SECNAME_LEN))
              abort();
            break;
          }
        }
        break;
      }
    }
  });
  return 0;
}
