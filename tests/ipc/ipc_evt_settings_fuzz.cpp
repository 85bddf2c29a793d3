// Setting texts of the event flags ("ipc/evt_access_code" as octal, the set
// count, the OS key bottom, the system number) through the parameter
// store's test hook: the mode must stay within the nine permission bits,
// every key must land in a set that holds it at its own position, and a
// count below 1 must refuse predefined keys rather than divide by it, and
// no key that is kept may have the set of a key of another range. No
// semaphore is made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "pf_fuzz.h"
#include "ipc/evtint.h"

namespace {

void CheckKey(int key, const EvtSettings &s) {
  int os_key, sem_no, first, last;
  bool placed = EvtIPlace(key, &os_key, &sem_no, &first, &last);
  bool predefined = key >= 1 && key <= EVT_PR_KEY_MAX;
  if (predefined && s.pr_set_count < 1) {
    if (placed) std::abort();
    return;
  }
  bool valid = predefined || (key >= EVT_VR_KEY_LOW && key <= EVT_VR_KEY_MAX) ||
               (key >= EVT_GL_KEY_LOW && key <= EVT_GL_KEY_MAX);
  if (placed != valid) std::abort();
  if (!placed) return;
  if (first > key || key > last || sem_no != key - first || last - first >= EVT_PR_SET_COUNT_MAX)
    std::abort();
}

// The sets of the kept keys: a variable flag's is its own, never the
// host-wide set or a predefined one.
void CheckApart() {
  int os_key, sem_no, first, last;
  EvtIPlace(EVT_GL_KEY_LOW, &os_key, &sem_no, &first, &last);
  std::set<int> taken = {os_key};
  for (int key = 1; key <= EVT_PR_KEY_MAX; ++key)
    if (EvtIOwnSet(key) && EvtIPlace(key, &os_key, &sem_no, &first, &last)) {
      taken.insert(os_key);
      key = last;
    }
  for (int key = EVT_VR_KEY_LOW; key <= EVT_VR_KEY_MAX; ++key)
    if (EvtIOwnSet(key) && EvtIPlace(key, &os_key, &sem_no, &first, &last) &&
        !taken.insert(os_key).second)
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const names[] = {"ipc/evt_access_code", "ipc/evt_pr_set_count",
                                      "ipc/evt_os_key_bottom", "ZORSYSTEM"};
  constexpr size_t kNames = sizeof names / sizeof names[0];
  FuzzSetParams(data, size, names, kNames);
  EvtRmMgt();  // nothing is open, so nothing is removed; the system number is read at the set-up
  EvtInMgt();
  EvtSettings s = EvtISettings();
  if (s.access & ~0777u) std::abort();
  if (s.pr_set_count > EVT_PR_SET_COUNT_MAX) std::abort();
  for (int key :
       {-1, 0, 1, 2, 59, 60, 61, 98999, 99000, 99001, 99800, 99801, 100000, 100001, 100005, 100006})
    CheckKey(key, s);
  for (int key = 1; key <= EVT_PR_KEY_MAX; key += 97) CheckKey(key, s);
  CheckApart();
  return 0;
}
