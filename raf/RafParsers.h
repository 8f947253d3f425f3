#pragma once
#include <cstdint>

struct RawImageContext;

// The container's directory readers. All read the open `file` of the context through the
// bounds-checked byte reader; none fails on its own (what cannot be read stays untouched or
// reads as 0); LoadRafFile decides whether the file is usable.

// Walks the first directory of the TIFF structure at `base` (absolute) whose first directory lies
// at base + ifdOffset: make, model, orientation, date, the Exif directory with ISO, dates and the
// maker note, and tag 0xF000 (the raw-information directory). Byte order: `tiffByteOrder`.
void ParseTiffIfds(RawImageContext& context, uint32_t base, uint32_t ifdOffset);

// Walks the RAF metadata records at `offset`: raw size, crops, active area, aspect crop, camera
// crop, X-Trans layout, white-balance weights, exposure shift. 0 on success, -1 for a record count
// out of range, -9999 when no raw size was found, -9902 for an X-Trans layout with a colour
// value outside red, green and blue.
int ParseRafRecords(RawImageContext& context, uint32_t offset);

// Walks the raw-information directory at base + ifdOffset (byte order `tiffByteOrder`): raw
// size, bits and white level, strip, black levels, white-balance sets, lens-correction entries.
void ParseRafRawDirectory(RawImageContext& context, uint32_t base, uint32_t ifdOffset);
