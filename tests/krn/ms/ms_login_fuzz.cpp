// Fuzz target: the answer to a login. A context waits for the answer as
// an asynchronous attach does after sending its login; the input's frames
// are what arrives, in any domain, with an answer buffer of the input's
// size. The attach ends with a code, the context attached or reset, and
// nothing is copied beyond the answer buffer.
#include <cstring>
#include <vector>

#include "ms_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 3 || size > 65536) return 0;
  const uint8_t ctl = data[0];
  const size_t answerSize = data[1];
  data += 2;
  size -= 2;

  MS_CONN conn;
  int fds[2];
  if (!MsFuzzAttach(&conn, fds)) return 0;
  conn.attach_state = 2;
  conn.async = 1;
  // The room the first call of the attach kept.
  conn.answer_room = static_cast<int>(answerSize);
  conn.ms_timeL = 0;
  conn.domain = static_cast<unsigned char>(ctl % 3);
  conn.my_version = (ctl & 0x10) ? 3 : MS_VERSION;
  conn.host = strdupUc(cU("127.0.0.1"));
  // A retry or the old login opens a new connection: to a service that
  // does not resolve, so no packet leaves the process.
  conn.service = strdupUc(cU("no-such-ms-service-zz"));
  const bool sent = MsFuzzSendFrames(fds[1], data, size);
  if (sent && (ctl & 0x20)) shutdown(fds[1], SHUT_WR);
  std::vector<uint8_t> answer(answerSize);
  int answerLen = static_cast<int>(answerSize);
  const int rc = MsIAttachEx(&conn, cU("-"), cU("-"), 0, cU("127.0.0.1"),
                             cU("no-such-ms-service-zz"), conn.my_version, conn.domain, nullptr, 0,
                             0, 0, MS_LOGIN_2, nullptr, 0, answer.data(), &answerLen, nullptr, 1);
  if (rc == 0) {
    if (!conn.attached || answerLen < 0 || answerLen > MS_MAX_DATA) abort();
  } else if (rc > 0) {
    abort();
  }
  MsIReset(&conn);
  close(fds[1]);
  return 0;
}
