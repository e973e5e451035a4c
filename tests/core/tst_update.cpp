// Firmware images and parameter tables as pure functions: file names, the choice of image and table,
// the CRC text, packet cutting and the frames of a transfer; the one check of a file before a transfer,
// the same for the window's choice and for veyra-cli; and what a failed download request leads to.

#include <QtTest>

#include "core/protocol/frame.h"
#include "core/protocol/registers.h"
#include "core/update/downloadplan.h"
#include "core/update/firmwarechoice.h"
#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"
#include "core/update/transferplan.h"
#include "core/update/updatetexts.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// fromHex skips characters that are not hex digits, so the expected frames below may hold blanks
// between their fields. "0000 0080" gives the same four bytes as "00000080".
QByteArray bytesOf(const QString& hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

// Byte i is (7i + 3) mod 256, so the data starts 03, 0A, 11 and repeats only after 256 bytes.
// Neighbouring packets of 128 bytes therefore differ at each position, by 0x80, and a packet cut
// at the wrong offset or sent in place of its neighbour shows up in a comparison.
QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return data;
}

// A table of `size` bytes whose version bytes (1057 and 1059) read main and sub.
QByteArray table(int size, quint8 main = 0, quint8 sub = 0)
{
    QByteArray data = pattern(size);
    // The sub version sits at the higher of the two offsets, so this one test guards both writes.
    // With 1059 bytes or fewer neither is made and the plain pattern stays, even where the main
    // version byte would still fit; tableStartFrame() sets that byte itself for this reason.
    if (size > ParameterTable::SubVersionByte) {
        data[ParameterTable::MainVersionByte] = static_cast<char>(main);
        data[ParameterTable::SubVersionByte] = static_cast<char>(sub);
    }
    return data;
}

} // namespace

// Qt Test finds the slots by name: X_data() fills a table and X() then runs once for each of its
// rows, reading the columns with QFETCH. A pair must keep its names in step, and the name and type
// in a QFETCH must match its addColumn, or the row fails at run time and not at compile time. A
// failed QCOMPARE or QVERIFY leaves the slot at once, so later checks of that row do not run.
class TestUpdate : public QObject
{
    Q_OBJECT

private slots:
    void nameCrcText_data();
    void nameCrcText();
    void imageName_data();
    void imageName();
    void platformCode_data();
    void platformCode();
    void chooseImage_data();
    void chooseImage();
    void runningVersionAndAdvice_data();
    void runningVersionAndAdvice();
    void cutPackets_data();
    void cutPackets();
    void packetFrames_data();
    void packetFrames();
    void firmwareStartFrame_data();
    void firmwareStartFrame();
    void tableName_data();
    void tableName();
    void chooseTable_data();
    void chooseTable();
    void tableFile_data();
    void tableFile();
    void tableStartFrame_data();
    void tableStartFrame();
    void sameRefusalForWindowAndCli_data();
    void sameRefusalForWindowAndCli();
    void onlyANewerTableIsSent_data();
    void onlyANewerTableIsSent();
    void afterFailure_data();
    void afterFailure();
};

void TestUpdate::nameCrcText_data()
{
    // A bare string literal streamed into a row is stored as a QString. Columns of bytes therefore
    // need an explicit QByteArray or bytesOf(), while the text columns take the literal as it is.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("verification example") << bytesOf("010300000001") << "840A";
    // With no bytes the CRC keeps its start value, FFFF. tableFile_data() relies on the same value
    // for an empty table.
    QTest::newRow("empty file") << QByteArray() << "FFFF";
    QTest::newRow("check string") << QByteArray("123456789") << "374B"; // 0x4B37, low byte first
    // Both CRC bytes have a leading zero digit here. A text built without padding would come out
    // shorter than four characters and could not match a file name.
    QTest::newRow("zero-padded bytes") << bytesOf("010300000007") << "0408";
}

void TestUpdate::nameCrcText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString result = Firmware::nameCrcText(bytes);
    QCOMPARE(result, text);
    // The name's text is the CRC as it travels in a frame.
    QCOMPARE(toHexText(Frame::withCrc(bytes).right(2)).remove(QLatin1Char(' ')), result);
}

void TestUpdate::imageName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("valid");
    // The fields are compared as text in this order. Rows with valid = false leave the list empty,
    // since the test stops before it looks at them.
    QTest::addColumn<QStringList>("fields"); // type, platform, main, sub, section, crc

    QTest::newRow("example") << "BMS-P2-2.7-A-3C9E.bin" << true
                             << QStringList{"BMS", "P2", "2", "7", "A", "3C9E"};
    QTest::newRow("suffix in capitals")
        << "BMU-P3-1.2-A-ABCD.BIN" << true << QStringList{"BMU", "P3", "1", "2", "A", "ABCD"};
    // Main and sub are numbers on each side of the dot, so 1.10 has sub version 10, not 1.
    QTest::newRow("two-digit sub") << "BMU-P3-1.10-B-0F0F.bin" << true
                                   << QStringList{"BMU", "P3", "1", "10", "B", "0F0F"};
    // Only the four digits of the CRC are kept from the last field, so a copy that a file manager
    // renamed to "1234 (copy)" still parses with CRC 1234.
    QTest::newRow("text after the CRC")
        << "BMU-P3-3.1-A-1234 (copy).bin" << true << QStringList{"BMU", "P3", "3", "1", "A", "1234"};
    // A name is split at its hyphens and must give exactly five fields: four and six are both
    // refused, whatever the fields hold.
    QTest::newRow("four fields") << "BMU-P3-1.2-ABCD.bin" << false << QStringList();
    QTest::newRow("six fields") << "BMU-P3-1.2-A-ABCD-x.bin" << false << QStringList();
    QTest::newRow("other suffix") << "BMU-P3-1.2-A-ABCD.hex" << false << QStringList();
    QTest::newRow("table name") << "KRA-TAB-2-1.5.bin" << false << QStringList();
}

