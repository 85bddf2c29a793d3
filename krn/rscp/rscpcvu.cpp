// Unicode-form methods and UTF-16 input through the output tables.
// Until they are built every one refuses its pair.
#include "krn/rscp/rscpcv.h"

// Gives each conversion method of this group a body that passes its call record straight to
// rscpcvRefuse and returns that function's code unchanged. No body reads or writes the record
// itself, keeps state or calls another method here, so one of them can be given a real conversion
// without touching the rest.
int rscpcv_U2_to_U8(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U2sw_to_U8(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U8_to_U2(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U8_to_U2sw(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U4_to_U8(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U4sw_to_U8(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U8_to_U4(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U8_to_U4sw(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U6_to_U8(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U6sw_to_U8(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U8_to_U6(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U8_to_U6sw(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U2_swap(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_U4_swap(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_BRUTE_A_U2B(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_BRUTE_A_U2L(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_BRUTE_U2B_A(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_BRUTE_U2L_A(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_A7_to_U6(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_A7_to_U6sw(rscpCvCall *c) { return rscpcvRefuse(c); }
// The record is passed on just as it came, so whatever rscpcvRefuse requires of it is required of
// the callers of these methods too.
int rscpcv_nu16be_get_tab(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_nu16le_get_tab(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_ncu16get_tab(rscpCvCall *c) { return rscpcvRefuse(c); }
int rscpcv_su16get_tab(rscpCvCall *c) { return rscpcvRefuse(c); }
