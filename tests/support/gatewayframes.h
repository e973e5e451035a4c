#pragma once

#include <QByteArray>

#include "core/protocol/crc16.h"

// The frames a scripted gateway answers with: shared by the gateway on loopback (fakegateway.h) and
// the one on the virtual clock (virtualgateway.h), and reached through either (FakeGateway::readReply).
struct GatewayFrames
{
    static QByteArray withCrc(QByteArray frame)
    {
        const quint16 crc = Crc16::calculate(frame);
        frame.append(char(crc & 0xFF));
        frame.append(char(crc >> 8));
        return frame;
    }

    // A read reply for `registers` registers whose values are the low bytes of their offsets.
    static QByteArray readReply(int registers, quint8 seed = 0)
    {
        QByteArray frame = QByteArray::fromHex("0103");
        frame.append(char(registers * 2));
        for (int i = 0; i < registers * 2; ++i)
            frame.append(char(seed + i));
        return withCrc(frame);
    }

    // Answers the three reads of a refresh the way a BMU would.
    static QByteArray refreshReply(const QByteArray& request)
    {
        const int registers = (quint8(request.at(4)) << 8) | quint8(request.at(5));
        if (quint8(request.at(1)) == 0x03)
            return readReply(registers, quint8(request.at(3)));
        return QByteArray();
    }
};