void TestUpdate::imageName()
{
    QFETCH(QString, fileName);
    QFETCH(bool, valid);
    QFETCH(QStringList, fields);
    const Firmware::ImageName name = Firmware::parseImageName(fileName);
    QCOMPARE(name.valid, valid);
    if (!valid)
        return;
    // The extra parentheses keep the commas inside the braces from being read as separate
    // arguments of the macro. Turning the numbers back into text lets a single comparison cover
    // all six fields.
    QCOMPARE((QStringList{name.type, name.platform, QString::number(name.main), QString::number(name.sub),
                          name.section, name.crc}),
             fields);
}

void TestUpdate::platformCode_data()
{
    QTest::addColumn<QString>("batteryType");
    QTest::addColumn<QString>("code");
    // The type doubles as the row's name. The match is exact: the last loop expects no platform
    // for "kra" in lower case or for the shortened "KR".
    for (const char* type : {"KRA", "KRB", "KRC"})
        QTest::newRow(type) << type << "P3";
    for (const char* type : {"PNA", "PNB", "PNC"})
        QTest::newRow(type) << type << "P2";
    // Before any system information, or anything the families do not know: no platform.
    for (const char* type : {"", "HV", "LV", "HVS", "kra", "KR"})
        QTest::newRow(qPrintable(QStringLiteral("'%1'").arg(type))) << type << QString();
}

void TestUpdate::platformCode()
{
    QFETCH(QString, batteryType);
    QFETCH(QString, code);
    QCOMPARE(Firmware::platformCode(batteryType), code);
}

void TestUpdate::chooseImage_data()
{
    QTest::addColumn<QStringList>("files"); // folder order
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("running");
    // Index into files, or -1 when no file fits; the version then reads 0.0.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("version");

    QTest::newRow("1.10 is newer than 1.9")
        << QStringList{"BMU-P3-1.10-A-1111.bin", "BMU-P3-1.9-A-2222.bin"} << "BMU"
        << "P3"
        << "B" << 0 << "1.10";
    // Subs 99 and 100 are both far above 0, yet 2.0 wins because sub versions are compared only
    // between equal mains.
    QTest::newRow("main decides before sub")
        << QStringList{"BMU-P3-1.99-A-1111.bin", "BMU-P3-2.0-A-2222.bin", "BMU-P3-1.100-A-3333.bin"} << "BMU"
        << "P3"
        << "B" << 1 << "2.0";
    // The 9.9 image would win on version alone, but it is for section B, which is running. The
    // choice falls to 1.0 of section A even though it is much older.
    QTest::newRow("running section never offered")
        << QStringList{"BMU-P3-1.0-A-1111.bin", "BMU-P3-9.9-B-2222.bin"} << "BMU"
        << "P3"
        << "B" << 0 << "1.0";
    // Section letters compare without regard to case: "b" counts as the running B and is passed
    // over, while "a" is still a valid section to offer.
    QTest::newRow("running section in the other case never offered")
        << QStringList{"BMU-P3-9.9-b-2222.bin", "BMU-P3-1.0-a-1111.bin"} << "BMU"
        << "P3"
        << "B" << 1 << "1.0";
    QTest::newRow("only the running section") << QStringList{"BMU-P3-9.9-B-2222.bin"} << "BMU"
                                              << "P3"
                                              << "B" << -1 << "0.0";
    // An equal version does not replace the one already found, so the order of the list decides
    // between two files of the same version.
    QTest::newRow("tie: first in folder order")
        << QStringList{"BMS-P2-2.7-A-AAAA.bin", "BMS-P2-2.7-A-BBBB.bin"} << "BMS"
        << "P2"
        << "B" << 0 << "2.7";
    // The malformed names carry the higher versions, 5.0 and 6.0, so either would be chosen if the
    // field count were not checked. The index still counts them: the one good file is number 2.
    QTest::newRow("four and six fields ignored")
        << QStringList{"BMU-P3-5.0-A.bin", "BMU-P3-6.0-A-1234-x.bin", "BMU-P3-1.0-A-1234.bin"} << "BMU"
        << "P3"
        << "B" << 2 << "1.0";
    QTest::newRow("suffix case ignored, other suffix not")
        << QStringList{"BMU-P3-1.2-A-ABCD.BIN", "BMU-P3-3.0-A-ABCD.txt"} << "BMU"
        << "P3"
        << "B" << 0 << "1.2";
    // Each of the first two files matches in one field only and has the higher version 3.0, so
    // dropping either condition would change the result.
    QTest::newRow("type and platform must match")
        << QStringList{"BMS-P3-3.0-A-1111.bin", "BMU-P2-3.0-A-2222.bin", "BMU-P3-1.1-A-3333.bin"} << "BMU"
        << "P3"
        << "B" << 2 << "1.1";
    // Version 0.0 is also what a choice without a file reports, so a file of that version cannot
    // be told from none and is not chosen. The next row shows that 0.1 is already enough.
    QTest::newRow("version 0.0 never chosen") << QStringList{"BMU-P3-0.0-A-1234.bin"} << "BMU"
                                              << "P3"
                                              << "B" << -1 << "0.0";
    QTest::newRow("0.1 is chosen") << QStringList{"BMU-P3-0.1-A-1234.bin"} << "BMU"
                                   << "P3"
                                   << "B" << 0 << "0.1";
    // With no running section to exclude, both sections compete and the higher version wins.
    QTest::newRow("no running section known")
        << QStringList{"BMU-P3-1.0-A-1111.bin", "BMU-P3-2.0-B-2222.bin"} << "BMU"
        << "P3"
        << "" << 1 << "2.0";
}

