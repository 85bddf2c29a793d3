// East Asian multi-byte and ISO-2022 methods.
// Until they are built every one refuses its pair.
#include "krn/rscp/rscpcv.h"

int rscpcv_mbconv_tab(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_mbget_tab(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_mbs16_tab(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_2022_tab(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_mbconv_2022tab(rscpCvCall *c) { return rscpcvRefuse(c); }
