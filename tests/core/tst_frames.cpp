#include <QtTest>

#include "core/protocol/crc16.h"
#include "core/protocol/frame.h"
#include "core/protocol/linkreplies.h"
#include "core/protocol/registers.h"
#include "core/protocol/replycheck.h"
#include "core/update/firmwareimage.h"
#include "core/update/parametertable.h"

namespace {

// The frames an assembler hands out for a stream that arrives in these chunks.
QList<QByteArray> feedChunks(ReplyAssembler& assembler, const QList<QByteArray>& chunks,
                             ReplyAssembler::Report* report = nullptr)
{
    QList<QByteArray> got;
    for (const QByteArray& chunk : chunks)
        got += assembler.feed(chunk, report);
    return got;
}

} // namespace

class TestFrames : public QObject
{
    Q_OBJECT

private slots:
    void crcCheckValues_data();
    void crcCheckValues();
    void withCrcAndToFrame_data();
    void withCrcAndToFrame();
    void requestsKeepTheirBytes_data();
    void requestsKeepTheirBytes();
    void fixedRequestsCarryTheirCrc();
    void replyCrc_data();
    void replyCrc();
    void replyLength_data();
    void replyLength();
    void assembler_data();
    void assembler();
    void assemblerGivesUpCutOffFrames_data();
    void assemblerGivesUpCutOffFrames();
    void assemblerKeepsLeftoverAndClears();
    void assemblerIgnoresHowTheStreamIsCut_data();
    void assemblerIgnoresHowTheStreamIsCut();
    void assemblerStaysBoundedUnderFloods_data();
    void assemblerStaysBoundedUnderFloods();
    void replyCheck_data();
    void replyCheck();
};

void TestFrames::crcCheckValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");
    QTest::newRow("check value") << QByteArray("123456789") << 0x4B37;
    // With no input the register keeps its start value, 0xFFFF.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    // The number is the register value, not the wire order: 0xE0C5 goes out as C5 E0, low byte
    // first, as the first request row below shows.
    QTest::newRow("main info read") << QByteArray::fromHex("010300000066") << 0xE0C5;
    QTest::newRow("single zero byte") << QByteArray(1, '\0') << 0x40BF;
}

void TestFrames::crcCheckValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    QCOMPARE(int(Crc16::calculate(bytes)), crc);
}

void TestFrames::withCrcAndToFrame_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("withCrc");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("main info second half")
        << "01 03 05 00 00 19"
        << "01 03 05 00 00 19 84 CC" << QByteArray::fromHex("01030500001984CC");
    QTest::newRow("mode word echo") << "01 10 01 00 00 03"
                                    << "01 10 01 00 00 03 81 F4" << QByteArray::fromHex("01100100000381F4");
    // fromHex skips characters that are not hex digits, so the space inside the literal does no
    // harm.
    QTest::newRow("configuration read")
        << "01 03 00 10 00 03"
        << "01 03 00 10 00 03 04 0E" << QByteArray::fromHex("01030010000304 0E");
}

void TestFrames::withCrcAndToFrame()
{
    QFETCH(QString, text);
    QFETCH(QString, withCrc);
    QFETCH(QByteArray, frame);
    // Goes through both conversions: text to bytes, checksum appended, then back to spaced
    // upper-case text.
    const QByteArray full = Frame::withCrc(toFrame(text));
    QCOMPARE(toHexText(full), withCrc);
    // Ties the sending side to the receiving side: a frame completed by withCrc must pass the
    // check applied to replies, so both have to agree on the order of the two checksum bytes.
    QVERIFY(replyCrcOk(full));
    if (!frame.isEmpty())
        QCOMPARE(full, frame);
    // Grouping and case of the digits do not matter to the decoding.
    QCOMPARE(toFrame(QStringLiteral("01 03 0000 0066 C5E0")),
             toFrame(QStringLiteral("01 03 00 00 00 66 C5 E0")));
    QCOMPARE(toFrame(QStringLiteral("0a bC")), QByteArray::fromHex("0ABC"));
}

