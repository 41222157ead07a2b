// The automation server's input under libFuzzer: the bytes of one client,
// cut into reads as the first byte says, go through the document splitter
// and the parser as the client thread takes them, and each document's text
// through processXmlPacket, as the UI thread runs it. No session: the
// session commands find none (remoteprocedure_fuzzstubs.cc).
#include <cstddef>
#include <cstdint>

#include <QCoreApplication>
#include <QDomDocument>

#include "Desktop/app/remoteproceduredocuments.h"
#include "Desktop/app/remoteprocedureserver.h"

namespace {
RemoteProcedureServer* server = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static int argc = 1;
  static char name[] = "remoteprocedure_fuzz";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
  server = new RemoteProcedureServer(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % 17 + 1;  // Bytes a read.
  ++data;
  --size;
  RemoteProcedureDocuments documents;
  for (size_t at = 0; at < size; at += cut) {
    const size_t n = size - at < cut ? size - at : cut;
    documents.append(QByteArray(reinterpret_cast<const char*>(data + at), int(n)));
    QByteArray document;
    while (documents.next(&document)) {
      QDomDocument parsed;
      if (!parsed.setContent(document)) parsed.clear();
      server->processXmlPacket(parsed.toString(1));
    }
  }
  // Unparsed text, as a caller on the UI thread may hand it.
  server->processXmlPacket(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
  return 0;
}
