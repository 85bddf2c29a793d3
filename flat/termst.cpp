// Terminal status record.
#include <cstring>
#include <iterator>
#include <string>

#include "flat/termstint.h"
#include "zoruc.h"

namespace {

using UcStr = std::basic_string<ZOR_UC>;

// Blank-padded copy of s into a field of w characters, cut when longer.
void set_field(ZOR_UC *f, size_t w, const ZOR_UC *s) {
  size_t n = s ? strlenUc(s) : 0;
  // The cut keeps w - n below from wrapping around. A null s counts as length 0, so the whole
  // field becomes blanks.
  if (n > w) n = w;
  if (n) memcpyUc(f, s, n);
  memsetUc(f + n, ' ', w - n);
}

// Takes the width from the array type; a field passed as a pointer, as in zorgtermname, needs its
// width given.
template <size_t N>
void set_field(ZOR_UC (&f)[N], const ZOR_UC *s) {
  set_field(f, N, s);
}

TSSTST fresh() {
  TSSTST t;
  std::memset(&t, 0, sizeof t);
  set_field(t.name, nullptr);
  set_field(t.user, nullptr);
  set_field(t.tcode, nullptr);
  set_field(t.program, nullptr);
  set_field(t.tasktype, nullptr);
  set_field(t.digit, nullptr);
  set_field(t.client, nullptr);
  set_field(t.terminal, nullptr);
  set_field(t.login, nullptr);
  t.state = 1;
  t.pid_gen = 0;
  t.kind[0] = 'D';
  t.zero = 0;
  t.pid = 0;
  return t;
}

TSSTST g_rec = fresh();
int32_t g_pid_buffer = 0;

bool blank(const ZOR_UC *f, size_t w) {
  for (size_t i = 0; i < w; ++i)
    if (f[i] != ' ') return false;
  return true;
}

// Keeps the record's process id and the separate buffer equal; both tsst2init and tsst4updpid set
// the id through here.
void set_pid() {
  g_rec.pid = TsstPGetPid();
  g_pid_buffer = g_rec.pid;
  g_rec.pid_gen = 0;
}

}  // namespace

void zorgtermname(ZOR_UC terminal[8]) {
  if (!terminal) return;
  UcStr t;
  if (!TsstPTtyName(t)) {
    memcpyUc(terminal, cU(" no TTY "), 8);
    return;
  }
  if (t.compare(0, 5, cU("/dev/")) == 0) t.erase(0, 5);
  // Keeps the tail, which tells terminals apart: "/dev/pts/12345" becomes "pts/12345", nine
  // characters, and is stored as "ts/12345".
  if (t.size() > 8) t.erase(0, t.size() - 8);
  set_field(terminal, 8, t.c_str());
}

void tsst2init(const ZOR_UC *name) {
  if (g_rec.state != 1) {
    if (blank(g_rec.name, std::size(g_rec.name))) set_field(g_rec.name, name);
    return;
  }
  set_field(g_rec.name, name);
  set_pid();
  set_field(g_rec.program, cU(""));
  g_rec.zero = 0;
  memcpyUc(g_rec.client, cU("000"), 3);

  UcStr login = TsstPLoginName();
  set_field(g_rec.login, login.c_str());

  if (const ZOR_UC *zu = getenvUc(cU("ZORUSER"))) {
    // "100:smith" gives client "100" and user "smith". Without a colon at index 3 the whole value
    // is the user and the client stays "000".
    if (strlenUc(zu) > 3 && zu[3] == ':') {
      memcpyUc(g_rec.client, zu, 3);
      set_field(g_rec.user, zu + 4);
    } else {
      set_field(g_rec.user, zu);
    }
  } else {
    set_field(g_rec.user, login.c_str());
  }

  set_field(g_rec.tcode, cU("noTC"));
  set_field(g_rec.tasktype, cU("TT"));
  g_rec.digit[0] = '0';

  if (const ZOR_UC *disp = getenvUc(cU("DISPLAY")))
    set_field(g_rec.terminal, disp);
  else
    zorgtermname(g_rec.terminal);
  g_rec.state = 2;
}

void tsst3sa(void) {
  if (g_rec.state != 2) return;
  // The name field has no terminator, so it is copied by its width first; set_field measures its
  // source with strlenUc and would otherwise run on into the fields behind it.
  UcStr name(g_rec.name, std::size(g_rec.name));
  set_field(g_rec.program, name.c_str());
  set_field(g_rec.tcode, cU("    "));
  set_field(g_rec.tasktype, cU("sa"));
  g_rec.state = 3;
}

void tsst4updpid(void) {
  if (g_rec.state == 1) {
    // The name stays blank here, so a later tsst2init can still supply it.
    tsst2init(nullptr);
    return;
  }
  set_pid();
}

const TSSTST *tsstGetRecord(void) { return &g_rec; }

int32_t tsstGetPidBuffer(void) { return g_pid_buffer; }

void TsstIResetForTest() {
  g_rec = fresh();
  g_pid_buffer = 0;
}
