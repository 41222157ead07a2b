// Test support: ring and message players that record what the speaker
// would have played ("enqueue call_incoming.wav", "play", "stop", "clear",
// "sound message_incoming.wav"), in place of Phonon and Qt Multimedia.
#ifndef DESKTOP_SHELL_TESTS_RECORDINGPLAYERS_H_
#define DESKTOP_SHELL_TESTS_RECORDINGPLAYERS_H_

#include <string>
#include <vector>

#include <QFileInfo>
#include <QString>

#include "Desktop/shell/soundnotifications.h"

namespace tovo_test {

// What the speaker would have played.
struct Played {
  std::vector<std::string> events;
  bool playing = false;
};

class RecordingRingPlayer : public RingPlayer {
 public:
  explicit RecordingRingPlayer(Played* log) : log_(log) {}
  bool isPlaying() const override { return log_->playing; }
  void enqueue(const QString& path) override {
    log_->events.push_back("enqueue " + QFileInfo(path).fileName().toStdString());
  }
  void play() override {
    log_->playing = true;
    log_->events.push_back("play");
  }
  void stop() override {
    log_->playing = false;
    log_->events.push_back("stop");
  }
  void clearQueue() override { log_->events.push_back("clear"); }

 private:
  Played* log_;
};

class RecordingMessagePlayer : public MessageSoundPlayer {
 public:
  explicit RecordingMessagePlayer(Played* log) : log_(log) {}
  bool canPlay() const override { return true; }
  void play(const QString& path) override {
    log_->events.push_back("sound " + QFileInfo(path).fileName().toStdString());
  }

 private:
  Played* log_;
};

}  // namespace tovo_test

#endif  // DESKTOP_SHELL_TESTS_RECORDINGPLAYERS_H_
