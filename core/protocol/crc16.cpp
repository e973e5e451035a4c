/*
 * Computes the CRC a byte at a time from a 256-entry table built and spot-checked at compile time,
 * so nothing needs initialising at run time.
 */
#include "crc16.h"

#include <array>

namespace {

constexpr std::array<quint16, 256> makeTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = static_cast<quint16>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> kTable = makeTable();
static_assert(kTable[1] == 0xC0C1 && kTable[2] == 0xC181 && kTable[255] == 0x4040, "CRC-16/MODBUS table");

} // namespace

quint16 Crc16::calculate(const char* data, int size)
{
    quint16 crc = 0xFFFF;
    // The low byte of crc mixed with the next data byte picks the entry; a size of zero or less
    // leaves 0xFFFF.
    for (int i = 0; i < size; ++i)
        crc = static_cast<quint16>((crc >> 8) ^ kTable[(crc ^ static_cast<quint8>(data[i])) & 0xFF]);
    return crc;
}

quint16 Crc16::calculate(const QByteArray& bytes)
{
    return calculate(bytes.constData(), bytes.size());
}
