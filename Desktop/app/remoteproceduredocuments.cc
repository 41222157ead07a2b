/*
 * Scans the stream one byte at a time as a small state machine and cuts a document off the front
 * when the element depth is back at zero. The state lives in members, so next() resumes where the
 * previous call stopped, and append() only adds bytes behind that point. One append can complete
 * several documents, so callers repeat next() until it returns false.
 */
#include "Desktop/app/remoteproceduredocuments.h"

namespace {
const char kCdataOpening[] = "[CDATA[";
}  // namespace

bool RemoteProcedureDocuments::next(QByteArray* document) {
  const int size = buffer_.size();
  const char* bytes = buffer_.constData();
  // Malformed markup after "<!" is read on to its ">" as a declaration.
  auto declaration = [this] {
    state_ = kDecl;
    quote_ = 0;
    subset_ = 0;
  };
  // The end of a comment ("-->") or CDATA section ("]]>").
  auto closing = [this](char c, char twice) {
    // At least two, not exactly two: at the end of "]]]>" run_ is 3 and the section still closes.
    if (c == '>' && run_ >= 2) {
      state_ = kText;
    } else {
      run_ = c == twice ? run_ + 1 : 0;
    }
  };
  for (int i = scanned_; i < size; ++i) {
    const char c = bytes[i];
    bool complete = false;
    switch (state_) {
      case kText:
        if (c == '<') state_ = kOpen;
        break;
      case kOpen:
        if (c == '?') {
          state_ = kPi;
          // The opening "?" is not counted, so "<?>" does not close itself.
          run_ = 0;
        } else if (c == '!') {
          state_ = kBang;
        } else if (c == '/') {
          state_ = kEndTag;
          quote_ = 0;
        } else {
          state_ = kStartTag;
          quote_ = 0;
          last_ = c;
        }
        break;
      case kStartTag:
        if (quote_) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
          // Recording the quote keeps a slash inside a value from counting: at the end of <a
          // b="/"> last_ is the quote, so the element is open, not empty.
          last_ = c;
        } else if (c == '>') {
          state_ = kText;
          if (last_ != '/') {
            ++depth_;
          } else if (depth_ == 0) {
            complete = true;  // An empty root element.
          }
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
          last_ = c;
        }
        break;
      case kEndTag:
        if (c == '>') {
          state_ = kText;
          // A stray end tag at the top ends the garbage before it, so the
          // next document starts clean.
          if (--depth_ <= 0) complete = true;
        }
        break;
      case kPi:
        if (c == '>' && run_ == 1) {
          state_ = kText;
        } else {
          run_ = c == '?' ? 1 : 0;
        }
        break;
      case kBang:
        if (c == '-') {
          state_ = kBangDash;
        } else if (c == '[') {
          state_ = kCdataPrefix;
          // The "[" just read is already the first matched byte.
          run_ = 1;
        } else {
          declaration();
        }
        break;
      case kBangDash:
        if (c == '-') {
          state_ = kComment;
          run_ = 0;
        } else {
          declaration();
        }
        break;
      case kComment:
        closing(c, '-');
        break;
      case kCdataPrefix:
        if (c == kCdataOpening[run_]) {
          // sizeof includes the terminating zero, so the prefix is complete at 7 bytes.
          if (++run_ == int(sizeof(kCdataOpening)) - 1) {
            state_ = kCdata;
            run_ = 0;
          }
        } else {
          declaration();
        }
        break;
      case kCdata:
        closing(c, ']');
        break;
      case kDecl:
        if (quote_) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '[') {
          // While a subset is open, the ">" of a declaration inside it must not end the outer one.
          ++subset_;
        } else if (c == ']') {
          if (subset_ > 0) --subset_;
        } else if (c == '>' && subset_ == 0) {
          state_ = kText;
        }
        break;
    }
    if (complete) {
      *document = buffer_.left(i + 1);
      buffer_.remove(0, i + 1);
      scanned_ = 0;
      state_ = kText;
      depth_ = 0;
      return true;
    }
  }
  scanned_ = size;
  return false;
}
