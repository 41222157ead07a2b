// The command line's URL request: what is read, what is logged and what is
// handed to a running instance.
#include "Desktop/app/starturl.h"

#include "gtest/gtest.h"

namespace {

QStringList Args(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* a : list) out << QString::fromUtf8(a);
  return out;
}

TEST(StartUrlTest, ArgumentsGiveTheRequestAndItsMessage) {
  struct Case {
    const char* name;
    QStringList arguments;
    const char* user;
    const char* target;
    const char* message;
  } const kCases[] = {
      {"a full URL", Args({"--url", "--", "tovo://tovo?user=al&pass=pw&target=mirla-d1@tovo.test"}),
       "al", "mirla-d1@tovo.test",
       "urlhandler;user:YWw=;pass:;target:bWlybGEtZDFAdG92by50ZXN0"},
      {"no -- after --url", Args({"--url", "tovo://tovo?target=x@tovo.test"}), "", "",
       "AppLaunch"},
      {"pieces joined without spaces", Args({"--url", "--", "tovo://tovo?tar", "get=x@tovo.test"}),
       "", "x@tovo.test", "urlhandler;user:;pass:;target:eEB0b3ZvLnRlc3Q="},
      {"another scheme", Args({"--url", "--", "http://tovo?target=x@tovo.test"}), "", "",
       "AppLaunch"},
      {"another host", Args({"--url", "--", "tovo://evil?target=x@tovo.test"}), "", "",
       "AppLaunch"},
      {"nothing", Args({}), "", "", "AppLaunch"},
      {"a non-Latin user", Args({"--url", "--", "tovo://tovo?user=%C3%BCla&target=x@tovo.test"}),
       "\xc3\xbcla", "x@tovo.test", "urlhandler;user:w7xsYQ==;pass:;target:eEB0b3ZvLnRlc3Q="},
  };
  for (const Case& c : kCases) {
    const StartRequest request = ParseStartArguments(c.arguments);
    EXPECT_EQ(QString::fromUtf8(c.user), request.user) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.target), request.target) << c.name;
    EXPECT_EQ(QString::fromLatin1(c.message), StartMessage(request)) << c.name;
  }
}

TEST(StartUrlTest, APasswordIsNeverLoggedNorSent) {
  const char* const kSecret = "s3cr3t";
  const QStringList kArgumentLists[] = {
      Args({"--url", "--", "tovo://tovo?user=al&pass=s3cr3t&target=x@tovo.test"}),
      Args({"--url", "--", "tovo://tovo?user=al&pa", "ss=s3cr3t&target=x@tovo.test"}),
      Args({"--url", "--", "tovo://tovo?user=al&p%61ss=s3cr3t&target=x@tovo.test"}),
      Args({"--url", "--", "tovo://al:s3cr3t@tovo?target=x@tovo.test"}),
      Args({"tovo://tovo?pass=s3cr3t"}),
  };
  for (const QStringList& arguments : kArgumentLists) {
    const StartRequest request = ParseStartArguments(arguments);
    EXPECT_FALSE(request.logLines.join('\n').contains(QLatin1String(kSecret)))
        << request.logLines.join('\n').toStdString();
    EXPECT_FALSE(StartMessage(request).contains(QString::fromLatin1(QByteArray(kSecret).toBase64())));
  }
}

TEST(StartUrlTest, PassValuesAreRemovedFromLoggedText) {
  EXPECT_EQ(QStringLiteral("tovo://tovo?user=a&pass=<REMOVED>&target=b"),
            RemovePassValues(QStringLiteral("tovo://tovo?user=a&pass=x&target=b")));
  EXPECT_EQ(QStringLiteral("tovo://tovo?pass=<REMOVED>"),
            RemovePassValues(QStringLiteral("tovo://tovo?pass=x")));
  EXPECT_EQ(QStringLiteral("tovo://tovo?bypass=x"),
            RemovePassValues(QStringLiteral("tovo://tovo?bypass=x")));
}

}  // namespace
