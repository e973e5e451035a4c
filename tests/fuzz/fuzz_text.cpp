// Workbooks that are delimited text (our own tab-separated exports, CSV, any encoding).

#include "workbookcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (detectWorkbookFormat(bytes) != WorkbookFormat::Text)
        return 0;
    const WorkbookReadResult result = readWorkbookData(bytes);
    Fuzz::checkWorkbook(result);
    if (result.ok())
        FUZZ_CHECK(result.format == WorkbookFormat::Text);
    return 0;
}
