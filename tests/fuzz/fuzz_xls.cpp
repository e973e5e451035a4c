// Legacy binary workbooks, read by the reader process. Inputs without the compound document signature
// get it put in front. The reader is built with the sanitizers too: a fault of the library inside it
// (it dies, or its answer breaks off) is a find as much as one in this process. What the library leaks
// goes with the process, and so does a file that takes it more time or memory than the limits give.

#include "workbookcheck.h"

#include "core/platform/workbook/workbookparts.h"

namespace {
const QByteArray Signature = QByteArray::fromHex("D0CF11E0A1B11AE1");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (!bytes.startsWith(Signature))
        bytes.prepend(Signature);
    WorkbookParts::XlsReaderEnd end = WorkbookParts::XlsReaderEnd::NotStarted;
    const WorkbookReadResult result = WorkbookParts::readXlsData(bytes, QStringLiteral("fuzz.xls"), &end);
    Fuzz::checkWorkbook(result);
    FUZZ_CHECK(end != WorkbookParts::XlsReaderEnd::Crashed);
    // Refused by its structure, or the reader was started and ended.
    FUZZ_CHECK(end != WorkbookParts::XlsReaderEnd::NotStarted ||
               result.error.contains(QLatin1String("damaged")));
    return 0;
}