void TestUpdate::chooseImage()
{
    QFETCH(QStringList, files);
    QFETCH(QString, type);
    QFETCH(QString, platform);
    QFETCH(QString, running);
    QFETCH(int, index);
    QFETCH(QString, version);
    const Firmware::Choice choice = Firmware::chooseImage(files, type, platform, running);
    QCOMPARE(choice.index, index);
    QCOMPARE(QStringLiteral("%1.%2").arg(choice.main).arg(choice.sub), version);
}

void TestUpdate::runningVersionAndAdvice_data()
{
    // 0 is the BMU and 1 the BMS; the last row uses 2 as a type that gets no advice.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("running"); // main, sub, section
    // The version of the image at hand, 0 and 0 when there is none. That counts as an older main
    // version, so the user is told the same as for an outdated main.
    QTest::addColumn<int>("localMain");
    QTest::addColumn<int>("localSub");
    QTest::addColumn<QString>("advice");

    QTest::newRow("BMU, newer sub") << 0 << "V3.12-B" << QStringList{"3", "12", "B"} << 3 << 13
                                    << UpdateTexts::BmuNewVersion;
    // Sub 9 is below sub 10 as a number, so the local image is the older one; compared as text or
    // as a decimal fraction, 1.9 would look newer. With equal mains and an older local sub the
    // advice is the download from the server.
    QTest::newRow("BMU, 1.10 runs, 1.9 local")
        << 0 << "V1.10-A" << QStringList{"1", "10", "A"} << 1 << 9 << UpdateTexts::BmuDownloadFromServer;
    QTest::newRow("BMU, newer main") << 0 << "V1.10-A" << QStringList{"1", "10", "A"} << 2 << 0
                                     << UpdateTexts::BmuNewVersion;
    // The main version decides first: local 2.9 against a running 3.1 is old although its sub is
    // higher. An older main leads to another text than an older sub under the same main.
    QTest::newRow("BMU, older main local")
        << 0 << "V3.1-A" << QStringList{"3", "1", "A"} << 2 << 9 << UpdateTexts::BmuDownloadNew;
    QTest::newRow("BMU, no local image")
        << 0 << "V3.1-A" << QStringList{"3", "1", "A"} << 0 << 0 << UpdateTexts::BmuDownloadNew;
    QTest::newRow("BMU, equal") << 0 << "V3.1-B" << QStringList{"3", "1", "B"} << 3 << 1 << QString();
    QTest::newRow("BMS, newer") << 1 << "V2.6-A" << QStringList{"2", "6", "A"} << 2 << 7
                                << UpdateTexts::BmsNewVersion;
    QTest::newRow("BMS, older sub local")
        << 1 << "V2.6-A" << QStringList{"2", "6", "A"} << 2 << 5 << UpdateTexts::BmsDownloadFromServer;
    QTest::newRow("BMS, older main local")
        << 1 << "V2.6-A" << QStringList{"2", "6", "A"} << 1 << 9 << UpdateTexts::BmsDownloadNew;
    QTest::newRow("other type") << 2 << "V2.6-A" << QStringList{"2", "6", "A"} << 3 << 0 << QString();
}

void TestUpdate::runningVersionAndAdvice()
{
    QFETCH(int, type);
    QFETCH(QString, label);
    QFETCH(QStringList, running);
    QFETCH(int, localMain);
    QFETCH(int, localSub);
    QFETCH(QString, advice);
    const Firmware::RunningVersion version = Firmware::parseRunningVersion(label);
    QCOMPARE((QStringList{version.main, version.sub, version.section}), running);
    // The parts of the label come back as text and are turned into numbers here, so the advice is
    // worked out from what the parser really returned and not from the row.
    QCOMPARE(Firmware::advice(type, version.main.toInt(), version.sub.toInt(), localMain, localSub), advice);
}

