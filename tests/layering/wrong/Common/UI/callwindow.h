// A call window of the shared widgets holds a desktop pane: allowed.
#include "Desktop/app/pane.h"