// Every request the tool sends, built from its registers and values, against the bytes the tool has always
// sent for it.
void TestFrames::requestsKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QString>("bytes");
    using namespace Registers;
    // This overload of replace takes the length of its C string, one byte here, so the table keeps
    // its size. A version of "\x00" would count as an empty string and remove the byte instead.
    // The two values reappear as 03 0D in the start frame expected below.
    const QByteArray table = QByteArray(ParameterTable::TableBytes, '\0')
                                 .replace(ParameterTable::MainVersionByte, 1, "\x03")
                                 .replace(ParameterTable::SubVersionByte, 1, "\x0D");
    QTest::newRow("main information, first") << Frame::read(MainInfoFirst) << "01 03 00 00 00 66 C5 E0";
    QTest::newRow("main information, second") << Frame::read(MainInfoSecond) << "01 03 05 00 00 19 84 CC";
    QTest::newRow("settings read") << Frame::read(Settings) << "01 03 00 10 00 03 04 0E";
    // Six data bytes make three registers, so the frame carries count 00 03 and then byte count
    // 06. The echo of such a write has the address and count but none of the values.
    QTest::newRow("settings write") << Frame::writeMultiple(Settings.address,
                                                            QByteArray::fromHex("000102010001"))
                                    << "01 10 00 10 00 03 06 00 01 02 01 00 01 4B 6D";
    QTest::newRow("mode word") << LinkReplies::modeWordRequest()
                               << "01 10 01 00 00 03 06 50 52 4F 42 45 00 D3 B0";
    QTest::newRow("mode word echo") << Frame::writeEcho(BmsMode) << "01 10 01 00 00 03 81 F4";
    // The chosen number travels in the first of the two registers written: module 3 gives 00 03,
    // and source 0 in the history row gives 00 00.
    QTest::newRow("BMS information selector, module 3")
        << LinkReplies::selectorRequest(BmsInfoSelect, 3) << "01 10 05 50 00 02 04 00 03 81 00 59 93";
    QTest::newRow("BMS information status") << Frame::read(BmsInfoStatus) << "01 03 05 51 00 01 D5 17";
    QTest::newRow("BMS information data") << Frame::read(BmsInfoData) << "01 03 05 58 00 41 04 E5";
    QTest::newRow("history selector, BMU log")
        << LinkReplies::selectorRequest(HistorySelect, 0) << "01 10 05 A0 00 02 04 00 00 81 00 A6 D7";
    QTest::newRow("history status") << Frame::read(HistoryStatus) << "01 03 05 A1 00 01 D5 24";
    QTest::newRow("history data") << Frame::read(HistoryData) << "01 03 05 A8 00 41 04 D6";
    QTest::newRow("table start") << ParameterTable::startFrame(QStringLiteral("PNA"), table)
                                 << "01 10 04 00 00 05 0A 00 02 03 0D 81 00 04 2C 00 00 5E A6";
    // Packet numbers on the wire are one higher than the index passed in: index 4 goes out as 00
    // 05. An empty packet still has its three header registers, the last of them a length of 0.
    QTest::newRow("table packet, empty last")
        << Firmware::packetFrame(TableStart + PacketOffset, 4, QByteArray(), true)
        << "01 10 04 07 00 03 06 00 05 00 00 00 00 8E 6A";
    QTest::newRow("table confirmation")
        << Frame::readHolding(TableStart, ConfirmRegisters) << "01 03 04 00 00 09 84 FC";
    // The section letter becomes a number counted from zero, B as 00 01 here and a lower-case a as
    // 00 00 in the BMS row. The size 0x180 appears as 01 80.
    QTest::newRow("BMU firmware start, section B")
        << Firmware::startFrame(Firmware::Target::Bmu, 2, 7, QStringLiteral("B"), 0x180)
        << "01 10 05 F0 00 05 0A 02 07 00 01 81 00 01 80 00 00 BD 34";
    QTest::newRow("BMU firmware confirmation")
        << Firmware::confirmRequest(Firmware::Target::Bmu) << "01 03 05 F0 00 09 85 33";
    QTest::newRow("BMS firmware start, section a")
        << Firmware::startFrame(Firmware::Target::Bms, 1, 2, QStringLiteral("a"), 5)
        << "01 10 06 40 00 05 0A 01 02 00 00 81 00 00 05 00 00 80 CF";
    // An odd length is sent without padding. Six header bytes and three data bytes give byte count
    // 09, while the register count is rounded down to 4. The length field says 00 03, and the
    // address is 0640 plus the packet offset, 0647.
    QTest::newRow("BMS firmware packet, odd last")
        << Firmware::packetFrame(Firmware::startRegister(Firmware::Target::Bms) + PacketOffset, 2,
                                 QByteArray::fromHex("AABBCC"), true)
        << "01 10 06 47 00 04 09 00 03 00 00 00 03 AA BB CC 4B 26";
    QTest::newRow("BMS firmware confirmation")
        << Firmware::confirmRequest(Firmware::Target::Bms) << "01 03 06 40 00 09 84 90";
}

