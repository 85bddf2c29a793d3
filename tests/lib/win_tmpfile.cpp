// Linked into every test program of the Windows tree in place of the C run
// time's tmpfile(). Under wine all programs share one temporary folder, and
// the run time names the file after the clock's tick, deletes the file it
// made to reserve the name and opens that name again: programs that start
// together can meet on one name, and one of them then gets no file (or both
// one). Here the name holds the process and a count.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>

extern "C" FILE *tmpfile(void) {
  static std::atomic<unsigned> count{0};
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  wchar_t name[MAX_PATH + 64];
  swprintf(name, sizeof name / sizeof name[0], L"%lszortest-%lu-%u.tmp", dir,
           static_cast<unsigned long>(GetCurrentProcessId()), count++);
  // Deleted when closed, as tmpfile's file is.
  return _wfopen(name, L"w+bTD");
}
