// Terminal status record.
#include <cstdlib>
#include <cstring>
#include <string>

#include "flat/termstint.h"

namespace {

// Blank-padded copy of s into a field of w characters, cut when longer.
void set_field(ZOR_UC *f, size_t w, const char *s) {
  size_t n = s ? std::strlen(s) : 0;
  if (n > w) n = w;
  if (n) std::memcpy(f, s, n);
  std::memset(f + n, ' ', w - n);
}

TSSTST fresh() {
  TSSTST t;
  std::memset(&t, ' ', sizeof t);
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

void set_pid() {
  g_rec.pid = TsstPGetPid();
  g_pid_buffer = g_rec.pid;
  g_rec.pid_gen = 0;
}

}  // namespace

void zorgtermname(ZOR_UC terminal[8]) {
  if (!terminal) return;
  std::string t;
  if (!TsstPTtyName(t)) {
    std::memcpy(terminal, " no TTY ", 8);
    return;
  }
  if (t.compare(0, 5, "/dev/") == 0) t.erase(0, 5);
  if (t.size() > 8) t.erase(0, t.size() - 8);
  set_field(terminal, 8, t.c_str());
}

void tsst2init(const ZOR_UC *name) {
  if (g_rec.state != 1) {
    if (blank(g_rec.name, sizeof g_rec.name)) set_field(g_rec.name, sizeof g_rec.name, name);
    return;
  }
  set_field(g_rec.name, sizeof g_rec.name, name);
  set_pid();
  set_field(g_rec.program, sizeof g_rec.program, "");
  g_rec.zero = 0;
  std::memcpy(g_rec.client, "000", 3);

  std::string login = TsstPLoginName();
  set_field(g_rec.login, sizeof g_rec.login, login.c_str());

  if (const char *zu = std::getenv("ZORUSER")) {
    if (std::strlen(zu) > 3 && zu[3] == ':') {
      std::memcpy(g_rec.client, zu, 3);
      set_field(g_rec.user, sizeof g_rec.user, zu + 4);
    } else {
      set_field(g_rec.user, sizeof g_rec.user, zu);
    }
  } else {
    set_field(g_rec.user, sizeof g_rec.user, login.c_str());
  }

  set_field(g_rec.tcode, sizeof g_rec.tcode, "noTC");
  set_field(g_rec.tasktype, sizeof g_rec.tasktype, "TT");
  g_rec.digit[0] = '0';

  if (const char *disp = std::getenv("DISPLAY"))
    set_field(g_rec.terminal, sizeof g_rec.terminal, disp);
  else
    zorgtermname(g_rec.terminal);
  g_rec.state = 2;
}

void tsst3sa(void) {
  if (g_rec.state != 2) return;
  char name[9];
  std::memcpy(name, g_rec.name, 8);
  name[8] = '\0';
  set_field(g_rec.program, sizeof g_rec.program, name);
  set_field(g_rec.tcode, sizeof g_rec.tcode, "    ");
  set_field(g_rec.tasktype, sizeof g_rec.tasktype, "sa");
  g_rec.state = 3;
}

void tsst4updpid(void) {
  if (g_rec.state == 1) {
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
