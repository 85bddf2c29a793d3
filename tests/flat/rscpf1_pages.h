// The single-byte code pages of the F1 filter as the code-page repository
// converts them: one byte to UTF-16 and one character back, each alone, with
// no substitute and control codes converted. The text of flat/f1pages.txt,
// which gen_f1maps.py makes the filter's maps from, is PagesText(); the tool
// rscpf1_pages prints it and the filter's test compares it with the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "flat/rscpf1.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/engine/rscpcv.h"
#include "tests/include/uctest.h"

namespace f1pages {

// A conversion cache as large as it may be (every single-byte pair fits
// without a clearing, which would first wait), started afresh; syslog
// messages dropped.
inline void LargeQuietCache() {
  rscpf_finish(-1);
  rscpSetHook_zorgparam([](const ZOR_UC *name) -> const ZOR_UC * {
    static const UcString size = Widen("16776192");
    return Narrow(name) == "rsts/ccc/cachesize" ? size.c_str() : nullptr;
  });
  rscpSetHook_rstr_sleep([](unsigned) -> unsigned { return 0; });
  rscpSetHook_rslgwri2([](int, const ZOR_UC *, const ZOR_UC *) {});
}

// One conversion object of the repository, activated once: no substitute
// (a character either side lacks stops the call), control codes converted.
class RepoConv {
 public:
  RepoConv(const std::string &from, const std::string &to) {
    const UcString f = Widen(from), t = Widen(to);
    ok_ = rscpCInit(&o_, f.c_str(), t.c_str(), 0, rscpbroken_stop_finally, rscpfill_never) == 0 &&
          rscpCSetCtrlCodeCv(&o_, rscpCtrlCodeCv_try) == 0 && rscpCActivate(&o_) == 0;
  }
  bool Ok() const { return ok_; }
  // The whole input converted in one call: the output, or false.
  bool Run(const std::string &in, std::string *out) {
    if (!ok_) return false;
    rscpCObj_t o = o_;
    char buf[32];
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf);
    const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
    const int rc = rscpCConvert(&o, &op, op + sizeof buf, &ip, ip + in.size());
    if (rc != 0 || reinterpret_cast<const char *>(ip) != in.data() + in.size()) return false;
    out->assign(buf, reinterpret_cast<char *>(op) - buf);
    return true;
  }

 private:
  rscpCObj_t o_{};
  bool ok_ = false;
};

// A page's two directions through UTF-16 big-endian (4102).
class Page {
 public:
  explicit Page(const std::string &cp) : dec_(cp, "4102"), enc_("4102", cp) {}
  bool Ok() const { return dec_.Ok() && enc_.Ok(); }
  // The character of byte b alone (one BMP character), when it has one.
  bool Decode(int b, uint32_t *u) {
    std::string out;
    if (!dec_.Run(std::string(1, static_cast<char>(b)), &out) || out.size() != 2) return false;
    *u = static_cast<uint32_t>(static_cast<unsigned char>(out[0]) << 8 |
                               static_cast<unsigned char>(out[1]));
    return (*u & 0xF800) != 0xD800;
  }
  // The one byte the page writes for u, when it has one.
  bool Encode(uint32_t u, unsigned char *b) {
    std::string in{static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)}, out;
    if (!enc_.Run(in, &out) || out.size() != 1) return false;
    *b = static_cast<unsigned char>(out[0]);
    return true;
  }

 private:
  RepoConv dec_, enc_;
};

// The filter's 85 code pages in its table's order (the table's rows lie
// one after the other from its first, 0100; its enumeration cannot be
// started twice in one process).
inline std::vector<std::string> FilterPages() {
  const rscpCpInfo *row = nullptr;
  rscpfac_ask_codepage("0100", &row);
  std::vector<std::string> pages;
  for (int i = 0; i < 85; ++i) pages.emplace_back(row[i].cp, 4);
  return pages;
}

// Those whose character set is not one of the multibyte sets.
inline std::vector<std::string> SingleBytePages() {
  std::vector<std::string> pages;
  for (const std::string &cp : FilterPages()) {
    const rscpCpInfo *r = nullptr;
    rscpfac_ask_codepage(cp.c_str(), &r);
    const int cs = r->charset;
    if (!(cs == 6 || cs == 7 || cs == 8 || cs == 9 || cs == 11 || cs == 27)) pages.push_back(cp);
  }
  return pages;
}

// The file's text: a line "<page> dec" with the character of each of the
// 256 bytes ("-" none), and a line "<page> enc" with the characters (of all
// the pages' characters) the page writes otherwise than on the first byte
// that reads as them: "<char>:<byte>", or "<char>:-" for one it cannot write.
// A page the repository cannot activate is left out.
inline std::string PagesText() {
  std::string text =
      "# The single-byte code pages of the F1 filter as the code-page repository\n"
      "# converts them (written by tests/flat/rscpf1_pages, read by\n"
      "# flat/gen_f1maps.py): per page the character of each byte and the\n"
      "# characters it writes otherwise than on the first byte read as them.\n";
  std::vector<std::string> cps = SingleBytePages();
  std::map<std::string, std::unique_ptr<Page>> pages;
  std::map<std::string, std::vector<int64_t>> dec;
  std::set<uint32_t> all;
  for (const std::string &cp : cps) {
    auto p = std::make_unique<Page>(cp);
    if (!p->Ok()) continue;
    std::vector<int64_t> &d = dec[cp];
    for (int b = 0; b < 256; ++b) {
      uint32_t u = 0;
      d.push_back(p->Decode(b, &u) ? static_cast<int64_t>(u) : -1);
      if (d.back() >= 0) all.insert(u);
    }
    pages[cp] = std::move(p);
  }
  char cell[16];
  for (const std::string &cp : cps) {
    if (pages.count(cp) == 0) continue;
    const std::vector<int64_t> &d = dec[cp];
    std::map<uint32_t, int> first;
    text += cp + " dec";
    for (int b = 0; b < 256; ++b) {
      if (d[b] < 0) {
        text += " -";
        continue;
      }
      std::snprintf(cell, sizeof cell, " %04X", static_cast<unsigned>(d[b]));
      text += cell;
      first.emplace(static_cast<uint32_t>(d[b]), b);
    }
    text += "\n" + cp + " enc";
    for (uint32_t u : all) {
      unsigned char b = 0;
      const bool writes = pages[cp]->Encode(u, &b);
      const auto f = first.find(u);
      if (writes && (f == first.end() || f->second != b)) {
        std::snprintf(cell, sizeof cell, " %04X:%02X", static_cast<unsigned>(u), b);
        text += cell;
      } else if (!writes && f != first.end()) {
        std::snprintf(cell, sizeof cell, " %04X:-", static_cast<unsigned>(u));
        text += cell;
      }
    }
    text += "\n";
  }
  return text;
}

}  // namespace f1pages
