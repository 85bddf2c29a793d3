// Error frames from a peer: any extension bytes behind an FR_ERROR header.
// The code must be negative, the session must end in ERROR, and the peer's
// claimed names must never become the session's peer name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/snc/sncint.h"

// Byte 0 drives two settings and the remaining bytes become the header extension. With 0x1b, the
// low two bits set ct_level to 3 and the upper six give frame version 6. The size limit keeps the
// header length at 4023 or less, so it fits its two bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4000) return 0;
  static FILE *sink = fopen("/dev/null", "w");
  ntf = sink;
  ct_level = data[0] & 3;
  const size_t ext = size - 1;
  // Token and data lengths stay zero and the header length covers every extension byte, so the
  // frame ends exactly where the buffer does. Five input bytes give ext 4 and a header length of
  // 28.
  std::vector<unsigned char> frame = {'S',
                                      'N',
                                      'C',
                                      'F',
                                      'R',
                                      'A',
                                      'M',
                                      'E',
                                      FR_ERROR,
                                      static_cast<unsigned char>(data[0] >> 2),
                                      static_cast<unsigned char>((24 + ext) >> 8),
                                      static_cast<unsigned char>(24 + ext),
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      2,
                                      0,
                                      0};
  frame.insert(frame.end(), data + 1, data + size);
  SNC_HDL hdl = nullptr;
  if (SncPSessionInit(&hdl, SNC_TRANSPORT_APP) != SNCERR_OK) return 0;
  // This marker is what the check after the receive call compares against, so a name taken from
  // the frame would show.
  snprintf(hdl->peer.printable, sizeof hdl->peer.printable, "p:expected");
  SNC_BUFFER in{frame.data(), 0, 0, frame.size()};
  SNC_FRAME_INFO fi{};
  // A refusal by the reader is a valid outcome for random extension bytes; only frames it accepts
  // go on to the error handler.
  if (SncPUnFrame(hdl, &in, &fi) == SNCERR_OK) {
    const int rc = SncPReceiveErrorFrame(hdl, &fi);
    if (rc >= 0 || hdl->state != SNC_STATE_ERROR) __builtin_trap();
    if (strcmp(hdl->peer.printable, "p:expected") != 0 || hdl->peer.xp_name != nullptr)
      __builtin_trap();
  }
  // Runs whether or not the frame was accepted, so that no session record outlives its iteration.
  SncPSessionCleanup(hdl, true, true);
  SncPXFree(&hdl);
  return 0;
}
