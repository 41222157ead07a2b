// The settings panel, as far as the main window's settings dialog needs it:
// the log file's level and the folder for received files and snapshots.
//
// UI thread only; a child of the main window. The session is not owned.
#ifndef DESKTOP_APP_OPTIONSPANEL_H_
#define DESKTOP_APP_OPTIONSPANEL_H_

#include <QWidget>

class MoxSession;
class QComboBox;
class QLabel;

class OptionsPanel : public QWidget {
  Q_OBJECT

 public:
  OptionsPanel(MoxSession* session, QWidget* parent);

  QComboBox* fileLevelBox() const { return fileLevel_; }

 public Q_SLOTS:
  // Stores entry |index| + 1 (at most 4) as the file level and applies it.
  void fileLevelChanged(int index);
  void chooseFolder();
  void openFolder();

 private:
  QString folder() const;

  MoxSession* const session_;  // Not owned.
  QComboBox* fileLevel_;
  QLabel* folderLabel_;
};

#endif  // DESKTOP_APP_OPTIONSPANEL_H_
