// The key ranges of every kind of IPC object, swept over every system
// number and the settings that move them: no two ranges ever reach the same
// operating-system object. The OS keys come from the modules' own key
// functions; the ranges, their bounds and formulas are written out here.
//
// The sweep of every event-flag set count 1 .. 60 (and the refused ones)
// and of every system number for each offset takes several seconds; CI
// sweeps the counts and systems at the edges, ZOR_IPC_KEY_SWEEP=1 all.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "ipc/evtint.h"
#include "ipc/ipc.h"
#include "ipc/mpi.h"
#include "ipc/sem.h"
#include "ipc/sem2.h"
#include "ipc/semint.h"
#include "ipc/shmint.h"
#include "tests/ipc/ipc_ns.h"
#include "tests/include/uctest.h"

namespace {

using IpcKeysTest = IpcNsTest;

// Who may use an OS key: one range of one system (or of the host). Two keys
// of one owner may share an object where their range says so (predefined
// event flags of one set, the global semaphores); anything else is a fault.
enum Range : int64_t {
  kEvtPredefined = 1,
  kEvtVariable,  // one object per key
  kEvtGlobal,
  kSemOwn,  // private and variable: one object per key
  kSemGlobal,
  kShmOwn,  // per system: one segment per key
  kShmGlobal,
};
int64_t Owner(Range r, int system, int key) { return (r * 100 + system) * 1000000LL + key; }

std::string Describe(int64_t owner) {
  static const char *const names[] = {"",        "evt predefined", "evt variable", "evt global",
                                      "sem own", "sem global",     "shm own",      "shm global"};
  int64_t r = owner / 100000000, system = owner / 1000000 % 100, key = owner % 1000000;
  return std::string(names[r]) + " of system " + std::to_string(system) + " key " +
         std::to_string(key);
}

// Claims of OS keys in one System V name space (semaphore sets, segments);
// the keys from `low` up to below `high` in a table, for speed.
class Claims {
 public:
  Claims(int low = 0, int high = 0) : low_(low), dense_(static_cast<size_t>(high - low)) {}
  void Claim(int os_key, int64_t owner) {
    int64_t *held;
    if (os_key >= low_ && static_cast<size_t>(os_key - low_) < dense_.size())
      held = &dense_[static_cast<size_t>(os_key - low_)];
    else
      held = &sparse_[os_key];
    if (*held == 0)
      *held = owner;
    else if (*held != owner && ++faults_ <= 20)
      ADD_FAILURE() << "OS key " << os_key << ": " << Describe(*held) << " and " << Describe(owner);
  }

 private:
  int low_;
  std::vector<int64_t> dense_;
  std::unordered_map<int, int64_t> sparse_;
  int faults_ = 0;
};

// Settings that change on every step of a sweep: the parameter store is
// built once and a lookup hook answers these names; the rest comes from the
// store as built.
class Settings {
 public:
  Settings() {
    FreshStore({});
    self_ = this;
    zorparam_set_bsearch(&Lookup);
  }
  ~Settings() {
    zorparam_set_bsearch(nullptr);
    self_ = nullptr;
  }
  void Set(const char *name, const std::string &value) {
    UcString &text = values_[Widen(name)];
    text = Widen(value.c_str());
  }
  void Drop(const char *name) { values_.erase(Widen(name)); }

