// Pages of a per-page sweep for the tree at hand.
#ifndef ZOR_TESTS_RSCP_SAMPLE_H
#define ZOR_TESTS_RSCP_SAMPLE_H

#include <cstring>
#include <initializer_list>
#include <vector>

namespace rscptest {

// A per-page sweep runs the same code for every page; what changes from page
// to page is table data, which the release tree compares page by page. Under
// the sanitizers, where each page costs seconds of oracle and map building,
// the sweep takes the pages named (one of each table shape and oracle), so
// that their time goes to code rather than to data.
template <class Page, size_t N>
std::vector<Page> PagesForThisTree(const Page (&all)[N],
                                   std::initializer_list<const char *> sanitized) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr bool kSample = true;
#else
  constexpr bool kSample = false;
#endif
  std::vector<Page> pages;
  for (const Page &p : all) {
    bool named = !kSample;
    for (const char *cp : sanitized) named = named || std::strcmp(p.cp, cp) == 0;
    if (named) pages.push_back(p);
  }
  return pages;
}

}  // namespace rscptest

#endif
