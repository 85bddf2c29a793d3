// The source folder, for what a test program reads or starts from it:
// peers, reference scripts, golden files, generators. CTest hands it over
// in ZOR_SRC; a program started by hand without it takes the folder its
// build tree was configured from. A folder that is not the source folder
// (ZOR_SRC wrong, or the checkout moved) stops the program at once with a
// line that names the variable to set, rather than a wait for a peer that
// never starts.
#pragma once

#include <string>

namespace zortest {

const std::string &SourceDir();

}  // namespace zortest
