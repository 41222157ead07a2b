// Stands for the XMPP engine header in the wrong tree.
