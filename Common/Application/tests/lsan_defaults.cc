// Fontconfig keeps its configuration until the process ends, so the leak
// checker reports the one block Qt's font database makes it allocate the
// first time a widget lays out text. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