void TestUpdate::cutPackets_data()
{
    QTest::addColumn<int>("size");
    // The last entry is always shorter than 128 bytes, so a size of n gives n / 128 + 1 entries.
    // 300 bytes give 128, 128 and 44, which is 256, 256 and 88 characters; a multiple of 128, and
    // also no data, ends in an empty entry.
    QTest::addColumn<QList<int>>("entryChars");
    QTest::newRow("empty") << 0 << QList<int>{0};
    QTest::newRow("one byte") << 1 << QList<int>{2};
    QTest::newRow("127") << 127 << QList<int>{254};
    QTest::newRow("128: an empty last entry") << 128 << QList<int>{256, 0};
    QTest::newRow("256: three entries") << 256 << QList<int>{256, 256, 0};
    QTest::newRow("300") << 300 << QList<int>{256, 256, 88};
    QTest::newRow("1068 (a table)") << 1068 << QList<int>{256, 256, 256, 256, 256, 256, 256, 256, 88};
}

void TestUpdate::cutPackets()
{
    QFETCH(int, size);
    QFETCH(QList<int>, entryChars);
    const QByteArray data = pattern(size);
    const QByteArrayList packets = Firmware::cutPackets(data);
    QList<int> chars; // as hex text, two characters a byte
    for (const QByteArray& entry : packets)
        chars << 2 * entry.size();
    QCOMPARE(chars, entryChars);
    // Joined again, the entries must give the input, so no byte is lost, doubled or moved at a
    // cut.
    QCOMPARE(packets.join(), data);
}

void TestUpdate::packetFrames_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("target"); // 0 BMU, 1 BMS, 2 table
    QTest::addColumn<int>("index");
    // Read 0110 05F7 0043 86 0001 00000080 as: address and function, register, register count,
    // byte count, packet number, length. 128 bytes of payload and 6 bytes for number and length
    // make 134 = 0x86, or 67 = 0x43 registers. The packet number counts from 1 while index counts
    // from 0.
    QTest::addColumn<QString>("header"); // frame bytes 0..12
    QTest::addColumn<int>("payload");

    QTest::newRow("300 bytes, first packet") << 300 << 0 << 0 << "011005F700438600010000 0080" << 128;
    QTest::newRow("300 bytes, second packet") << 300 << 0 << 1 << "011005F700438600020000 0080" << 128;
    QTest::newRow("300 bytes, last packet") << 300 << 0 << 2 << "011005F700193200030000 002C" << 44;
    // 45 bytes of payload give a byte count of 51 = 0x33, while the register count is 51 / 2
    // rounded down, 25 = 0x19. The payload is not padded to an even length.
    QTest::newRow("301 bytes, odd last packet") << 301 << 1 << 2 << "0110064700193300030000 002D" << 45;
    // An empty last entry is still a frame of its own, with length 0 and just the 6 bytes of
    // packet number and length, which is 3 registers.
    QTest::newRow("256 bytes, empty last packet") << 256 << 0 << 2 << "011005F700030600030000 0000" << 0;
    QTest::newRow("1 byte, BMS") << 1 << 1 << 0 << "0110064700030700010000 0001" << 1;
    QTest::newRow("1068-byte table, last packet") << 1068 << 2 << 8 << "0110040700193200090000 002C" << 44;
}

void TestUpdate::packetFrames()
{
    QFETCH(int, imageSize);
    QFETCH(int, target);
    QFETCH(int, index);
    QFETCH(QString, header);
    QFETCH(int, payload);
    const QByteArray image = pattern(imageSize);
    const QByteArrayList packets = Firmware::cutPackets(image);
    const quint16 start =
        target == 2 ? Registers::TableStart
                    : Firmware::startRegister(target == 0 ? Firmware::Target::Bmu : Firmware::Target::Bms);
    // Packets go to their own register, PacketOffset above the start register of the target: 05F0
    // becomes 05F7 for the BMU, 0640 becomes 0647 for the BMS and 0400 becomes 0407 for a table.
    const QByteArray frame = Firmware::packetFrame(start + Registers::PacketOffset, index, packets.at(index),
                                                   index == packets.size() - 1);
    QVERIFY(replyCrcOk(frame));
    QCOMPARE(frame.left(13), bytesOf(header));
    // 13 header bytes and 2 CRC bytes surround the payload, hence size - 15. The slice is taken
    // from the image itself, so a frame that carries the wrong packet fails even when its header
    // is right.
    QCOMPARE(frame.mid(13, frame.size() - 15), image.mid(index * 128, payload));
    // The byte count field covers packet number, length and payload.
    QCOMPARE(static_cast<quint8>(frame.at(6)), static_cast<quint8>(payload + 6));
}

void TestUpdate::firmwareStartFrame_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("main");
    QTest::addColumn<int>("sub");
    QTest::addColumn<QString>("section");
    QTest::addColumn<int>("length");
    // After the byte count 0A come five words: 030D is version 3.13 with one byte for each part,
    // then the section, 8100, and the image length as two words.
    QTest::addColumn<QString>("frame"); // without CRC; empty when refused

    QTest::newRow("BMU, section A") << 0 << 3 << 13 << "A" << 300 << "011005F000050A030D00008100012C0000";
    // The length goes out with its low word first: 0x00012345 is sent as 2345 0001. A packet frame
    // has its length the other way round, high word first.
    QTest::newRow("BMS, section B, long image")
        << 1 << 2 << 7 << "B" << 0x00012345 << "0110064000050A020700018100234500 01";
    QTest::newRow("section a in lower case is section 0")
        << 0 << 3 << 13 << "a" << 300 << "011005F000050A030D00008100012C0000";
    // Even an empty section becomes 1, so the frame itself does not reveal that the section was
    // unknown.
    QTest::newRow("anything but A is section 1")
        << 0 << 1 << 0 << "" << 1 << "011005F000050A0100000181000001 0000";
    // 255 is the most that one byte can hold. The two rows after this expect no frame at all for
    // 256 and 300, rather than a version cut down to its low byte.
    QTest::newRow("versions up to 255")
        << 0 << 255 << 255 << "A" << 1 << "011005F000050A FFFF 0000 8100 0001 0000";
    QTest::newRow("main above 255 refused") << 0 << 256 << 1 << "A" << 1 << QString();
    QTest::newRow("sub above 255 refused") << 1 << 1 << 300 << "A" << 1 << QString();
}