 private:
  static PROFILE_PARAM *Lookup(const ZOR_UC *name, PROFILE_PARAM *records, int count) {
    std::basic_string_view<ZOR_UC> key(name);
    auto it = self_->values_.find(key);
    if (it != self_->values_.end()) {
      PROFILE_PARAM &r = self_->record_;
      r = PROFILE_PARAM{};
      r.name = it->first.c_str();
      r.effective = it->second.data();
      return &r;
    }
    auto known = self_->found_.find(key);
    if (known == self_->found_.end()) {
      known = self_->found_.emplace(UcString(name), nullptr).first;
      for (int i = 0; i < count; ++i)
        if (strcmpUc(records[i].name, name) == 0) known->second = &records[i];
    }
    return known->second;
  }
  static inline Settings *self_ = nullptr;
  std::map<UcString, UcString, std::less<>> values_;
  std::map<UcString, PROFILE_PARAM *, std::less<>> found_;  // the store's records by name
  PROFILE_PARAM record_{};
};

bool FullSweep() {
  const char *v = std::getenv("ZOR_IPC_KEY_SWEEP");
  return v && *v && *v != '0';
}

void EvtSettings(Settings &settings, int system, const std::string &count) {
  EvtRmMgt();
  EvtIForgetSettings();
  settings.Set("ZORSYSTEM", std::to_string(system));
  if (count.empty())
    settings.Drop("ipc/evt_pr_set_count");
  else
    settings.Set("ipc/evt_pr_set_count", count);
  EvtInMgt();
}

// Counts the code takes as they are (1 .. 60), above the cap (as 60) and
// refused for predefined keys (below 1).
std::vector<std::string> EvtCounts() {
  if (!FullSweep()) return {"10", "1", "11", "60", "0"};
  std::vector<std::string> counts;
  for (int c = -1; c <= 61; ++c) counts.push_back(std::to_string(c));
  return counts;
}

// Event flags and semaphores share the name space of semaphore sets.
TEST_F(IpcKeysTest, SemaphoreSetRangesNeverMeetForAnySystemOrCount) {
  constexpr long long kBottom = 3000000;  // "ipc/evt_os_key_bottom"
  Claims sets(kBottom, kBottom + 1000000);
  Settings settings;
  for (const std::string &count_text : EvtCounts()) {
    int count = std::min(std::stoi(count_text), 60);
    for (int system = 0; system <= 99; ++system) {
      // CI takes every system for a count of 10, the edges for the others.
      if (!FullSweep() && count_text != "10" && system > 1 && system < 98) continue;
      EvtSettings(settings, system, count_text);
      ASSERT_EQ(system, EvtISettings().system_nr);
      const long long base = kBottom + 10000LL * system;
      int faults = 0;
      auto check = [&](int key, bool expect_kept, long long expect_os_key, Range range) {
        int os_key, sem_no, first, last;
        bool kept = EvtIPlace(key, &os_key, &sem_no, &first, &last) && EvtIOwnSet(key);
        if ((kept != expect_kept || (kept && os_key != expect_os_key)) && ++faults <= 10)
          ADD_FAILURE() << "count " << count_text << " system " << system << " key " << key
                        << ": kept " << kept << " OS key " << (kept ? os_key : 0);
        if (kept)
          sets.Claim(os_key, Owner(range, range == kEvtGlobal ? 0 : system,
                                   range == kEvtVariable ? key : 0));
      };
      // Predefined: set s holds keys s x count + 1 up to s x count + count
      // (at most 99000) at base + s; the sets must stay below the variable
      // keys' base + 9200 to be usable. The first and last key of each set
      // reach every OS key.
      if (count < 1) {
        for (int key : {1, 61, 99000}) check(key, false, 0, kEvtPredefined);
      }
      for (long long s = 0; count >= 1 && s * count + 1 <= 99000; ++s) {
        int first = static_cast<int>(s * count + 1);
        int last = static_cast<int>(std::min<long long>(s * count + count, 99000));
        check(first, s < 9200, base + s, kEvtPredefined);
        check(last, s < 9200, base + s, kEvtPredefined);
      }
      // Variable: base + 9999 - (99800 - k); the one that is the host-wide
      // set's OS key is refused.
      for (int key = 99001; key <= 99800; ++key) {
        long long os_key = base + 9999 - (99800 - key);
        check(key, os_key != kBottom + 999999, os_key, kEvtVariable);
      }
      for (int key = 100001; key <= 100005; ++key) check(key, true, kBottom + 999999, kEvtGlobal);
    }
  }
  // Semaphores at the largest counts, which hold every key any count
  // allows: private 1 .. 78 and variable 80 .. 98 at bottom + key + 100 x
  // system number, the global keys 1001 .. 1005 one set at bottom + 9999.
  for (int system = 0; system <= 99; ++system) {
    SemRmMgt();
    SemIForgetChoices();
    settings.Set("ZORSYSTEM", std::to_string(system));
    settings.Set("ipc/sem_pr_count", "100");
    settings.Set("ipc/sem_vr_count", "20");
    settings.Set("ipc/sem_gl_count", "6");
    ASSERT_EQ(SEM_OK, SemInMgt());
    for (int key = 1; key <= 1005; ++key) {
      bool own = (key >= 1 && key <= 78) || (key >= 80 && key <= 98);
      bool global = key >= 1001;
      ASSERT_EQ(own || global, SemISlot(key) >= 0) << key;
      if (!own && !global) continue;
      int os_key = SemIOsKey(key);
      ASSERT_EQ(global ? 29999 : 20000 + key + 100 * system, os_key) << system << " " << key;
      sets.Claim(os_key, global ? Owner(kSemGlobal, 0, 0) : Owner(kSemOwn, system, key));
    }
  }
}

struct ShmRow {
  std::initializer_list<std::pair<const char *, const char *>> params;
  // Keys refused, as (system, key); -1 for every system.
  std::set<std::pair<int, int>> refused;
};

std::set<std::pair<int, int>> Sys99KeysUpTo10Except(std::initializer_list<int> except) {
  std::set<std::pair<int, int>> s;
  for (int key = 1; key <= 10; ++key) s.insert({99, key});
  for (int key : except) s.erase({99, key});
  return s;
}

// Segments: keys 1 .. 89 at bottom + offset + key + 100 x system number,
// the host-wide keys 1001 .. 1010 at bottom + offset + key + 8900, which is
// where system 99's keys 1 .. 10 lie.
TEST_F(IpcKeysTest, SegmentRangesNeverMeetForAnySystemOrOffset) {
  auto with = [](std::set<std::pair<int, int>> s, std::initializer_list<std::pair<int, int>> more) {
    s.insert(more);
    return s;
  };
  const ShmRow rows[] = {
      {{}, Sys99KeysUpTo10Except({})},
      // Key 5 moved onto key 8 of its own system.
      {{{"ipc/shm_offset_05", "3"}}, with(Sys99KeysUpTo10Except({}), {{-1, 5}, {-1, 8}})},
      // A host-wide key moved onto system 0's key 1: it stays, key 1 yields;
      // system 99's key 1 no longer meets a host-wide key.
      {{{"ipc/shm_offset_1001", "-9900"}}, with(Sys99KeysUpTo10Except({1}), {{0, 1}})},
      // Moved out of every range: a host-wide key may go there, a system's
      // key leaves its hundred, where another system's own offsets may
      // place any of its keys.
      {{{"ipc/shm_offset_07", "100000"}, {"ipc/shm_offset_1002", "100000"}},
       with(Sys99KeysUpTo10Except({2}), {{-1, 7}})},
      // Moved onto the next system's key, or just out of its own hundred.
      {{{"ipc/shm_offset_20", "101"}}, with(Sys99KeysUpTo10Except({}), {{-1, 20}})},
      {{{"ipc/shm_offset_20", "150"}, {"ipc/shm_offset_70", "1000"}},
       with(Sys99KeysUpTo10Except({}), {{-1, 20}, {-1, 70}})},
      {{{"ipc/shm_offset_03", "-3"}, {"ipc/shm_offset_88", "12"}, {"ipc/shm_offset_89", "10"}},
       with(Sys99KeysUpTo10Except({3}), {{-1, 3}, {-1, 88}})},
  };
  for (const ShmRow &row : rows) {
    ShmIForget();
    FreshStore(row.params);
    ASSERT_NE(nullptr, GetShmAdm());
    auto offset = [](int key) { return ShmGetKeyModifier(static_cast<unsigned>(key)); };
    Claims segments;
    int faults = 0;
    for (int system = 0; system <= 99; ++system) {
      // Beside the built-in row, CI takes the systems at the edges.
      if (!FullSweep() && row.params.size() && system > 1 && system < 98) continue;
      shm_system_nr = system;
      for (int key = 1; key <= 1010; key = key == 89 ? 1001 : key + 1) {
        bool global = key >= 1001;
        long long text_key = 10000LL + offset(key) + key + (global ? 8900 : 100LL * system);
        int os_key = ShmIOsKey(key, system);
        bool expect_refused =
            !global && (row.refused.count({system, key}) || row.refused.count({-1, key}));
        bool kept = ShmIOwnSegment(key);
        if ((os_key != text_key || kept == expect_refused) && ++faults <= 10)
          ADD_FAILURE() << "system " << system << " key " << key << ": OS key " << os_key
                        << ", kept " << kept;
        if (kept)
          segments.Claim(os_key, global ? Owner(kShmGlobal, 0, key) : Owner(kShmOwn, system, key));
      }
    }
  }
  shm_system_nr = 0;
}

// Two systems of one host with different offsets: each process knows only
// its own, yet no kept key of one meets a kept key of the other. System 0
// moved key 20 to 10170 and key 70 to 11070, where system 1's keys 70 and
// 70 + 900 would lie by the formula bottom + offset + key + 100 x system.
TEST_F(IpcKeysTest, SegmentsOfTwoSystemsWithDifferentOffsetsNeverMeet) {
  using Params = std::initializer_list<std::pair<const char *, const char *>>;
  const Params moved = {{"ipc/shm_offset_20", "150"}, {"ipc/shm_offset_70", "1000"}};
  const Params none = {};
  const Params shifted = {{"ipc/shm_offset_05", "-4"}, {"ipc/shm_offset_01", "4"}};
  for (int first : {0, 1, 98}) {
    Claims segments;
    for (int s = 0; s < 2; ++s) {
      const int system = first + s;
      ShmIForget();
      FreshStore(s == 0 ? moved : (first == 98 ? shifted : none));
      ASSERT_NE(nullptr, GetShmAdm());
      shm_system_nr = system;
      for (int key = 1; key <= 89; ++key) {
        const long long text_key =
            10000LL + ShmGetKeyModifier(static_cast<unsigned>(key)) + key + 100LL * system;
        ASSERT_EQ(text_key, ShmIOsKey(key, system)) << system << " " << key;
        if (ShmIOwnSegment(key))
          segments.Claim(static_cast<int>(text_key), Owner(kShmOwn, system, key));
      }
    }
  }
  shm_system_nr = 0;
}

// Semaphores and event flags share the semaphore-set keys. With either
// bottom moved into the other's range, on one system or on two systems of
// different settings, no kept key of one kind meets a kept key of the
// other; the keys are those of the formulas: semaphores bottom + key + 100
// x system (the global set bottom + 9999), event flags bottom + 10000 x
// system + set number (variable flags bottom + 10000 x system + 9999 -
// (99800 - key), the host-wide set bottom + 999999).
TEST_F(IpcKeysTest, SemaphoresAndEventFlagsNeverShareASetWithMovedBottoms) {
  struct Host {
    const char *sem_bottom, *evt_bottom;  // null: built-in
  };
  // Edges of the two ranges: the event flags' bottom .. bottom + 999999
  // against the semaphores' bottom + 1 .. bottom + 9999.
  const Host hosts[] = {{nullptr, "20000"},   {nullptr, "29999"},   {nullptr, "30000"},
                        {nullptr, "-980000"}, {nullptr, "-979999"}, {"3000000", nullptr},
                        {"2990000", nullptr}, {"2989999", nullptr}, {"3999999", nullptr},
                        {"4000000", nullptr}, {"20000", "20001"}};
  Settings settings;
  auto apply = [&](const char *name, const char *value) {
    if (value)
      settings.Set(name, value);
    else
      settings.Drop(name);
  };
  auto claim = [&](Claims &sets, int system) {
    // Semaphores: private 1 .. 78, variable 80 .. 98, the global set.
    SemRmMgt();
    SemIForgetChoices();
    settings.Set("ZORSYSTEM", std::to_string(system));
    ASSERT_EQ(SEM_OK, SemInMgt());
    long v = 0;
    const long long sem_bottom =
        SemIParamInt(cU("ipc/sem_os_key_bottom"), 10, &v) ? IpcIWrapKey(v) : 20000;
    for (int key = 1; key <= 1005; key = key == 98 ? 1001 : key + 1) {
      if (key == 79) continue;
      const bool global = key >= 1001;
      const int os_key =
          IpcIWrapKey(global ? sem_bottom + 9999 : sem_bottom + key + 100LL * system);
      ASSERT_EQ(os_key, SemIOsKey(key)) << key;
      if (!SemIInEventRange(os_key))
        sets.Claim(os_key, global ? Owner(kSemGlobal, 0, 0) : Owner(kSemOwn, system, key));
    }
    EvtSettings(settings, system, "");
    const long long base = IpcIWrapKey(EvtISettings().os_bottom + 10000LL * system);
    std::vector<int> keys;
    for (int key = 1; key <= 99000; key += 60) keys.push_back(key);  // one key a set
    for (int key = 99001; key <= 99800; ++key) keys.push_back(key);
    for (int key = 100001; key <= 100005; ++key) keys.push_back(key);
    for (int key : keys) {
      int os_key, sem_no, first, last;
      ASSERT_TRUE(EvtIPlace(key, &os_key, &sem_no, &first, &last)) << key;
      const bool variable = key >= 99001 && key <= 99800, global = key > 100000;
      const long long want = global     ? EvtISettings().os_bottom + 999999LL
                             : variable ? base + 9999 - (99800 - key)
                                        : base + (key - 1) / 60;
      ASSERT_EQ(IpcIWrapKey(want), os_key) << key;
      if (EvtIOwnSet(key))
        sets.Claim(os_key, Owner(variable ? kEvtVariable
                                 : global ? kEvtGlobal
                                          : kEvtPredefined,
                                 global ? 0 : system, variable ? key : 0));
    }
  };
  for (const Host &h : hosts) {
    SCOPED_TRACE(std::string("sem bottom ") + (h.sem_bottom ? h.sem_bottom : "-") +
                 ", evt bottom " + (h.evt_bottom ? h.evt_bottom : "-"));
    for (int system : {0, 1, 98, 99}) {
      Claims sets;
      apply("ipc/sem_os_key_bottom", h.sem_bottom);
      apply("ipc/evt_os_key_bottom", h.evt_bottom);
      claim(sets, system);
    }
    // Two systems, one with the moved bottoms and one with the built-in
    // ones, in either order.
    for (int moved : {0, 1}) {
      Claims host;
      for (int system : {0, 1}) {
        apply("ipc/sem_os_key_bottom", system == moved ? h.sem_bottom : nullptr);
        apply("ipc/evt_os_key_bottom", system == moved ? h.evt_bottom : nullptr);
        claim(host, system);
      }
    }
  }
  settings.Drop("ipc/sem_os_key_bottom");
  settings.Drop("ipc/evt_os_key_bottom");
  SemRmMgt();
  EvtRmMgt();
}

// The flags' bottom moved onto the semaphores': flag 61 (set 1 at 20001,
// 60 semaphores) and semaphore 1 (20001) no longer share a set, where a set
// flag took the semaphore's unit (a request answered "busy"). Both kinds
// refuse a key in the other's range.
TEST_F(IpcKeysTest, EventFlagOnASemaphoresKeyIsRefused) {
  Settings settings;
  settings.Set("ipc/evt_os_key_bottom", "20000");
  EvtSettings(settings, 0, "");
  SemRmMgt();
  SemIForgetChoices();
  settings.Set("ZORSYSTEM", "0");
  ASSERT_EQ(SEM_OK, SemInMgt());
  int handle = 0;
  EXPECT_EQ(EVT_INVALID, EvtOpen(61, &handle));
  EXPECT_EQ(EVT_INVALID, EvtSet(61));
  EXPECT_EQ(SEM_ERROR, SemRq(1, 1, 0));
  settings.Drop("ipc/evt_os_key_bottom");
  SemRmMgt();
  EvtRmMgt();
}

// The memory pipes and the locks use keys of one system: their area (segment
// 62), start-up semaphore (52), event flags (predefined keys from 9000 on)
// and the Sem2 guard (semaphore 37) are usable for every system number, and
// lie in the system's own ranges.
TEST_F(IpcKeysTest, PipesAndLocksUseKeysOfTheirOwnSystem) {
  Settings settings;
  ShmIForget();
  ASSERT_NE(nullptr, GetShmAdm());
  for (int system = 0; system <= 99; ++system) {
    shm_system_nr = system;
    EXPECT_TRUE(ShmIOwnSegment(MPI_SHM_KEY)) << system;
    EXPECT_EQ(10000 + MPI_SHM_KEY + 100 * system, ShmIOsKey(MPI_SHM_KEY, system));
    SemRmMgt();
    SemIForgetChoices();
    settings.Set("ZORSYSTEM", std::to_string(system));
    ASSERT_EQ(SEM_OK, SemInMgt());
    for (int key : {static_cast<int>(MPI_SEM_KEY), static_cast<int>(SEM2_GUARD_KEY)}) {
      EXPECT_GE(SemISlot(key), 0) << key;
      EXPECT_EQ(20000 + key + 100 * system, SemIOsKey(key));
    }
    EvtSettings(settings, system, "");
    for (int key = MPI_EVT_KEY_LOW; key <= MPI_EVT_KEY_MAX; key += 997) {
      int os_key, sem_no, first, last;
      ASSERT_TRUE(EvtIPlace(key, &os_key, &sem_no, &first, &last) && EvtIOwnSet(key)) << key;
      EXPECT_EQ(3000000 + 10000 * system + (key - 1) / 60, os_key) << key;
    }
  }
  shm_system_nr = 0;
}

}  // namespace
