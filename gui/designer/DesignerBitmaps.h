// Built-in bitmaps of the designer-built windows, fetched by resource name from wxXmlResource.
#pragma once

// Puts the built-in PNGs and the XRC text that names them into the memory file system and
// loads that XRC text.
void InitDesignerBitmapResources();

// Called first by every designer-built window: once per process it adds the XRC bitmap
// handler and runs InitDesignerBitmapResources; later calls do nothing.
void EnsureDesignerBitmapResources();