void TestUpdate::firmwareStartFrame()
{
    QFETCH(int, target);
    QFETCH(int, main);
    QFETCH(int, sub);
    QFETCH(QString, section);
    QFETCH(int, length);
    QFETCH(QString, frame);
    const QByteArray built = Firmware::startFrame(target == 0 ? Firmware::Target::Bmu : Firmware::Target::Bms,
                                                  main, sub, section, length);
    // An empty result is how startFrame() refuses. The test must return here, as there is neither
    // a header nor a CRC to compare.
    if (frame.isEmpty()) {
        QVERIFY(built.isEmpty());
        return;
    }
    QCOMPARE(built.chopped(2), bytesOf(frame));
    QVERIFY(replyCrcOk(built));
}

void TestUpdate::tableName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("batteryType");
    QTest::addColumn<QString>("version");
    QTest::newRow("example") << "KRA-TAB-2-1.5.bin" << true << "KRA"
                             << "V1.5";
    // The parsed version has to keep sub 10 apart from sub 1, and versionText() must write it back
    // as V1.10.
    QTest::newRow("1.10 is main 1, sub 10") << "PNB-TAB-0-1.10.bin" << true << "PNB"
                                            << "V1.10";
    QTest::newRow("suffix in capitals") << "KRB-TAB-1-2.4.BIN" << true << "KRB"
                                        << "V2.4";
    // A table name has exactly four fields. That alone keeps it apart from an image name with
    // five, so each kind can be picked out of a folder holding both.
    QTest::newRow("three fields") << "KRA-TAB-1.5.bin" << false << ""
                                  << "";
    QTest::newRow("five fields (an image)") << "BMU-P3-1.2-A-ABCD.bin" << false << ""
                                            << "";
    QTest::newRow("other suffix") << "KRA-TAB-2-1.5.txt" << false << ""
                                  << "";
}

void TestUpdate::tableName()
{
    QFETCH(QString, fileName);
    QFETCH(bool, valid);
    QFETCH(QString, batteryType);
    QFETCH(QString, version);
    const ParameterTable::TableName name = ParameterTable::parseTableName(fileName);
    QCOMPARE(name.valid, valid);
    if (!valid)
        return;
    QCOMPARE(name.batteryType, batteryType);
    QCOMPARE(ParameterTable::versionText(name.version), version);
}

void TestUpdate::chooseTable_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("batteryType");
    QTest::addColumn<QString>("runningLabel");
    // The file to send, or -1 when no table of the battery type is newer than the running one.
    // newLabel can still be set then: it shows the highest version found, newer or not.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("newLabel"); // empty: label_PT_New left alone
    // This counts the files that raise the highest version so far and are newer than the running
    // one, so it depends on the order. With V1.2 running, the list 1.10, 1.5 counts 1: the second
    // file is newer than 1.2 but not than 1.10.
    QTest::addColumn<int>("newerFiles");

    // Main and sub compare as numbers: 1.10 is newer than 1.5, and 2.9 older than a running 2.10.
    QTest::newRow("1.10 over 1.5") << QStringList{"KRA-TAB-2-1.10.bin", "KRA-TAB-2-1.5.bin"} << "KRA"
                                   << "V1.2" << 0 << "V1.10" << 1;
    QTest::newRow("2.9 is no update of a running 2.10") << QStringList{"KRA-TAB-2-2.9.bin"} << "KRA"
                                                        << "V2.10" << -1 << "V2.9" << 0;
    QTest::newRow("already running the newest") << QStringList{"KRA-TAB-2-1.5.bin"} << "KRA"
                                                << "V1.5" << -1 << "V1.5" << 0;
    QTest::newRow("other battery types ignored")
        << QStringList{"KRB-TAB-1-9.9.bin", "KRA-TAB-2-1.3.bin", "PNA-TAB-2-8.0.bin"} << "KRA"
        << "V1.2" << 1 << "V1.3" << 1;
    QTest::newRow("no table of the type") << QStringList{"KRB-TAB-1-9.9.bin"} << "KRA"
                                          << "V1.2" << -1 << QString() << 0;
    // "01" and "1" are the same number, so both files are version 2.1. The second one neither
    // takes the choice nor adds to the count.
    QTest::newRow("equal versions: the first")
        << QStringList{"PNC-TAB-1-2.1.bin", "PNC-TAB-1-2.01.bin"} << "PNC"
        << "V2.0" << 0 << "V2.1" << 1;
    // Subs 6, 7 and 65 rise in list order, so each file in turn becomes the highest and the count
    // reaches 3. As a number 65 is above 7, which makes 1.65 the newest.
    QTest::newRow("each newer file counts")
        << QStringList{"PNA-TAB-2-1.6.bin", "PNA-TAB-2-1.7.bin", "PNA-TAB-2-1.65.bin"} << "PNA"
        << "V1.5" << 2 << "V1.65" << 3;
    // The caption has a leading blank, which runningVersion() must accept as 0.0. A table of
    // version 0.5 then counts as newer.
    QTest::newRow("caption before any read") << QStringList{"KRC-TAB-0-0.5.bin"} << "KRC"
                                             << " V0.0" << 0 << "V0.5" << 1;
}

