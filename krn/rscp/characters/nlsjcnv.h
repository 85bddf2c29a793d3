// Japanese double-byte arithmetic: Shift_JIS, JIS X 0208 in its 7-bit form
// with ISO 2022 shifts ("JIS") and EUC-JP map onto each other by
// computation. Single-character conversions work in place on two bytes and
// check nothing; the "sjisl1" forms serve Shift_JIS texts whose lead bytes
// all lie in 0x81-0x9F.
//
// String converters take (destination, capacity in / bytes written out,
// source, source length) and return 0, RSCPETOOLONG or (only
// nls_str_o_sjisl1_euc) RSCPENOCONV; a converter that returns RSCPETOOLONG
// leaves the written length alone unless said otherwise. The destination
// is never written beyond its capacity. Nothing is reported through the
// error hooks. All functions are reentrant.
#pragma once

#include "krn/rscp/core/rscp.h"

typedef unsigned char nlsByte;

void nls_sjis_jis(nlsByte *b1, nlsByte *b2);
void nls_sjisl1_jis(nlsByte *b1, nlsByte *b2);
void nls_sjis_euc(nlsByte *b1, nlsByte *b2);
void nls_sjisl1_euc(nlsByte *b1, nlsByte *b2);
void nls_jis_sjis(nlsByte *b1, nlsByte *b2);
void nls_jis_sjisl1(nlsByte *b1, nlsByte *b2);
void nls_euc_sjis(nlsByte *b1, nlsByte *b2);
void nls_euc_sjisl1(nlsByte *b1, nlsByte *b2);
void nls_jis_euc(nlsByte *b1, nlsByte *b2);
void nls_euc_jis(nlsByte *b1, nlsByte *b2);

// Length of the first EUC-JP character: 0 for len <= 0 or a double-byte
// character cut by len; 1 or 2 otherwise (0x8F three-byte forms count 1).
int nls_euc_lg(const nlsByte *str, int len);
// Length of the first unit of a JIS text: 1 for a byte above 0x1F, 3 for
// ESC ( J, a whole double-byte run from ESC $ B through its ESC ( J (or to
// len), 0 for anything else. Never reads or returns beyond len.
int nls_jis_lg(const nlsByte *str, int len);

// JIS readers: ESC $ B / ESC ( J / ESC ( B are consumed; bytes below 0x20
// pass. They set the written length also when they return RSCPETOOLONG
// (source left over with the destination full).
int nls_str_jis_euc(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_jis_sjis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_jis_sjisl1(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
// EUC-JP to JIS; stops with 0 when the destination fills between
// characters outside a double-byte run.
int nls_str_euc_jis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
// EUC-JP to Shift_JIS; half-width katakana become their byte ("#" in the
// level-1 form).
int nls_str_euc_sjis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_euc_sjisl1(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
// Shift_JIS to EUC-JP; dst may be src (the whole source is copied aside
// first). A katakana byte sets a source length of 2 to 1.
int nls_str_sjis_euc(nlsByte *dst, int *dstLen, const nlsByte *src, int *srcLen);
// A run of level-1 double-byte characters to EUC-JP: RSCPENOCONV (with the
// run's length written) at the first other character.
int nls_str_o_sjisl1_euc(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);

// Printer streams from Shift_JIS: JIS (ESC $ B / ESC ( J), ESC/P (FS & /
// FS .), ESC/P macro (GS "1;1smM" / GS "0;1smM") and NEC (double bytes
// bare, single bytes after 0x00). The NEC forms set the written length also
// when they return RSCPETOOLONG.
int nls_str_sjis_jis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_sjisl1_jis(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_sjis_escp(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_sjisl1_escp(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_sjis_escp_macro(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_sjisl1_escp_macro(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_sjis_NEC(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
int nls_str_sjisl1_NEC(nlsByte *dst, int *dstLen, const nlsByte *src, const int *srcLen);
// Printer form by target code page: "8200" JIS, "8210" ESC/P, "8211" ESC/P
// macro, any other NEC.
int nls_str_sjis_some_jis(const ZOR_UC targetCp[4], nlsByte *dst, int *dstLen, const nlsByte *src,
                          const int *srcLen);
int nls_str_sjisl1_some_jis(const ZOR_UC targetCp[4], nlsByte *dst, int *dstLen, const nlsByte *src,
                            const int *srcLen);
