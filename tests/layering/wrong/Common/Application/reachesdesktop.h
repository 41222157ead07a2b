// The application model reaching up into the desktop: the layering check
// must name this line, though the shared widgets beside it may.
#include "Desktop/app/pane.h"
