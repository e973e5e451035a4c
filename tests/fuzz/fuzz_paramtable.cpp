// Parameter tables: file names from a folder listing (NUL-separated texts), the running table label,
// and a table file's content as it is read from the data folder.

#include "fuzzinput.h"

#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Fuzz::Input input(data, size);
    const QStringList names = input.texts(8);
    const QString runningLabel = input.text();
    const QString batteryType = input.text();
    const QByteArray content = input.rest();

    for (const QString& name : names)
        ParameterTable::parseTableName(name);
    const ParameterTable::TableVersion running = ParameterTable::runningVersion(runningLabel);
    ParameterTable::versionText(running);
    const ParameterTable::Choice choice = ParameterTable::chooseTable(names, batteryType, running);
    FUZZ_CHECK(choice.index >= -1 && choice.index < names.size());
    FUZZ_CHECK(choice.newerFiles <= names.size());
    if (choice.index >= 0)
        ParameterTable::versionText(ParameterTable::parseTableName(names.at(choice.index)).version);

    const ParameterTable::Content table = ParameterTable::decodeFile(content);
    FUZZ_CHECK(table.crc.isEmpty() || table.crc.size() == 4);
    ParameterTable::startFrame(batteryType, table.data);
    ParameterTable::tableFileName(batteryType, Fuzz::byteAt(table.data, ParameterTable::MainVersionByte),
                                  Fuzz::byteAt(table.data, ParameterTable::SubVersionByte));

    // What is written reads back: the content as bytes, and its CRC.
    const ParameterTable::Content back = ParameterTable::decodeFile(ParameterTable::encodeFile(content));
    FUZZ_CHECK(back.data == content);
    FUZZ_CHECK(back.crc == Firmware::nameCrcText(content));
    return 0;
}
