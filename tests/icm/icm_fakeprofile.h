// A fake profile store for the ICM tests and fuzz targets: the store's
// search hook answers from a map of raw values (no substitution of its
// own), so that what IcmSubstParams and IcmParseService read is exactly
// what the test set.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "flat/pf.h"
#include "zortypes.h"

namespace icmtest {

class FakeProfile {
 public:
  FakeProfile() {
    zorpardem();
    Values().clear();
    zorparam_set_bsearch(&Search);
  }
  ~FakeProfile() {
    zorparam_set_bsearch(nullptr);
    Values().clear();
  }
  FakeProfile(const FakeProfile &) = delete;
  FakeProfile &operator=(const FakeProfile &) = delete;
  void Set(const std::basic_string<ZOR_UC> &name, const std::basic_string<ZOR_UC> &value) {
    auto &slot = Values()[name];
    slot.value = value;
    slot.name = name;
    slot.record.name = slot.name.c_str();
    slot.record.effective = slot.value.data();
  }

 private:
  struct Slot {
    std::basic_string<ZOR_UC> name, value;
    PROFILE_PARAM record{};
  };
  static std::map<std::basic_string<ZOR_UC>, Slot> &Values() {
    static std::map<std::basic_string<ZOR_UC>, Slot> values;
    return values;
  }
  static PROFILE_PARAM *Search(const ZOR_UC *key, PROFILE_PARAM *, int) {
    auto it = Values().find(key);
    return it == Values().end() ? nullptr : &it->second.record;
  }
};

}  // namespace icmtest
