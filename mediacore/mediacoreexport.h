// Mediacore is built with hidden symbols: only what is marked here (the
// four engine functions and the engine and channel classes) is exported.
#ifndef MEDIACORE_MEDIACOREEXPORT_H_
#define MEDIACORE_MEDIACOREEXPORT_H_

#define MEDIACORE_EXPORT __attribute__((visibility("default")))
#define MEDIACORE_HIDDEN __attribute__((visibility("hidden")))

#endif  // MEDIACORE_MEDIACOREEXPORT_H_
