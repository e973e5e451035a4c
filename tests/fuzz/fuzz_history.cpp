// History records: blocks of any size through the BMU and BMS block decoders, and every record (whole
// or cut short) through the single-record decoders and the BMS event rows.

#include "fuzzinput.h"

#include "core/history/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Fuzz::Input input(data, size);
    const bool highVoltage = input.flag();
    // Up to two blocks: shorter, whole and longer blocks than the device sends.
    const QByteArray block = input.bytes(2 * HistoryRecord::BlockSize);

    const int whole = block.size() / HistoryRecord::Size;
    const QList<HistoryRow> bmu = decodeBmuBlock(block, highVoltage);
    const QList<HistoryRow> bms = decodeBmsBlock(block);
    FUZZ_CHECK(bmu.size() == whole && bms.size() == whole);

    for (int at = 0; at < block.size(); at += HistoryRecord::Size) {
        const QByteArray record = block.mid(at, HistoryRecord::Size);
        const HistoryRow bmuRow = decodeBmuRecord(record, highVoltage);
        const HistoryRow bmsRow = decodeBmsRecord(record);
        if (record.size() == HistoryRecord::Size) {
            FUZZ_CHECK(bmuRow == bmu.at(at / HistoryRecord::Size));
            FUZZ_CHECK(bmsRow == bms.at(at / HistoryRecord::Size));
        }
        FUZZ_CHECK(bmuRow.logData.size() == HistoryRecord::DataSize * 3);
        FUZZ_CHECK(bmsEventRows(record).size() <= 3);
        // The first records cut short at several lengths.
        for (int n = 0; at < 2 * HistoryRecord::Size && n < record.size(); n += 7) {
            const QByteArray part = record.left(n);
            decodeBmuRecord(part, highVoltage);
            decodeBmsRecord(part);
            bmsEventRows(part);
        }
    }
    return 0;
}