void TestUpdate::chooseTable()
{
    QFETCH(QStringList, files);
    QFETCH(QString, batteryType);
    QFETCH(QString, runningLabel);
    QFETCH(int, index);
    QFETCH(QString, newLabel);
    QFETCH(int, newerFiles);
    const ParameterTable::Choice choice =
        ParameterTable::chooseTable(files, batteryType, ParameterTable::runningVersion(runningLabel));
    QCOMPARE(choice.index, index);
    // An empty label in the row stands for "no table of this type". The highest version has no
    // meaning in that case and is not compared.
    QCOMPARE(choice.anyTable, !newLabel.isEmpty());
    if (choice.anyTable)
        QCOMPARE(ParameterTable::versionText(choice.highest), newLabel);
    QCOMPARE(choice.newerFiles, newerFiles);
}

void TestUpdate::tableFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("crcMatches");

    // The content of a table file is Base64 over text: the bytes as hex digits, followed by the
    // four digits of their CRC. The rows below build that text by hand in the forms the decoder
    // must accept.
    const QByteArray data = table(1068, 3, 13);
    const QString crc = Firmware::nameCrcText(data);
    QTest::newRow("as encoded") << ParameterTable::encodeFile(data) << data << true;

    // The threshold table tool writes each value as four digits and a blank.
    QString spaced;
    // Two bytes make one value of four digits, so the step is 2 and the blank falls between
    // values. The CRC is taken over the bytes, not over the text, so the blanks do not change it.
    for (int i = 0; i < data.size(); i += 2)
        spaced += QString::fromLatin1(data.mid(i, 2).toHex()) + QLatin1Char(' ');
    QTest::newRow("blanks between values") << (spaced + crc).toLatin1().toBase64() << data << true;
    // The "ffff" behind the NUL would be taken for the CRC if the decoder read on to the end of
    // the text.
    QTest::newRow("text ends at a NUL")
        << (data.toHex() + crc.toLatin1() + QByteArray(1, '\0') + "ffff").toBase64() << data << true;
    // FFFF is the CRC of no bytes, so an empty table decodes as intact. Its length has to be
    // refused elsewhere, as tableStartFrame() checks.
    QTest::newRow("a single blank and FFFF (empty table)")
        << QByteArray(" FFFF").toBase64() << QByteArray() << true;

    QByteArray damaged = ParameterTable::encodeFile(data);
    // The new character is always different from the old one and still a Base64 digit. The content
    // therefore keeps its length and form, and only the CRC can give the damage away.
    damaged[100] = damaged[100] == 'A' ? 'B' : 'A';
    QTest::newRow("damaged Base64") << damaged << QByteArray() << false;
    // Nothing readable must not pass for an empty table: if the decoder returns no data here, its
    // CRC text must be something other than FFFF.
    QTest::newRow("not Base64 at all") << QByteArray("%%%%") << QByteArray() << false;
}

void TestUpdate::tableFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, data);
    QFETCH(bool, crcMatches);
    const ParameterTable::Content decoded = ParameterTable::decodeFile(content);
    // decodeFile() hands back the data and the CRC stored with it; comparing the two is left to
    // the caller. For a damaged file just the mismatch is checked, not what the data came out as.
    QCOMPARE(Firmware::nameCrcText(decoded.data) == decoded.crc, crcMatches);
    if (crcMatches)
        QCOMPARE(decoded.data, data);
}

void TestUpdate::tableStartFrame_data()
{
    QTest::addColumn<QString>("batteryType");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("frame"); // without CRC; empty when refused

    // The first word is a code for the battery type: 1 for KRB and PNC, 2 for KRA and PNA, 0 for
    // KRC and PNB. The version 030D is read from the table's own bytes, which the test sets to 3
    // and 13.
    QTest::newRow("KRB") << "KRB" << 1068 << "0110040000050A 0001 030D 8100 042C 0000";
    QTest::newRow("PNC") << "PNC" << 1068 << "0110040000050A 0001 030D 8100 042C 0000";
    QTest::newRow("KRA") << "KRA" << 1068 << "0110040000050A 0002 030D 8100 042C 0000";
    QTest::newRow("PNA") << "PNA" << 1068 << "0110040000050A 0002 030D 8100 042C 0000";
    QTest::newRow("KRC") << "KRC" << 1068 << "0110040000050A 0000 030D 8100 042C 0000";
    // The sub version is byte 1059, so 1060 bytes are the least that hold it. The length words
    // read 042C, which is 1068, in this row too: they do not follow the size of the data.
    QTest::newRow("PNB, shortest table with a version")
        << "PNB" << 1060 << "0110040000050A 0000 030D 8100 042C 0000";
    QTest::newRow("too short for the sub version") << "PNB" << 1059 << QString();
    QTest::newRow("empty table") << "KRA" << 0 << QString();
    QTest::newRow("unknown battery type") << "HV" << 1068 << QString();
}

