// Where the loaded Mediacore library lies, for the files that ship beside it
// (the encoder's "h264.txt"). Over the dynamic loader's address lookup.
#ifndef MEDIACORE_MODULEPATH_H_
#define MEDIACORE_MODULEPATH_H_

#include <string>

#include "mediacore/mediacoreexport.h"

// The folder of the file that holds Mediacore's code, without a trailing
// separator: the shared library's folder, or the program's when Mediacore is
// linked into it. Empty when the loader cannot tell.
MEDIACORE_HIDDEN std::string MediacoreModuleDirectory();

#endif  // MEDIACORE_MODULEPATH_H_
