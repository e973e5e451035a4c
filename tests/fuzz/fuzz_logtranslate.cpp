// Translation of saved history records: event data of any length under every code of both logs and
// product lines, and rows of a history file (tab-separated cells, one row a line) as the translation
// page reads them.

#include "fuzzinput.h"

#include "core/history/bmswarnings.h"
#include "core/history/logtranslate.h"

namespace {

void translate(int code, const QByteArray& eventData)
{
    using namespace LogTranslate;
    FUZZ_CHECK(decodeBmuHvRecord(code, eventData).size() <= 1);
    FUZZ_CHECK(decodeBmuLvRecord(code, eventData).size() <= 1);
    formatSnapshotLv(eventData);
    for (const ProductLine line : {ProductLine::Hv, ProductLine::Lv}) {
        const QStringList entries = decodeBmsRecord(code, eventData, line);
        FUZZ_CHECK(entries.size() <= BmsColumn::Remarks + 1);
        bmsSwitchStatus(Fuzz::byteAt(eventData, 8), line);
    }
    carriesBmsWarnings(code);
    bmsChargingState(Fuzz::byteAt(eventData, 8));
    const BmsWarningTexts logged = decodeBmsWarnings(eventData);
    FUZZ_CHECK(logged == bmsWarningTexts(eventData));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Fuzz::Input input(data, size);
    const int code = input.byte();
    const QByteArray rest = input.bytes(1024); // a few rows are enough

    // Raw event data under the chosen code and under the code read as signed.
    translate(code, rest);
    translate(static_cast<qint8>(code), rest.left(23));

    // The same bytes as a history file's rows.
    const QString text = QString::fromUtf8(rest);
    LogTranslate::productLineFromName(text.section(QLatin1Char('\n'), 0, 0));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const auto record = LogTranslate::parseTranslationRow(line.split(QLatin1Char('\t')));
        if (record)
            translate(record->code, record->eventData);
    }
    return 0;
}