void TestUpdate::tableStartFrame()
{
    QFETCH(QString, batteryType);
    QFETCH(int, size);
    QFETCH(QString, frame);
    QByteArray data = table(size, 3, 13);
    // With the main version in place, the missing sub version is the one thing left for
    // startFrame() to refuse in this row.
    if (size == ParameterTable::SubVersionByte) // 1059 bytes: only the main version byte exists
        data[ParameterTable::MainVersionByte] = 3;
    const QByteArray built = ParameterTable::startFrame(batteryType, data);
    if (frame.isEmpty()) {
        QVERIFY(built.isEmpty());
        return;
    }
    QCOMPARE(built.chopped(2), bytesOf(frame));
    QVERIFY(replyCrcOk(built));
}

// A file in the data folder the window chooses it from (FirmwareChoice, TableChoice) and the same file
// given to veyra-cli (TransferPlan with the state of a Refresh) are refused alike.
void TestUpdate::sameRefusalForWindowAndCli_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("refusal"); // TransferPlan::Refusal
    QTest::addColumn<QString>("error");

    using Refusal = TransferPlan::Refusal;
    const QByteArray image = pattern(300);
    const QString crc = Firmware::nameCrcText(image);
    QTest::newRow("image") << "BMU-P2-3.13-A-" + crc + ".bin" << image << int(Refusal::None) << QString();
    QTest::newRow("image whose CRC is not its name's")
        << "BMU-P2-3.13-A-0000.bin" << image << int(Refusal::CrcMismatch) << UpdateTexts::ImageIncomplete;
    // The name carries the right CRC, so only the version 256 can be the cause of the refusal. The
    // message names the bare file, although the test passes its full path.
    QTest::newRow("image version beyond a byte")
        << "BMU-P2-256.1-A-" + crc + ".bin" << image << int(Refusal::VersionTooLarge)
        << UpdateTexts::VersionTooLarge.arg("BMU-P2-256.1-A-" + crc + ".bin").arg(256).arg(1);
    // The CRC of no bytes is FFFF and not 3C9E, so this file fails on two counts. The row fixes
    // the order: missing content is reported before a wrong CRC.
    QTest::newRow("empty image") << "BMU-P2-3.13-A-3C9E.bin" << QByteArray() << int(Refusal::NoContent)
                                 << UpdateTexts::DownloadFirmwareFirst;

    const QByteArray data = table(1068, 3, 13);
    QTest::newRow("table") << "PNA-TAB-2-1.5.bin" << ParameterTable::encodeFile(data) << int(Refusal::None)
                           << QString();
    QTest::newRow("table whose CRC is not the stored one")
        << "PNA-TAB-2-1.5.bin" << (data.toHex() + "0000").toBase64() << int(Refusal::CrcMismatch)
        << UpdateTexts::TableDestroyed;
    // encodeFile() stores a matching CRC, so the file is intact and is refused for its length
    // alone.
    QTest::newRow("table too short for its version")
        << "PNA-TAB-2-1.5.bin" << ParameterTable::encodeFile(table(1000)) << int(Refusal::TableTooShort)
        << UpdateTexts::TableTooShort.arg(1000).arg(ParameterTable::MinimumBytes);
}

// A table is sent only when it is newer than the one the BMU runs: the Update page offers no other,
// and veyra-cli says why it sends nothing.
void TestUpdate::onlyANewerTableIsSent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("refusal"); // TransferPlan::Refusal
    QTest::addColumn<QString>("error");

    using Refusal = TransferPlan::Refusal;
    QTest::newRow("newer") << "PNA-TAB-2-1.10.bin" << int(Refusal::None) << QString();
    QTest::newRow("the one running") << "PNA-TAB-2-1.9.bin" << int(Refusal::TableRunning)
                                     << UpdateTexts::TableLatest;
    QTest::newRow("older")
        << "PNA-TAB-2-1.5.bin" << int(Refusal::TableOlder)
        << "PNA-TAB-2-1.5.bin is table V1.5, older than the V1.9 the BMU runs: nothing was sent";
}

