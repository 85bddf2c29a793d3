// A scripted gateway connection for the input and output of a conversation:
// the entry's read function hands out queued messages the way NI does
// (NIETOO_SMALL with the rest kept for the next read, a time-out after part
// of a message, NI pings), the write function records what was written, and
// the clock is the test's.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "krn/cpic/cpicgwio.h"
#include "krn/gw/gwhdr.h"
#include "krn/ni/ni.h"

struct ScriptStep {
  int ni = 0;                      // NIEPING, NIETIMEOUT, a failure, or 0 for a message
  std::vector<unsigned char> msg;  // the message (for 0), or the part before a time-out
  time_t clock_after = -1;         // the clock once the step is read (-1: unchanged)
  bool cut = false;                // the message goes on beyond msg: its end reads NIETOO_SMALL
};

struct GwScript {
  std::deque<ScriptStep> steps;
  std::vector<unsigned char> rest;  // unread rest of the current message
  bool rest_cut = false;            // the current message is cut after rest
  std::vector<std::vector<unsigned char>> written;
  std::vector<int> read_timeouts;
  int write_ni = 0;
  int reads = 0;
  int end_ni = NIETIMEOUT;  // what a read gives once the script is empty
  bool endless = false;     // once empty: the same response header for ever
};

inline GwScript *g_script = nullptr;
inline time_t g_clock = 1000;
inline time_t ScriptClock() { return g_clock; }

inline int ScriptRead(NI_HDL, ZOR_RAW *buffer, int length, int timeout, int *got, int) {
  GwScript &s = *g_script;
  ++s.reads;
  s.read_timeouts.push_back(timeout);
  *got = 0;
  if (s.rest.empty()) {
    if (s.steps.empty() && s.endless) {
      std::memset(buffer, 0, static_cast<size_t>(std::min(length, 80)));
      *got = std::min(length, 80);
      return 0;
    }
    if (s.steps.empty()) return s.end_ni;
    ScriptStep step = s.steps.front();
    s.steps.pop_front();
    if (step.clock_after >= 0) g_clock = step.clock_after;
    if (step.ni != 0) {
      const int n = std::min<int>(length, static_cast<int>(step.msg.size()));
      if (n > 0) std::memcpy(buffer, step.msg.data(), static_cast<size_t>(n));
      *got = n;
      return step.ni;
    }
    s.rest = step.msg;
    s.rest_cut = step.cut;
  }
  const int n = std::min<int>(length, static_cast<int>(s.rest.size()));
  if (n > 0) std::memcpy(buffer, s.rest.data(), static_cast<size_t>(n));
  s.rest.erase(s.rest.begin(), s.rest.begin() + n);
  *got = n;
  if (!s.rest.empty()) return NIETOO_SMALL;
  const bool cut = s.rest_cut;
  s.rest_cut = false;
  return cut ? NIETOO_SMALL : 0;
}

inline int ScriptWrite(NI_HDL, const ZOR_RAW *data, int length, int, int *written, int) {
  GwScript &s = *g_script;
  if (s.write_ni != 0) {
    *written = 0;
    return s.write_ni;
  }
  s.written.emplace_back(data, data + length);
  *written = length;
  return 0;
}

// A version-6 response header with codes, Info and request.
inline std::vector<unsigned char> Response(unsigned appcRc = 0, unsigned zorRc = 0,
                                           unsigned char info = 0, int dataLength = 0,
                                           unsigned char request = F_RECEIVE) {
  std::vector<unsigned char> m(APPC_HDR_LEN + dataLength, 0);
  m[0] = APPC_HDR_VERSION;
  m[1] = request;
  m[30] = info;
  GwPut32(m.data() + 32, appcRc);
  GwPut32(m.data() + 36, zorRc);
  std::copy_n("12345678", 8, m.begin() + 40);
  for (int i = 0; i < dataLength; ++i) m[APPC_HDR_LEN + i] = static_cast<unsigned char>(i + 1);
  return m;
}

inline std::vector<unsigned char> GwPing() { return Response(0, 0, 0, 0, F_ZOR_PING); }

inline void AttachScript(CONV_PROTO *e, GwScript *s) {
  g_script = s;
  e->read_fn = ScriptRead;
  e->write_fn = ScriptWrite;
  e->read_hdl = 7;
  e->write_hdl = 7;
  e->hdr_len = APPC_HDR_LEN;
  e->hdr_version = APPC_HDR_VERSION;
}