// Compares as text so that a failure prints both frames in readable hex.
void TestFrames::requestsKeepTheirBytes()
{
    QFETCH(QByteArray, built);
    QFETCH(QString, bytes);
    QCOMPARE(toHexText(built), bytes);
}

void TestFrames::fixedRequestsCarryTheirCrc()
{
    using namespace Registers;
    // These all share one shape: unit, function, two address bytes, two count bytes and two
    // checksum bytes, eight in total. Writes that carry data are longer and would fail the size
    // check.
    for (const QByteArray& frame :
         {Frame::read(MainInfoFirst), Frame::read(MainInfoSecond), Frame::read(Settings),
          Frame::readHolding(TableStart, ConfirmRegisters), Frame::read(BmsInfoStatus),
          Frame::read(BmsInfoData), Frame::read(HistoryStatus), Frame::read(HistoryData),
          Firmware::confirmRequest(Firmware::Target::Bmu), Firmware::confirmRequest(Firmware::Target::Bms),
          Frame::writeEcho(BmsMode)}) {
        QCOMPARE(frame.size(), 8);
        QVERIFY2(replyCrcOk(frame), qPrintable(toHexText(frame)));
    }
}

void TestFrames::replyCrc_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    // Five bytes followed by the checksum 0x8479, low byte first. The broken variants below are
    // made from this frame, so each differs from a valid reply in one respect.
    const QByteArray good = QByteArray::fromHex("0103020001") + QByteArray::fromHex("79 84");
    QByteArray swapped = good;
    swapped[5] = good[6];
    swapped[6] = good[5];
    QByteArray flipped = good;
    // Index 3 is the first data byte, after unit, function and byte count; the checksum stays as
    // it was.
    flipped[3] = char(flipped[3] ^ 0x01);
    QTest::newRow("read reply") << good << true;
    QTest::newRow("crc high byte first") << swapped << false;
    QTest::newRow("data bit flipped") << flipped << false;
    QTest::newRow("exception reply") << QByteArray::fromHex("018302C0F1") << true;
    QTest::newRow("first half of a split reply") << good.left(4) << false;
    // The check treats its input as a single frame, so two valid replies back to back do not pass.
    // Cutting them apart is the assembler's work.
    QTest::newRow("two replies in one block") << good + good << false;
    // Too short to hold a checksum at all; such input must give false rather than be indexed.
    QTest::newRow("one byte") << QByteArray(1, '\x01') << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestFrames::replyCrc()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QCOMPARE(replyCrcOk(reply), ok);
}

// The function returns one int: either a full frame length or one of the ReplyLength values. A
// read reply is 3 header bytes, the counted data and 2 checksum bytes, so CC (204) gives 209.
// Echoes and exceptions have fixed lengths, known from the first two bytes.
void TestFrames::replyLength_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << QByteArray() << int(ReplyLength::NeedMore);
    QTest::newRow("unit only") << QByteArray::fromHex("01") << int(ReplyLength::NeedMore);
    QTest::newRow("read without count") << QByteArray::fromHex("0103") << int(ReplyLength::NeedMore);
    QTest::newRow("read 204 bytes") << QByteArray::fromHex("0103CC") << 209;
    QTest::newRow("read 50 bytes") << QByteArray::fromHex("010332") << 55;
    // Only the header decides: 0x82 is 130, so the answer is 135 even though four data bytes are
    // already there.
    QTest::newRow("read 130 bytes, more bytes present") << QByteArray::fromHex("01038200112233") << 135;
    QTest::newRow("write echo") << QByteArray::fromHex("0110") << 8;
    QTest::newRow("read exception") << QByteArray::fromHex("0183") << 5;
    // An exception repeats the function with its top bit set, 0x10 becoming 0x90, and has one code
    // byte: 1 + 1 + 1 + 2 = 5.
    QTest::newRow("write exception") << QByteArray::fromHex("0190") << 5;
    QTest::newRow("other unit") << QByteArray::fromHex("0203") << int(ReplyLength::Invalid);
    QTest::newRow("unknown function") << QByteArray::fromHex("0106") << int(ReplyLength::Invalid);
    // 250 bytes are 125 registers, the longest read accepted. This makes 255 the longest reply,
    // the bound the flood test relies on.
    QTest::newRow("read 250 bytes, the most") << QByteArray::fromHex("0103FA") << 255;
    // Registers are two bytes each, so 0xCB (203) cannot be a real count. Rejecting it at the
    // header saves waiting for data that would never form a reply.
    QTest::newRow("odd byte count") << QByteArray::fromHex("0103CB") << int(ReplyLength::Invalid);
    QTest::newRow("byte count above 250") << QByteArray::fromHex("0103FC") << int(ReplyLength::Invalid);
    QTest::newRow("byte count 255") << QByteArray::fromHex("0103FF") << int(ReplyLength::Invalid);
}

