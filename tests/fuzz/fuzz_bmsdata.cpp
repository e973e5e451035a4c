// BMS information: four data-window replies (of any size) joined as the window joins them, the block
// decoded, and the joined block of any size decoded directly.

#include "fuzzinput.h"

#include "core/status/bmsdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Fuzz::Input input(data, size);
    const bool direct = input.flag();

    QByteArray block;
    if (direct) {
        block = input.rest();
    } else {
        for (int page = 1; page <= BmsData::Pages; ++page) {
            // A reply of the window's size when the length byte says so, else of the chosen size.
            const int length = input.byte();
            const QByteArray reply = input.bytes(length == 0 ? 3 + BmsData::WindowRegisters * 2 + 2 : length);
            const QByteArray payload = BmsData::pagePayload(reply, page);
            FUZZ_CHECK(payload.size() <= BmsData::PageBytes);
            block += payload;
            BmsData::pagePayload(reply, page + BmsData::Pages);
            BmsData::pagePayload(reply, 1 - page);
        }
    }

    const BmsData::Values values = BmsData::decode(block);
    FUZZ_CHECK(values.cellVoltages.size() == BmsData::CellCount);
    FUZZ_CHECK(values.cellTemperatures.size() == BmsData::TemperatureCount);
    FUZZ_CHECK(values.summary().size() == BmsData::SummaryCount);
    FUZZ_CHECK(values.texts().size() == BmsData::ValueCount);
    return 0;
}
