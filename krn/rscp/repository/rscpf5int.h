// What the generated tables of the code-page repository (rscpf5tab.cpp)
// share with the functions that read them (not for callers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "krn/rscp/repository/rscpf5.h"

// Where one row array of a mapping segment lies in F5_PACKED: row count,
// offset and length of its run list.
struct F5Packed {
  uint32_t rows;
  uint32_t offset;
  uint32_t length;
};
// A mapping segment before and after unpacking: the SPT1, SPT2 and SPTS run
// lists, and the segment the table points to (filled at first use).
struct F5MapSeg {
  const char *id;
  F5Packed packed[3];
  F5MappingSeg seg;
};
extern F5MapSeg F5_MAPSEGS[];
extern const int F5_MAPSEG_COUNT;
extern const unsigned char F5_PACKED[];
// The room the rows are unpacked into and its size in bytes.
extern unsigned char F5_ROWS[];
extern const size_t F5_ROWS_SIZE;
