// The method and family tables: the completeness check that the build runs
// over them refuses a table with a row missing or out of place and accepts
// one that grew by a row at its place; the real rows are wired consistently
// (an l_ method runs its plain twin after the language check).
#include "krn/rscp/engine/rscpmeth.h"

#include <gtest/gtest.h>

#include "krn/rscp/core/rscpfam.h"

namespace {

template <size_t N>
struct MethodRows {
  rscpMethodRow r[N];
};

// The real table with a dummy method appended under the next free value.
constexpr auto kGrown = [] {
  MethodRows<RSCP_NOOF_METHODS + 1> t{};
  for (int i = 0; i < RSCP_NOOF_METHODS; ++i) t.r[i] = rscpMethods[i];
  const auto dummy = static_cast<rscpmethod>(RSCP_NOOF_METHODS);
  t.r[RSCP_NOOF_METHODS] = {dummy, cU("dummy"), rscpcv_direct, dummy, rscpmn_none};
  return t;
}();

// The real table without one row: the last, or one in the middle.
template <int Skip>
constexpr auto Without() {
  MethodRows<RSCP_NOOF_METHODS - 1> t{};
  for (int i = 0, j = 0; i < RSCP_NOOF_METHODS; ++i)
    if (i != Skip) t.r[j++] = rscpMethods[i];
  return t;
}
constexpr auto kNoLast = Without<RSCP_NOOF_METHODS - 1>();
constexpr auto kNoTab = Without<rscpm_tab>();

constexpr rscpMethodRow kSwapped[] = {
    {rscpm_unknownMeth, cU("a"), nullptr, rscpm_unknownMeth, rscpmn_none},
    {rscpm_direct, cU("c"), nullptr, rscpm_direct, rscpmn_none},
    {rscpm_deactivated, cU("b"), nullptr, rscpm_deactivated, rscpmn_none},
};
constexpr rscpMethodRow kNameless[] = {
    {rscpm_unknownMeth, cU("a"), nullptr, rscpm_unknownMeth, rscpmn_none},
    {rscpm_deactivated, nullptr, nullptr, rscpm_deactivated, rscpmn_none},
};

TEST(RscpMethodTable, CheckAcceptsAGrownTableAndRefusesAMissingOrMisplacedRow) {
  // The same answers at compile time, where the build asks them.
  static_assert(rscpMethodRowsComplete(kGrown.r, RSCP_NOOF_METHODS + 1));
  static_assert(!rscpMethodRowsComplete(kGrown.r, RSCP_NOOF_METHODS));
  static_assert(!rscpMethodRowsComplete(kNoLast.r, RSCP_NOOF_METHODS));
  static_assert(!rscpMethodRowsComplete(kNoTab.r, RSCP_NOOF_METHODS - 1));
  static_assert(!rscpMethodRowsComplete(kSwapped, 3));
  static_assert(!rscpMethodRowsComplete(kNameless, 2));
  EXPECT_TRUE(rscpMethodRowsComplete(rscpMethods, RSCP_NOOF_METHODS));
  EXPECT_TRUE(rscpMethodRowsComplete(kGrown.r, RSCP_NOOF_METHODS + 1));
  EXPECT_FALSE(rscpMethodRowsComplete(kGrown.r, RSCP_NOOF_METHODS));
  EXPECT_FALSE(rscpMethodRowsComplete(kNoLast.r, RSCP_NOOF_METHODS));
  EXPECT_FALSE(rscpMethodRowsComplete(kNoTab.r, RSCP_NOOF_METHODS - 1));
  EXPECT_FALSE(rscpMethodRowsComplete(kSwapped, 3));
  EXPECT_FALSE(rscpMethodRowsComplete(kNameless, 2));
}

TEST(RscpMethodTable, EachRowRunsAsARowOfTheSameFunction) {
  for (const rscpMethodRow &row : rscpMethods) {
    const rscpMethodRow &twin = rscpMethods[row.runsAs];
    EXPECT_EQ(twin.fn, row.fn) << row.method;
    EXPECT_EQ(twin.runsAs, twin.method) << row.method;  // a twin runs as itself
    // Only an l_ method runs as another, and it checks the language first.
    EXPECT_EQ(row.runsAs != row.method, (row.needs & rscpmn_langu) != 0) << row.method;
    EXPECT_EQ(row.needs & ~rscpmn_langu, twin.needs) << row.method;
    if (row.fn == nullptr) EXPECT_EQ(row.needs, rscpmn_none) << row.method;
  }
}

template <size_t N>
struct FamilyRows {
  rscpFamilyRow r[N];
};

TEST(RscpFamilyTable, CheckRefusesAMissingOrMisplacedRow) {
  constexpr auto noLast = [] {
    FamilyRows<RSCP_NOOF_NLSMAJORS - 1> t{};
    for (int i = 0; i + 1 < RSCP_NOOF_NLSMAJORS; ++i) t.r[i] = rscpFamilies[i];
    return t;
  }();
  constexpr rscpFamilyRow kTwice[] = {
      {NLS_not, cU("a"), 0}, {NLS_EUC, cU("b"), 3}, {NLS_EUC, cU("c"), 3}};
  constexpr rscpFamilyRow kFalling[] = {{NLS_JIS, cU("a"), 8}, {NLS_EUC, cU("b"), 3}};
  static_assert(!rscpFamilyRowsComplete(noLast.r, RSCP_NOOF_NLSMAJORS));
  static_assert(rscpFamilyRowsComplete(noLast.r, RSCP_NOOF_NLSMAJORS - 1));
  static_assert(!rscpFamilyRowsComplete(kTwice, 3));
  static_assert(!rscpFamilyRowsComplete(kFalling, 2));
  EXPECT_TRUE(rscpFamilyRowsComplete(rscpFamilies, RSCP_NOOF_NLSMAJORS));
  EXPECT_FALSE(rscpFamilyRowsComplete(noLast.r, RSCP_NOOF_NLSMAJORS));
  EXPECT_FALSE(rscpFamilyRowsComplete(kTwice, 3));
  EXPECT_FALSE(rscpFamilyRowsComplete(kFalling, 2));
  EXPECT_EQ(rscpFamilyOf(9), nullptr);  // a gap between the kinds
  EXPECT_EQ(rscpFamilyOf(NLS_AsianUni)->kind, NLS_AsianUni);
}

}  // namespace