void TestUpdate::onlyANewerTableIsSent()
{
    QFETCH(QString, name);
    QFETCH(int, refusal);
    QFETCH(QString, error);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The table bytes say 1.9 in each row, whatever the name says. The three results differ only
    // through the name, so it is the version in the file name that is compared with the running
    // one.
    const QByteArray content = ParameterTable::encodeFile(table(1068, 1, 9));
    QFile file(folder.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out what is still buffered. TableChoice::choose() below looks into the folder
    // and must find the complete file there.
    file.close();
    SystemState state;
    state.fields.batteryType = QStringLiteral("PNA");
    state.overview.tableVersion = QStringLiteral("V1.9");

    const TransferPlan::Plan plan = TransferPlan::table(folder.filePath(name), content, &state);
    QCOMPARE(int(plan.refusal), refusal);
    QCOMPARE(plan.error, error);
    // Comparing with 0 relies on Refusal::None being the first value. A refused plan must come
    // without a start frame, so there is nothing a caller could send by mistake.
    QCOMPARE(plan.tableStartFrame.isEmpty(), refusal != 0);
    // The window chooses the same file only when it may be sent.
    QCOMPARE(TableChoice::choose(folder.path(), state).fileName, refusal == 0 ? name : QString());
}

void TestUpdate::sameRefusalForWindowAndCli()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, refusal);
    QFETCH(QString, error);

    // Each row gets a new folder with a single file, so the choice cannot fall on a file left from
    // an earlier row. The folder is removed when the object goes out of scope.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // A PNA system (platform P2) that runs BMU section B and parameter table 1.0.
    SystemState state;
    // The state is set so that the file in each row is a candidate by its name: PNA gives platform
    // P2, the images are for section A while B runs, and table 1.5 is newer than 1.0. What is
    // refused is then refused for the check under test.
    state.fields.batteryType = QStringLiteral("PNA");
    state.fields.bmuVersion = QStringLiteral("V3.12-B");
    state.bmuRunningSection = QStringLiteral("B");
    state.overview.tableVersion = QStringLiteral("V1.0");

    const bool firmware = name.startsWith(QLatin1String("BMU"));
    const TransferPlan::Plan cli = firmware ? TransferPlan::firmware(folder.filePath(name), content, &state)
                                            : TransferPlan::table(folder.filePath(name), content, &state);
    TransferPlan::Plan window;
    if (firmware) {
        const FirmwareChoice choice = FirmwareChoice::choose(folder.path(), 0, QStringLiteral("BMU"), state);
        // The window picks a file by its name even when the plan then refuses it, so the user
        // learns what is wrong with that file instead of seeing none.
        QCOMPARE(choice.fileName, name);
        window = choice.plan;
        QCOMPARE(choice.statusText(), refusal == 0 ? UpdateTexts::FirmwareLoaded : error);
    } else {
        const TableChoice choice = TableChoice::choose(folder.path(), state);
        QCOMPARE(choice.fileName, name);
        window = choice.plan(state);
    }
    QCOMPARE(int(cli.refusal), refusal);
    QCOMPARE(cli.error, error);
    QCOMPARE(int(window.refusal), refusal);
    QCOMPARE(window.error, error);
    if (refusal == 0 && firmware) {
        // The cli plan is the reference for the start frame, while the packets are compared with a
        // fresh cut of the content.
        QCOMPARE(window.job.startFrame, cli.job.startFrame);
        QCOMPARE(window.job.packets, Firmware::cutPackets(content));
        QCOMPARE(window.job.version, QStringLiteral("V3.13-A"));
    } else if (refusal == 0) {
        // The expected frame is built from the decoded bytes, so this also shows that the plan
        // sends the table itself and not the Base64 text of the file.
        QCOMPARE(window.tableStartFrame,
                 ParameterTable::startFrame("PNA", ParameterTable::decodeFile(content).data));
        QCOMPARE(window.tablePackets, cli.tablePackets);
    }
}

void TestUpdate::afterFailure_data()
{
    QTest::addColumn<int>("code");
    // Whether the failed request was for the list file or for a file named in it. It matters for
    // "not found": without the list the download stops, while one missing file is skipped and the
    // rest goes on.
    QTest::addColumn<bool>("listFile");
    QTest::addColumn<int>("expected");

    using N = QNetworkReply;
    using A = Download::AfterFailure;
    // A refused account stops the download for both kinds of file, as the same account would be
    // refused again for the next one.
    QTest::newRow("account refused, list file")
        << int(N::AuthenticationRequiredError) << true << int(A::Stop);
    QTest::newRow("account refused, listed file")
        << int(N::AuthenticationRequiredError) << false << int(A::Stop);
    QTest::newRow("no list file") << int(N::ContentNotFoundError) << true << int(A::Stop);
    QTest::newRow("listed file missing") << int(N::ContentNotFoundError) << false << int(A::SkipFile);
    // Faults of the connection may pass.
    QTest::newRow("stalled") << int(N::TimeoutError) << false << int(A::Retry);
    QTest::newRow("cut short") << int(N::ProtocolFailure) << false << int(A::Retry);
    QTest::newRow("refused connection") << int(N::ConnectionRefusedError) << true << int(A::Retry);
    QTest::newRow("closed by the server") << int(N::RemoteHostClosedError) << false << int(A::Retry);
    QTest::newRow("host not found") << int(N::HostNotFoundError) << true << int(A::Retry);
}

void TestUpdate::afterFailure()
{
    QFETCH(int, code);
    QFETCH(bool, listFile);
    QFETCH(int, expected);
    // Codes and results pass through the table as int, so the code is cast back to the enum for
    // the call and the result to int for the comparison.
    QCOMPARE(int(Download::afterFailure(QNetworkReply::NetworkError(code), listFile)), expected);
}

// This main creates no application object, so the tests must not depend on one or on its event
// loop. The moc file is included below because a class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_APPLESS_MAIN(TestUpdate)
#include "tst_update.moc"