void TestFrames::replyLength()
{
    QFETCH(QByteArray, prefix);
    QFETCH(int, length);
    QCOMPARE(replyFrameLength(prefix), length);
}

// Appends the checksum by hand, low byte first, instead of calling Frame::withCrc, so the replies
// built here do not depend on that function's byte order. The parameter is a copy, so the caller's
// bytes stay unchanged.
static QByteArray withCrc(QByteArray frame)
{
    const quint16 crc = Crc16::calculate(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// The count is a single byte, so data must not exceed 255 bytes; the assembler accepts only even
// counts up to 250.
static QByteArray readReply(const QByteArray& data)
{
    return withCrc(QByteArray::fromHex("0103") + char(data.size()) + data);
}

void TestFrames::assembler_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames");

    // Steps of 7 modulo 256 do not repeat within 204 bytes, so a lost, doubled or misplaced piece
    // changes the result.
    QByteArray big(204, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    const QByteArray a = readReply(big);
    const QByteArray b = readReply(QByteArray::fromHex("8801"));
    const QByteArray echo = QByteArray::fromHex("01100100000381F4");
    const QByteArray exception = QByteArray::fromHex("018302C0F1");
    // One data byte changes and the old checksum stays, so the length is right but the check
    // fails.
    QByteArray bad = b;
    bad[3] = char(0x11);

    QList<QByteArray> bytes;
    for (char c : a)
        bytes.append(QByteArray(1, c));

    QTest::newRow("whole") << QList<QByteArray>{a} << QList<QByteArray>{a};
    QTest::newRow("split in two") << QList<QByteArray>{a.left(100), a.mid(100)} << QList<QByteArray>{a};
    QTest::newRow("single bytes") << bytes << QList<QByteArray>{a};
    QTest::newRow("merged three") << QList<QByteArray>{a + echo + exception}
                                  << QList<QByteArray>{a, echo, exception};
    // Neither chunk border falls between frames: the first cuts the long reply after 10 of its 209
    // bytes, the second cuts the echo after 3 of its 8.
    QTest::newRow("merged across a split")
        << QList<QByteArray>{b + a.left(10), a.mid(10) + echo.left(3), echo.mid(3)}
        << QList<QByteArray>{b, a, echo};
    QTest::newRow("garbage before") << QList<QByteArray>{QByteArray::fromHex("FF00AA") + b}
                                    << QList<QByteArray>{b};
    QTest::newRow("bad crc dropped, next kept") << QList<QByteArray>{bad + b} << QList<QByteArray>{b};
    // Headers that promise 255 data bytes never check: skipped at once, the reply behind them found.
    QTest::newRow("flood of 01 03 FF, then a reply")
        << QList<QByteArray>{QByteArray::fromHex("0103FF").repeated(5000), b} << QList<QByteArray>{b};
}

void TestFrames::assembler()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    ReplyAssembler assembler;
    const QList<QByteArray> got = feedChunks(assembler, chunks);
    QCOMPARE(got, frames);
    QCOMPARE(assembler.pendingSize(), 0);
}

// A header that could start a reply waits for its bytes, but never for more than one longest reply:
// whatever streams in, the buffer stays bounded.
void TestFrames::assemblerStaysBoundedUnderFloods_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::newRow("never-completing read headers") << QByteArray::fromHex("0103FA");
    QTest::newRow("odd counts") << QByteArray::fromHex("010301");
    // A xorshift generator with a fixed start value, so the noise is the same on every run. The
    // start must not be zero, since zero would only produce zeros.
    quint32 x = 2463534242u;
    QByteArray noise(4096, '\0');
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    QTest::newRow("random bytes") << noise;
}

