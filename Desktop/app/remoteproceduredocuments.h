// Cuts the byte stream of one automation client into whole XML documents,
// as they complete: a document split over several reads comes out once its
// root element has closed, and several documents in one read come out one
// by one. It only finds where each document ends (markup, quotes,
// comments, CDATA, processing instructions and a document type with its
// internal subset); whether the document is well formed is the parser's
// business afterwards.
//
// A plain value used on one thread (the client's). Each byte is looked at
// once however the stream is cut, so a client that sends one byte a read
// costs no more than one that sends it all at once.
#ifndef DESKTOP_APP_REMOTEPROCEDUREDOCUMENTS_H_
#define DESKTOP_APP_REMOTEPROCEDUREDOCUMENTS_H_

#include <QByteArray>

class RemoteProcedureDocuments {
 public:
  // Adds bytes read from the client.
  void append(const QByteArray& bytes) { buffer_.append(bytes); }
  // Takes the next complete document (with what preceded it since the last
  // one) into |document|; false while none is complete.
  bool next(QByteArray* document);
  // Bytes waiting: those of a document not yet complete.
  int pending() const { return buffer_.size(); }

 private:
  enum State {
    kText,         // Between markup.
    kOpen,         // After "<".
    kStartTag,     // In "<name ...", |quote_| set inside a value.
    kEndTag,       // In "</name ...".
    kPi,           // In "<?...", until "?>".
    kBang,         // After "<!".
    kBangDash,     // After "<!-".
    kComment,      // In "<!--...", until "-->".
    kCdataPrefix,  // Matching "[CDATA[" after "<!".
    kCdata,        // In a CDATA section, until "]]>".
    kDecl,         // In "<!DOCTYPE ...", with its internal subset.
  };

  QByteArray buffer_;
  int scanned_ = 0;       // Bytes of buffer_ already looked at.
  State state_ = kText;
  int depth_ = 0;         // Open elements of the current document.
  char quote_ = 0;        // The open quote inside a tag or declaration.
  char last_ = 0;         // The last byte of a tag outside quotes.
  int run_ = 0;           // Closing bytes matched ("-", "]", "?") or prefix length.
  int subset_ = 0;        // Open "[" of a declaration.
};

#endif  // DESKTOP_APP_REMOTEPROCEDUREDOCUMENTS_H_
