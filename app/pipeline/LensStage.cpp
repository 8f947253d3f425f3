#include "ConversionPipeline.h"

// Lens corrections applied to the image come with the lens-correction stage; until then the
// step runs and changes nothing.
int RunLensStage(RawImageContext&, bool, bool, bool) { return 0; }