void TestFrames::assemblerStaysBoundedUnderFloods()
{
    QFETCH(QByteArray, pattern);
    ReplyAssembler assembler;
    // Fills roughly 8 KB whatever the pattern length: 2730 repeats of three bytes give 8190, two
    // of the noise block give 8192. The pattern must not be empty, because its size is the
    // divisor.
    const QByteArray chunk = pattern.repeated(qMax(1, 8192 / pattern.size()));
    for (int i = 0; i < 64; ++i) {
        // Noise can form a valid frame by chance, so frames are allowed here as long as their
        // checksum holds.
        for (const QByteArray& frame : assembler.feed(chunk))
            QVERIFY(replyCrcOk(frame));
        // 3 + 250 + 2 is the longest reply. With that many bytes buffered, the first header can be
        // decided, so fewer must remain after each feed.
        QVERIFY2(assembler.pendingSize() < 3 + 250 + 2, qPrintable(QString::number(assembler.pendingSize())));
    }
    const QByteArray reply = readReply(QByteArray::fromHex("8801"));
    // Drops a header left waiting at the end of the flood, so that the reply fed next stands at
    // the start of an empty buffer.
    assembler.clear();
    QCOMPARE(assembler.feed(reply), QList<QByteArray>{reply});
}

void TestFrames::replyCheck_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("kind");
    const auto frame = [](const QByteArray& bytes) { return withCrc(QByteArray::fromHex(bytes)); };
    // Asks for 0x66 registers, 102, so its answer has 204 data bytes. A read reply carries no
    // address; the unit, function and byte count are what the read rows below vary.
    const QByteArray mainInfo = QByteArray::fromHex("010300000066C5E0");
    const QByteArray setup = QByteArray::fromHex("0110001000030601000001000800"); // CRC left off
    const int unrelated = int(ReplyCheck::Kind::Unrelated);
    const int answer = int(ReplyCheck::Kind::Answer);
    const int exception = int(ReplyCheck::Kind::Exception);
    QTest::newRow("read: the data bytes asked for") << mainInfo << readReply(QByteArray(204, '\1')) << answer;
    QTest::newRow("read: other byte count") << mainInfo << readReply(QByteArray(6, '\1')) << unrelated;
    QTest::newRow("read: exception") << mainInfo << frame("018302") << exception;
    QTest::newRow("read: a write echo") << mainInfo << frame("011000100003") << unrelated;
    QTest::newRow("read: another unit")
        << mainInfo << withCrc(QByteArray::fromHex("0203CC") + QByteArray(204, '\1')) << unrelated;
    QTest::newRow("write: its echo") << setup << frame("011000100003") << answer;
    QTest::newRow("write: echo of another register") << setup << frame("011001000003") << unrelated;
    QTest::newRow("write: echo of another count") << setup << frame("011000100002") << unrelated;
    QTest::newRow("write: refusal") << setup << frame("019004") << exception;
    // 0x83 is the refusal of function 03, so it cannot answer a write, whose refusal is 0x90.
    QTest::newRow("write: refusal of a read") << setup << frame("018304") << unrelated;
    QTest::newRow("write: a read reply") << setup << readReply(QByteArray(6, '\1')) << unrelated;
    QTest::newRow("no request") << QByteArray() << frame("011000100003") << unrelated;
}

void TestFrames::replyCheck()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, kind);
    QCOMPARE(int(ReplyCheck::classify(request, reply)), kind);
    // The code is the third byte of an exception, after unit and function; other kinds have no
    // code to compare.
    if (kind == int(ReplyCheck::Kind::Exception))
        QCOMPARE(ReplyCheck::exceptionCode(reply), quint8(reply.at(2)));
}

