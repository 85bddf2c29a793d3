// The built-in table: every row of the data file reaches the store verbatim,
// the generated source agrees with the data file, and the directory table
// only names parameters the table has.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "tests/flat/prof_util.h"
#include "tests/lib/test_source.h"

namespace {

std::string Src() { return zortest::SourceDir(); }

std::vector<std::pair<std::string, std::string>> ReadTsv() {
  std::vector<std::pair<std::string, std::string>> rows;
  std::ifstream in(Src() + "/flat/pfdefaults.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    rows.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  return rows;
}

class ProfTable1857 : public ProfTest {};

TEST_F(ProfTable1857, EveryRowReachesTheStoreVerbatim) {
  auto rows = ReadTsv();
  ASSERT_EQ(rows.size(), 1857u);
  EXPECT_EQ(zorparam_get_count(), 1857);
  size_t i = 0;
  for (; default_defaults[i].name; ++i) {
    ASSERT_LT(i, rows.size());
    EXPECT_EQ(rows[i].first, Narrow(default_defaults[i].name));
    EXPECT_EQ(rows[i].second, Narrow(default_defaults[i].value)) << rows[i].first;
  }
  EXPECT_EQ(i, 1857u);
  // The store's unsubstituted default of each name is the row's text, except
  // for the rows whose value is a live buffer of the store (counters, names
  // filled by zorargv): those start empty or hold the counter's current text.
  const std::set<std::string> live = {"__ZORPROFILE_n_DEFAULT", "__ZORPROFILE_n_PF_FILE",
                                      "__ZORPROFILE_CALLS", "__ZORPROFILE_CALL_LAST_NAME",
                                      "__ZORPROFILE_MALLOCS"};
  for (auto &r : rows) {
    const ZOR_UC *v = zorgparam_usub(W(r.first));
    ASSERT_NE(v, nullptr) << r.first;
    if (!live.count(r.first)) {
      EXPECT_EQ(r.second, Narrow(v)) << r.first;
    }
  }
}

TEST_F(ProfTable1857, RowsTheSystemReliesOn) {
  struct {
    const char *name;
    const char *builtin;
  } cases[] = {
      {"snc/gssapi_lib", ""},
      {"snc/enable", "0"},
      {"snc/data_protection/min", "2"},
      {"snc/data_protection/max", "3"},
      {"snc/data_protection/use", "9"},
      {"snc/identity/as", ""},
      {"gw/timeout", "0"},
      {"ZORLOCALHOSTFULL", ""},
      {"rsts/ccc/cachesize", "6000000"},
      {"zdate/DSTswitch_contloctime", "on"},
      {"zdate/contloctime_trace", "1"},
      {"is/hostbuffer_timeout_valid_entry", "600"},
      {"is/hostbuffer_timeout_invalid_entry", "600"},
      {"is/socket_buffer_size", "65536"},
      {"ZORon", "ZORonSYS5 ZORonUNIX "},
      {"ZORARGC", "0"},
      {"j2ee/phys_memsize", "256"},
      {"j2ee/cpu_count", "1"},
      {"jstartup/icm_properties", "$(DIR_EXECUTABLE)$(DIR_SEP)icmext.properties"},
      {"DIR_PROFILE", "(Default)"},
      {"__1_DIR_PROFILE", "$(DIR_INSTALL)"},
      {"__2_DIR_PROFILE", "profile"},
      {"__2_DIR_GLOBAL", "global"},
      {"__2_DIR_HOME", "work"},
      {"__2_DIR_DATA", "data"},
      {"dta/ftp/pass", "QWV"},  // a setting like any other; kept as it stands
  };
  for (auto &c : cases) {
    const ZOR_UC *v = zorgparam_usub(W(c.name));
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(Narrow(v), c.builtin) << c.name;
  }
  EXPECT_EQ(zorgparam(W("ad/TRACE")), nullptr);
  int marker = 0;
  for (size_t i = 0; default_defaults[i].name; ++i)
    marker += Narrow(default_defaults[i].value) == "(Default)";
  EXPECT_EQ(marker, 91);
  const char *first[] = {
      "__ZORPROFILE_n_DEFAULT", "__ZORPROFILE_n_PF_FILE",      "__ZORPROFILE_C",
      "__ZORPROFILE_CALLS",     "__ZORPROFILE_CALL_LAST_NAME", "__ZORPROFILE_MALLOCS"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Narrow(default_defaults[i].name), first[i]);
}

TEST_F(ProfTable1857, DirectoryTableNamesOnlyKnownParameters) {
  std::set<std::string> names;
  for (size_t i = 0; default_defaults[i].name; ++i) names.insert(Narrow(default_defaults[i].name));
  std::set<std::string> rows;
  for (const PfDsRow &r : DsTable) {
    std::string name = Narrow(r.name), dir = Narrow(r.dir), file = Narrow(r.file);
    EXPECT_TRUE(rows.insert(name).second) << "twice: " << name;
    EXPECT_TRUE(names.count(name)) << name;
    // The directory rows of the directory table may name "__1_"/"__2_"
    // parameters the table does not carry; they compose to empty parts.
    if (dir.compare(0, 2, "__") != 0) {
      EXPECT_TRUE(names.count(dir)) << name << " " << dir;
    }
    if (file.compare(0, 2, "__") != 0) {
      EXPECT_TRUE(names.count(file)) << name << " " << file;
    }
    EXPECT_EQ(PfIDsFind(r.name), &r);
  }
  EXPECT_EQ(rows.size(), 105u);
  EXPECT_EQ(PfIDsFind(W("snc/enable")), nullptr);
}

TEST_F(ProfTable1857, GeneratedSourceMatchesTheDataFile) {
  std::string cmd = "python3 '" + Src() + "/flat/gen_pfdefaults.py' --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
