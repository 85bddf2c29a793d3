// Reference substitution over a fake profile whose values may refer to
// themselves and to each other: lines 1 to 4 are the values of the
// parameters a, b, c and d, line 5 the text. The result must come back
// (within the round and size bounds) and stay within the size bound.
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "icm_fuzz.h"
#include "icm/icmpara.h"
#include "tests/icm/icm_fakeprofile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static icmtest::FakeProfile *profile = new icmtest::FakeProfile;
  static const char *const names[] = {"a", "b", "c", "d"};
  std::vector<std::string> lines = FuzzLines(data, size, 5);
  lines.resize(5);
  for (int i = 0; i < 4; i++) profile->Set(names[i], lines[i]);
  char *text = strdup(lines[4].c_str());
  if (text == nullptr) return 0;
  char *out = IcmSubstParams(text);
  if (out == nullptr || std::strlen(out) > std::max<size_t>(ICM_SUBST_MAX_TEXT, lines[4].size()))
    std::abort();
  std::free(out);
  return 0;
}