// A frame cut off by the sender never completes; the whole replies that follow it are not held back
// waiting for its missing bytes, and what was passed over is reported.
void TestFrames::assemblerGivesUpCutOffFrames_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QList<QByteArray>>("badCrc");
    QTest::addColumn<int>("skipped");

    // The filler holds no 01 byte, so no false header can appear inside the cut-off part and
    // change the expected counts.
    const QByteArray a = readReply(QByteArray(204, '\x05'));
    const QByteArray b = readReply(QByteArray::fromHex("8801"));
    const QByteArray echo = QByteArray::fromHex("01100100000381F4");
    QByteArray bad = b;
    bad[3] = char(0x11);

    QTest::newRow("cut off, then a short reply")
        << QList<QByteArray>{a.left(20), b} << QList<QByteArray>{b} << QList<QByteArray>{} << 20;
    QTest::newRow("cut off, then two replies at once")
        << QList<QByteArray>{a.left(50), b + echo} << QList<QByteArray>{b, echo} << QList<QByteArray>{} << 50;
    // The rejected reply is counted twice: listed whole in badCrc and included in skipped, 20 + 7
    // = 27. The cut-off frame is not in badCrc, as it never became complete.
    QTest::newRow("cut off, then a bad reply, then a good one")
        << QList<QByteArray>{a.left(20) + bad, echo} << QList<QByteArray>{echo} << QList<QByteArray>{bad}
        << 20 + int(bad.size());
}

void TestFrames::assemblerGivesUpCutOffFrames()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QList<QByteArray>, badCrc);
    QFETCH(int, skipped);
    ReplyAssembler assembler;
    ReplyAssembler::Report report;
    const QList<QByteArray> got = feedChunks(assembler, chunks, &report);
    QCOMPARE(got, frames);
    QCOMPARE(report.badCrc, badCrc);
    QCOMPARE(report.skipped, skipped);
    QCOMPARE(assembler.pendingSize(), 0);
}

void TestFrames::assemblerKeepsLeftoverAndClears()
{
    ReplyAssembler assembler;
    const QByteArray reply = readReply(QByteArray::fromHex("8801"));
    // Four of the seven bytes give no frame yet, but they must be kept for the next chunk.
    QVERIFY(assembler.feed(reply.left(4)).isEmpty());
    QCOMPARE(assembler.pendingSize(), 4);
    assembler.clear();
    // The stale half is gone: the next complete reply comes through on its own.
    QCOMPARE(assembler.feed(reply), QList<QByteArray>{reply});
}

// A gateway cuts its stream into TCP segments at will: the stream fed whole, at the given cuts and a byte
// at a time gives the same frames, keeps the same bytes and reports the same.
void TestFrames::assemblerIgnoresHowTheStreamIsCut_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("pending");

    const QByteArray b = readReply(QByteArray::fromHex("8801"));
    const QByteArray echo = QByteArray::fromHex("01100100000381F4");
    const QByteArray pad(4, '\x05');
    // A read reply whose data holds a good frame: that frame is whole before the reply around it is.
    const QByteArray around = readReply(pad + b + pad + QByteArray(1, '\x05'));
    QTest::newRow("a good frame inside a reply still short")
        << around << QList<int>{int(pad.size() + b.size()) + 3} << QList<QByteArray>{b} << 0;
    // A cut-off reply, then a reply holding an echo: the echo is whole first and is the one taken.
    const QByteArray cutOff = readReply(QByteArray(204, '\x05')).left(20);
    const QByteArray holding = readReply(pad + echo + pad);
    QTest::newRow("of two frames behind a short one, the first to end")
        << cutOff + holding << QList<int>{int(cutOff.size())} << QList<QByteArray>{echo} << 0;
}

void TestFrames::assemblerIgnoresHowTheStreamIsCut()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, cuts);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, pending);

    QList<QList<QByteArray>> ways{{stream}, {}, {}};
    int from = 0;
    for (const int cut : cuts + QList<int>{stream.size()}) {
        ways[1].append(stream.mid(from, cut - from));
        from = cut;
    }
    for (const char c : stream)
        ways[2].append(QByteArray(1, c));

    ReplyAssembler::Report first;
    for (const QList<QByteArray>& chunks : ways) {
        ReplyAssembler assembler;
        ReplyAssembler::Report report;
        const QList<QByteArray> got = feedChunks(assembler, chunks, &report);
        QCOMPARE(got, frames);
        QCOMPARE(assembler.pendingSize(), pending);
        if (&chunks == &ways.first())
            first = report;
        QCOMPARE(report.badCrc, first.badCrc);
        QCOMPARE(report.skipped, first.skipped);
    }
}

// Runs the slots without creating an application object, which is enough because nothing here
// needs an event loop or timers. The moc include after it is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_APPLESS_MAIN(TestFrames)
#include "tst_frames.moc"
