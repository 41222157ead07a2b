// The look of the chat transcripts: a message style, a folder of HTML
// fragments, a style sheet and a variant name under "Resources/themes/chat"
// beside the program (the project's own style is built in and serves when
// that folder is missing, and for every fragment a style lacks). It builds
// the page a new transcript starts with and the HTML of each line, turning
// the line's text into HTML (escaping, line breaks, tabs) and wrapping web
// addresses in links.
//
// UI thread only. One object serves every transcript of the process
// (MessageView::sharedStyle); it loads its style once, when made.
#ifndef COMMON_UI_MESSAGESTYLE_H_
#define COMMON_UI_MESSAGESTYLE_H_

#include <QObject>
#include <QString>

// One transcript line.
struct ChatMessage {
  enum Type {
    Incoming = 0,      // A received line that starts a run.
    IncomingNext = 1,  // A further received line of the same run.
    Status = 2,        // A status line.
    Outgoing = 3,      // A sent line that starts a run.
    OutgoingNext = 4,  // A further sent line of the same run.
    AltStatus = 5,     // A status line in the second status template.
  };
  int type = Incoming;
  QString sender;
  // Replaced by its HTML form when the line is formatted.
  QString message;
  QString time;
  QString userIconPath;
  // Composed by the program itself (status notices): only then may the
  // text carry raw HTML sections.
  bool systemText = false;
};

class MessageStyle : public QObject {
  Q_OBJECT

 public:
  // The folder of the built-in style, a themes folder of its own.
  static const char kBuiltInThemes[];
  // What opens and closes a section that is not encoded.
  static const char kRawOpen[];
  static const char kRawClose[];

  // Loads the style of the themes folder beside the program, or the
  // built-in one when that folder has no "config.ini".
  explicit MessageStyle(QObject* parent = nullptr);
  // Loads the style of |themesFolder|; fragments it lacks come from the
  // built-in style.
  explicit MessageStyle(const QString& themesFolder, QObject* parent = nullptr);
  ~MessageStyle() override;

  // The application directory followed by "/Resources/themes/chat".
  static QString installedThemesFolder();

  // The HTML of a new transcript page.
  QString buildPage(const QString& chatName, const QString& timeOpened) const;
  // The HTML fragment of |message|'s line; stores the encoded text in its
  // |message| field. Empty for an unknown type.
  QString formatMessage(ChatMessage& message) const;

  // |text| as HTML: escaped, line feeds as "<br>", tabs as four spaces;
  // sections between kRawOpen and kRawClose pass unchanged (markers
  // removed) only when |allowRaw|. Web addresses outside raw sections
  // become links.
  static QString encode(const QString& text, bool allowRaw);
  // |text| for an attribute value: ampersand, quotes and angle brackets.
  static QString attributeEncoded(const QString& text);
  // |html| (already encoded text) with every web address wrapped in a link.
  static QString linkified(const QString& html);

  virtual QString stylePath() const;
  virtual QString resourcePath() const;
  virtual QString templateHtml() const;
  virtual QString outgoingContentHtml() const;
  virtual QString outgoingNextContentHtml() const;
  virtual QString incomingContentHtml() const;
  virtual QString incomingNextContentHtml() const;
  virtual QString altStatusHtml() const;
  virtual QString statusHtml() const;
  virtual QString headerHtml() const;
  virtual QString footerHtml() const;
  virtual QString mainCss() const;
  virtual QString variant() const;

 private:
  void load(const QString& themesFolder);
  // Appends the lines of |path| to |target|; false (with the debug line)
  // when it cannot be opened.
  static bool readTemplate(const QString& path, QString* target);
  // Reads fragment |relative| of the style into |target|; when it cannot,
  // reads |fallback| of the same style (if given), else the built-in one.
  void readFragment(const QString& relative, const QString& fallback, QString* target);

  QString themesFolder_;
  QString stylePath_;
  QString template_;
  QString header_;
  QString footer_;
  QString mainCss_;
  QString variant_;
  QString outgoingContent_;
  QString outgoingNextContent_;
  QString incomingContent_;
  QString incomingNextContent_;
  QString status_;
  QString altStatus_;
};

#endif  // COMMON_UI_MESSAGESTYLE_H_
