// The CPI-C trace level and handle. Until the trace file is opened the
// level is 0 and nothing is written.
#include "krn/cpic/cpictrc.h"

DpRelaxed<int> cpic_tl(0);
DPTRC_HDL_VAR cpic_tf(nullptr);
