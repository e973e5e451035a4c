#pragma once

// What every workbook reader promises, whatever the file: a read either fails with a reason or gives a
// rectangle (every row as wide as the used range).

#include "fuzzinput.h"

#include "core/platform/workbook/workbook.h"

namespace Fuzz {

inline void checkWorkbook(const WorkbookReadResult& result)
{
    if (!result.ok()) {
        FUZZ_CHECK(!result.error.trimmed().isEmpty());
        return;
    }
    for (const QStringList& row : result.rows)
        FUZZ_CHECK(row.size() == result.rows.first().size());
}

} // namespace Fuzz
