#pragma once
#include <string>

struct RawImageContext;

// Post-load level steps on the unpacked mosaic (rawWidth x rawHeight samples).

// X-Trans: a dark 3x3 block whose corner stands far above its centre and neighbours takes the
// centre's value at that corner.
void CleanXTransDarkBlocks(RawImageContext& context);
// Bayer with per-channel blacks: lift every channel to the highest black so one level fits all.
void EqualiseChannelBlacks(RawImageContext& context);
// Stretches black..white to 0..65535 (halves away from zero, saturating); afterwards the blacks
// are 0 and the whites 65535. Returns 0, or -1030 when the white level is not above the black
// level (no usable range: every sample would become 0), with `why` saying so.
int NormaliseLevels(RawImageContext& context, std::string* why = nullptr);
