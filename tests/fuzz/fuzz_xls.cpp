// Legacy binary workbooks (read by freexl through a temporary file). Inputs without the compound
// document signature get it put in front.

#include "workbookcheck.h"

namespace {
const QByteArray Signature = QByteArray::fromHex("D0CF11E0A1B11AE1");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (!bytes.startsWith(Signature))
        bytes.prepend(Signature);
    Fuzz::checkWorkbook(readWorkbookData(bytes));
    return 0;
}
