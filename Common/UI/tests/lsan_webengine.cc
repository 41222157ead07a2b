// Fontconfig keeps its configuration until the process ends, and Qt
// WebEngine's browser side keeps blocks made on its own threads; the leak
// checker reports both. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt5WebEngineCore.so\n";
}
