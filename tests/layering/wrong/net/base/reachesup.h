// A runtime header that reaches up into the XMPP layer: the layering check
// must name this line.
#include "net/xmpp/xmppengine.h"
