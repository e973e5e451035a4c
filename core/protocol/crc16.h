#pragma once

#include <QByteArray>
#include <QtGlobal>

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
// Stateless; the window keeps one by value.
class Crc16
{
public:
    static quint16 calculate(const QByteArray& bytes);
    static quint16 calculate(const char* data, int size);
};
