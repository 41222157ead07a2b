// Stands for a desktop pane header in the wrong tree.
