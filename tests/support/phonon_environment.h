// Test support for programs that make the desktop program's main window,
// whose ring sounds play through Phonon: loads the sound backend once,
// before any test, with the leak checker looking away. The VLC plugins it
// loads keep blocks from their start-up and are unloaded before the end,
// so no suppression can name them. Only the loading is hidden; the
// program's own allocations are all checked. A test program registers it:
//   static auto* const kPhonon = ::testing::AddGlobalTestEnvironment(
//       new tovo_test::PhononBackendEnvironment);
#ifndef TESTS_SUPPORT_PHONON_ENVIRONMENT_H_
#define TESTS_SUPPORT_PHONON_ENVIRONMENT_H_

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <phonon/MediaObject>
#include <phonon/MediaSource>

#include <QUrl>

#include "Common/Application/testing/guiapplication.h"
#include "gtest/gtest.h"

namespace tovo_test {

// What the desktop program's tests leave to the end on purpose: OpenSSL's
// and fontconfig's state, the ring sounds' VLC backend (its plugins'
// blocks, their code unloaded by then) and Qt WebEngine's browser side.
// Each such program returns it from its __lsan_default_suppressions.
inline constexpr char kDesktopLeakSuppressions[] =
    "leak:*libcrypto.so*\nleak:*libfontconfig.so*\nleak:*phonon_vlc.so*\n"
    "leak:libQt5WebEngineCore.so\n";

class PhononBackendEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    GuiApplication();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    // Kept to the end: the backend stays loaded while an object uses it.
    probe_.reset(new Phonon::MediaObject);
    probe_->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(QStringLiteral("/nonexistent.wav"))));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  void TearDown() override { probe_.reset(); }

 private:
  std::unique_ptr<Phonon::MediaObject> probe_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PHONON_ENVIRONMENT_H_
