// Firmware images: file names from a folder listing (NUL-separated texts), the running version labels,
// and an image's bytes cut into packets and framed as the transfer sends them.

#include "fuzzinput.h"

#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/update/firmwareimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    Fuzz::Input input(data, size);
    const QStringList names = input.texts(8);
    const QString runningLabel = input.text();
    const QString batteryType = input.text();
    const QByteArray image = input.rest();

    for (const QString& name : names) {
        const Firmware::ImageName parsed = Firmware::parseImageName(name);
        if (parsed.valid)
            FUZZ_CHECK(parsed.crc.size() <= 4);
    }
    const Firmware::RunningVersion running = Firmware::parseRunningVersion(runningLabel);
    const QString platform = Firmware::platformCode(batteryType);
    for (const QString& type : {QStringLiteral("BMU"), QStringLiteral("BMS")}) {
        const Firmware::Choice choice = Firmware::chooseImage(names, type, platform, running.section);
        FUZZ_CHECK(choice.index >= -1 && choice.index < names.size());
        const int kind = type == QLatin1String("BMU") ? 0 : 1;
        Firmware::advice(kind, running.main.toInt(), running.sub.toInt(), choice.main, choice.sub);
        const Firmware::Target target = kind == 0 ? Firmware::Target::Bmu : Firmware::Target::Bms;
        Firmware::startFrame(target, choice.main, choice.sub, running.section, image.size());
    }

    // The packets give the image back, and every packet frame is whole.
    const QByteArrayList packets = Firmware::cutPackets(image);
    FUZZ_CHECK(packets.size() == image.size() / Firmware::PacketBytes + 1);
    QByteArray joined;
    const quint16 packetRegister = Firmware::startRegister(Firmware::Target::Bms) + Registers::PacketOffset;
    for (int i = 0; i < packets.size(); ++i) {
        joined += packets.at(i);
        const bool last = i == packets.size() - 1;
        const QByteArray frame = Firmware::packetFrame(packetRegister, i, packets.at(i), last);
        // Unit, function, register, count, byte count; packet number and length; payload; CRC.
        FUZZ_CHECK(frame.size() == 7 + 6 + packets.at(i).size() + 2);
        FUZZ_CHECK(replyCrcOk(frame));
    }
    FUZZ_CHECK(joined == image);
    FUZZ_CHECK(Firmware::nameCrcText(image).size() == 4);
    return 0;
}
