// The simulated device on its own, without sockets, on a clock the test moves by hand: history and BMS
// blocks become ready on that clock and the window hands out what the device prepared, images sent as
// packets are kept byte for byte, a restart is silent for its time, and raw bytes in pieces or merged
// are cut into the right requests. Frames are built here with the CRC, never with the program's requests.

#include "core/protocol/crc16.h"
#include "tools/bmu-sim/device.h"

#include <QtTest>

// Lets the enum be a column type and be fetched with QFETCH. It has to stand at global scope,
// ahead of its first use as a metatype.
Q_DECLARE_METATYPE(ImageStore::Kind)

namespace {

// Virtual time: moves only when the test says so.
class ManualClock : public DeviceClock
{
public:
    // Starts at 0 and stands still between calls of advance(), so requests sent in a row all
    // happen at the same instant.
    qint64 nowMs() const override { return m_now; }
    void advance(qint64 ms) { m_now += ms; }

private:
    qint64 m_now = 0;
};

// Takes the frame by value and returns it with the checksum added; the caller's bytes stay as they
// were.
QByteArray withCrc(QByteArray frame)
{
    const quint16 crc = Crc16::calculate(frame);
    // Low byte first, as Modbus RTU sends the CRC, while register values go high byte first
    // through append16().
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

void append16(QByteArray& bytes, quint16 value)
{
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}

// Function 3 to device address 1. One register at 0x05A1 gives 01 03 05 A1 00 01 and two CRC
// bytes, eight in all.
QByteArray readRequest(quint16 first, quint16 count)
{
    QByteArray frame("\x01\x03", 2);
    append16(frame, first);
    append16(frame, count);
    return withCrc(frame);
}

// Function 0x10. The values {0, 0x8100} at 0x05A0 give 01 10 05 A0 00 02 04 00 00 81 00 and the
// CRC. The byte count is a single byte, so at most 127 values can be described.
QByteArray writeRequest(quint16 first, const QVector<quint16>& values)
{
    QByteArray frame("\x01\x10", 2);
    append16(frame, first);
    append16(frame, static_cast<quint16>(values.size()));
    frame.append(static_cast<char>(2 * values.size()));
    for (quint16 value : values)
        append16(frame, value);
    return withCrc(frame);
}

// One packet of an image: number, 32-bit payload length, payload; an odd payload leaves its last byte
// without a register of its own.
QByteArray packetRequest(quint16 window, int packet, const QByteArray& payload)
{
    QByteArray data;
    append16(data, static_cast<quint16>(packet));
    // High word first here, while the start frames in the tests below send the image size low word
    // first.
    append16(data, static_cast<quint16>(payload.size() >> 16));
    append16(data, static_cast<quint16>(payload.size() & 0xFFFF));
    data += payload;
    QByteArray frame("\x01\x10", 2);
    append16(frame, window);
    // Rounds down, while the byte count below stays exact. A payload of 77 bytes makes 83 with its
    // header: 41 registers, but a byte count of 83. A payload of 128 makes 134 bytes and 67
    // registers.
    append16(frame, static_cast<quint16>(data.size() / 2));
    frame.append(static_cast<char>(data.size()));
    frame += data;
    return withCrc(frame);
}

// The echo of a write: the request's first six bytes.
QByteArray writeEcho(const QByteArray& request)
{
    return withCrc(request.left(6));
}

// The reply a read gets when the device holds `data` there.
QByteArray readReply(const QByteArray& data)
{
    return withCrc(QByteArray("\x01\x03", 2) + static_cast<char>(data.size()) + data);
}

// The data bytes of a read reply, after checking its frame.
QByteArray readData(const QByteArray& reply)
{
    // The size is tested first because the other checks index into the reply. Five bytes are the
    // address, function, count and CRC. Silence, an exception reply (function 0x83) and a damaged
    // frame all end in the same empty array, so callers look at the size.
    if (reply.size() < 5 || reply.left(2) != QByteArray("\x01\x03", 2) ||
        withCrc(reply.chopped(2)) != reply || static_cast<quint8>(reply.at(2)) != reply.size() - 5)
        return QByteArray();
    return reply.mid(3, reply.size() - 5);
}

// The index counts registers, not bytes, and data must hold at least 2 * index + 2 bytes. The
// casts to quint8 keep a byte such as 0x88 from being extended as a negative number where char is
// signed.
quint16 word(const QByteArray& data, int index = 0)
{
    return static_cast<quint16>(static_cast<quint8>(data.at(2 * index)) << 8 |
                                static_cast<quint8>(data.at(2 * index + 1)));
}

// A real read through answer(), with the effects a read has on the device. 0xFFFF stands for no
// usable reply; no test here expects that value, so a failed read shows up as a mismatch.
quint16 readWord(Device& device, quint16 address)
{
    const QByteArray data = readData(device.answer(readRequest(address, 1)));
    return data.size() == 2 ? word(data) : 0xFFFF;
}

// Reads the window of a command exchange until its page number falls back to 0; the page numbers
// must count 1..pages. Returns the pages' data, concatenated.
QByteArray readPages(Device& device, quint16 window, int pages)
{
    QByteArray data;
    // One read more than there are pages: the last one must carry page number 0, which proves that
    // the device has nothing further to hand out.
    for (int page = 1; page <= pages + 1; ++page) {
        // 0x41 is 65 registers: the page number and 64 registers of data, or 128 bytes a page.
        const QByteArray reply = readData(device.answer(readRequest(window, 0x41)));
        // The size is checked before word() looks inside. On failure the returned text takes the
        // place of the data, so the caller's comparison fails.
        if (reply.size() != 2 * 0x41 || word(reply) != (page <= pages ? page : 0))
            return QByteArray("page out of order");
        if (page <= pages)
            data += reply.mid(2);
    }
    return data;
}

// Bytes that show packets out of place: 128 * 31 is 128 modulo 256, so each byte differs by 128
// from the one a packet later. The pattern repeats every 256 bytes, and the salt shifts it from
// image to image.
QByteArray image(int size, int salt)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + salt) & 0xFF);
    return bytes;
}

// The status register follows the source directly, so one write of two registers names the log and
// gives the command. The BMS registers below are laid out the same way.
constexpr quint16 HistorySource = 0x05A0;
constexpr quint16 HistoryStatus = 0x05A1;
constexpr quint16 HistoryWindow = 0x05A8;
constexpr quint16 BmsModule = 0x0550;
constexpr quint16 BmsStatus = 0x0551;
constexpr quint16 BmsWindow = 0x0558;
constexpr quint16 ModeWord = 0x0100;
// Both the command written to a status register and what that register reads until the block is
// ready.
constexpr quint16 Gathering = 0x8100;
constexpr quint16 Ready = 0x8801;
constexpr quint16 NothingThere = 0x8802;

} // namespace

// Each test builds its own Device on its own ManualClock, so nothing carries over between rows.
// Requests go in through answer() or feed(), and the results are compared with the device's own
// queries, such as registerBytes() and historyBlocksPrepared().
class TestDeviceModel : public QObject
{
    Q_OBJECT

private slots:
    void historyBlockIsReadyAfterItsDelay_data();
    void historyBlockIsReadyAfterItsDelay();
    void bmsReadFollowsTheModeWord_data();
    void bmsReadFollowsTheModeWord();
    void imageSentAsPacketsIsKept_data();
    void imageSentAsPacketsIsKept();
    void restartIsSilentForItsTime_data();
    void restartIsSilentForItsTime();
    void feedCutsRequestsFromTheStream_data();
    void feedCutsRequestsFromTheStream();
};

void TestDeviceModel::historyBlockIsReadyAfterItsDelay_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("busyPolls");
    QTest::addColumn<bool>("emptyLog");

    QTest::newRow("BMU log, high voltage") << "hv-kra" << 0 << 300 << 0 << false;
    QTest::newRow("BMS log, low voltage, slow BMU") << "lv-pnb" << 2 << 2500 << 0 << false;
    QTest::newRow("no delay") << "hv-krc" << 1 << 0 << 0 << false;
    QTest::newRow("busy for three polls past the delay") << "hv-krb" << 1 << 300 << 3 << false;
    QTest::newRow("empty log") << "hv-kra" << 1 << 300 << 0 << true;
    // Relies on historyLogs() being less than 2 for this profile; otherwise the test would take
    // the path of an existing log.
    QTest::newRow("no such module") << "lv-pnc" << 2 << 300 << 0 << false;
}

void TestDeviceModel::historyBlockIsReadyAfterItsDelay()
{
    QFETCH(QString, profile);
    QFETCH(int, source);
    QFETCH(int, delayMs);
    QFETCH(int, busyPolls);
    QFETCH(bool, emptyLog);

    // Declared before the Device that gets its address: locals are destroyed in reverse order, so
    // the clock outlives its user.
    ManualClock clock;
    DeviceConfig config;
    config.profile = profile;
    config.historyDelayMs = delayMs;
    if (emptyLog)
        config.emptyLogs.insert(source);
    Device device(config, &clock);
    const bool exists = !emptyLog && source <= device.historyLogs();

    // The second round shows that a finished exchange can be started again, and supplies the
    // second block for the comparison at the end.
    for (int round = 1; round <= 2; ++round) {
        const QByteArray command = writeRequest(HistorySource, {static_cast<quint16>(source), Gathering});
        // The write is echoed even for a log that is empty or missing; only the status register
        // tells.
        QCOMPARE(device.answer(command), writeEcho(command));
        if (!exists) {
            QCOMPARE(readWord(device, HistoryStatus), NothingThere);
            QCOMPARE(readWord(device, HistoryWindow), quint16(0));
            QVERIFY(device.historyBlocksPrepared(source).isEmpty());
            return;
        }
        // The block is recorded when the command arrives, before the delay has passed.
        QCOMPARE(device.historyBlocksPrepared(source).size(), round);
        // Tests both sides of the limit: with 300 ms the status still says Gathering at 299 and is
        // ready at 300. Without a delay there is no earlier moment to look at.
        if (delayMs > 0) {
            clock.advance(delayMs - 1);
            QCOMPARE(readWord(device, HistoryStatus), Gathering);
            QCOMPARE(readWord(device, HistoryWindow), quint16(0)); // no page before the block is ready
            clock.advance(1);
        }
        // Set only after the delay has passed, so the polls come on top of it. Status reads use
        // them up and window reads do not: with three, the third status read still says Gathering,
        // and peek() then finds Ready.
        if (round == 1 && busyPolls > 0) {
            device.setBusyPolls(busyPolls);
            for (int poll = 0; poll < busyPolls; ++poll) {
                QCOMPARE(readWord(device, HistoryStatus), Gathering);
                QCOMPARE(readWord(device, HistoryWindow), quint16(0));
            }
        }
        // The truth queries look without taking: the status stays ready, the window at its first page.
        QCOMPARE(device.peek(HistoryStatus), std::optional<quint16>(Ready));
        // The clock has not moved since the delay ran out, so with 300 ms this is 300 in the first
        // round and 600 in the second.
        QCOMPARE(device.historyWindow().readyAtMs, clock.nowMs());
        QCOMPARE(readWord(device, HistoryStatus), Ready);

        const QByteArray chunks = readPages(device, HistoryWindow, 5);
        const QByteArray prepared = device.historyBlocksPrepared(source).value(round - 1);
        QCOMPARE(prepared.size(), 600);
        // Compared as hex so that a failure prints readable bytes.
        QCOMPARE(chunks.left(600).toHex(), prepared.toHex());
        // Five pages carry 640 bytes for a block of 600; the last 40 must be zeros.
        QCOMPARE(chunks.mid(600), QByteArray(5 * 128 - 600, '\0'));
        QCOMPARE(readWord(device, HistoryStatus), quint16(0x0000)); // idle once the fifth chunk is out
    }
    // Each command gathers the log's next records.
    QVERIFY(device.historyBlocksPrepared(source).at(0) != device.historyBlocksPrepared(source).at(1));
}

void TestDeviceModel::bmsReadFollowsTheModeWord_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("bms");
    QTest::addColumn<int>("module");
    // Whether the profile has the mode register. Without it the write below is refused and the
    // lower block comes every time.
    QTest::addColumn<bool>("modeWord");
    QTest::addColumn<int>("cells");

    QTest::newRow("KRA, 5 modules of 32 cells") << "hv-kra" << 0 << 1 << true << 160;
    QTest::newRow("KRA, second BMS") << "hv-kra" << 3 << 2 << true << 160;
    QTest::newRow("KRB: one round only") << "hv-krb" << 0 << 1 << false << 96;
    QTest::newRow("low voltage module") << "lv-pna" << 0 << 2 << false << 16;
}

void TestDeviceModel::bmsReadFollowsTheModeWord()
{
    QFETCH(QString, profile);
    QFETCH(int, bms);
    QFETCH(int, module);
    QFETCH(bool, modeWord);
    QFETCH(int, cells);

    ManualClock clock;
    DeviceConfig config;
    config.profile = profile;
    config.bms = bms;
    config.bmsDelayMs = 300;
    Device device(config, &clock);
    QCOMPARE(device.hasModeWord(), modeWord);
    QCOMPARE(device.cellsPerBms(), cells);
    // Both blocks are taken from the device before any command, as the truth to compare the
    // fetched ones with.
    const QByteArray lower = device.bmsBlock(module, false);
    const QByteArray upper = device.bmsBlock(module, true);
    QCOMPARE(lower.size(), 420);

    // One complete exchange: command, wait, then the pages. A step that fails returns a short text
    // instead of the block, so the comparison outside fails on it.
    auto fetch = [&] {
        const QByteArray command = writeRequest(BmsModule, {static_cast<quint16>(module), Gathering});
        // The left side must run first, as it sends the command whose status the right side reads.
        // The clock has not moved yet, so the status has to be Gathering.
        if (device.answer(command) != writeEcho(command) || readWord(device, BmsStatus) != Gathering)
            return QByteArray("not gathering");
        clock.advance(300);
        if (readWord(device, BmsStatus) != Ready)
            return QByteArray("not ready");
        // Four pages carry 512 bytes; the 92 after the block are cut off.
        return readPages(device, BmsWindow, 4).left(420);
    };

    QCOMPARE(fetch().toHex(), lower.toHex());
    const QByteArray probe = writeRequest(ModeWord, {0x5052, 0x4F42, 0x4500}); // "PROBE" and a NUL
    // The exception reply: function 0x10 with its top bit set, and code 2, illegal data address.
    const QByteArray illegalAddress = withCrc(QByteArray::fromHex("019002"));
    QCOMPARE(device.answer(probe), modeWord ? writeEcho(probe) : illegalAddress);
    QCOMPARE(fetch().toHex(), (modeWord ? upper : lower).toHex());
    // Taking the block clears the word: the next round is the lower block again.
    QCOMPARE(fetch().toHex(), lower.toHex());
    // One entry for each fetch above; the one at index 1 followed the write of the mode word.
    QCOMPARE(device.bmsBlocksPrepared(module).size(), 3);
    QCOMPARE(device.bmsBlocksPrepared(module).at(1), modeWord ? upper : lower);
}

void TestDeviceModel::imageSentAsPacketsIsKept_data()
{
    QTest::addColumn<ImageStore::Kind>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<QVector<quint16>>("start"); // the start frame's first two words

    // 1024 bytes are eight full packets. The 1001 of the next row are seven and one of 105, and 77
    // fit into a single packet.
    QTest::newRow("BMU firmware, whole packets")
        << ImageStore::Kind::BmuFirmware << 1024 << QVector<quint16>{0x0410, 1};
    QTest::newRow("BMS firmware, odd last packet")
        << ImageStore::Kind::BmsFirmware << 1001 << QVector<quint16>{0x0302, 0};
    QTest::newRow("parameter table, one short packet")
        << ImageStore::Kind::ParameterTable << 77 << QVector<quint16>{0x0003, 0x0102};
}

void TestDeviceModel::imageSentAsPacketsIsKept()
{
    QFETCH(ImageStore::Kind, kind);
    QFETCH(int, size);
    QFETCH(QVector<quint16>, start);

    ManualClock clock;
    Device device(DeviceConfig{}, &clock);
    const quint16 first = ImageStore::firstRegister(kind);
    const QByteArray bytes = image(size, static_cast<int>(kind));

    // Five registers: the two words of the row, the command, and the size with its low word first,
    // so 1024 goes out as 0x0400, 0x0000.
    const QByteArray startFrame =
        writeRequest(first, {start.at(0), start.at(1), Gathering, static_cast<quint16>(size & 0xFFFF),
                             static_cast<quint16>(size >> 16)});
    QCOMPARE(device.answer(startFrame), writeEcho(startFrame));
    int packet = 0;
    // Packet numbers start at 1, and mid() shortens the last packet to what is left. With 1001
    // bytes the eighth starts at 896, and only there does at + 128 reach the size, so completeness
    // must turn true at that packet and not before.
    for (int at = 0; at < size; at += 128) {
        const QByteArray frame = packetRequest(first + 7, ++packet, bytes.mid(at, 128));
        QCOMPARE(device.answer(frame), writeEcho(frame));
        QCOMPARE(device.imageComplete(kind), at + 128 >= size);
    }
    QCOMPARE(device.storedImage(kind).toHex(), bytes.toHex());
    // Starts at the first register of the start frame, so word 2 is where the command was written.
    const QByteArray status = readData(device.answer(readRequest(first, 6)));
    QCOMPARE(word(status, 2), quint16(0x0000)); // complete
    QCOMPARE(word(status, 5), quint16(packet)); // packets kept
    // A complete BMU image runs once its status is read: no side-effect-free look at that register.
    QCOMPARE(device.registerBytes(first, 6).isEmpty(), kind == ImageStore::Kind::BmuFirmware);
    if (kind != ImageStore::Kind::BmuFirmware)
        QCOMPARE(device.registerBytes(first, 6), status);
}

void TestDeviceModel::restartIsSilentForItsTime_data()
{
    QTest::addColumn<int>("restartMs");
    QTest::addColumn<bool>("restartFails");
    QTest::addColumn<int>("section");

    QTest::newRow("into section B") << 2000 << false << 1;
    QTest::newRow("into section A, long restart") << 9000 << false << 0;
    QTest::newRow("comes back with the old image") << 2000 << true << 1;
}

void TestDeviceModel::restartIsSilentForItsTime()
{
    QFETCH(int, restartMs);
    QFETCH(bool, restartFails);
    QFETCH(int, section);

    ManualClock clock;
    DeviceConfig config;
    config.transfer.restartMs = restartMs;
    config.transfer.restartFails = restartFails;
    Device device(config, &clock);
    // Version and identity registers are noted before the transfer; a restart that fails must
    // bring back exactly these.
    const quint16 before = device.runningBmuVersion();
    const QByteArray identityBefore = device.registerBytes(0x000C, 4);
    constexpr quint16 NewVersion = 0x0520;
    const quint16 first = ImageStore::firstRegister(ImageStore::Kind::BmuFirmware);

    // 300 bytes go out as packets of 128, 128 and 44, which is why the loop below sends three.
    const QByteArray bytes = image(300, 5);
    QVERIFY(
        !device.answer(writeRequest(first, {NewVersion, static_cast<quint16>(section), Gathering, 300, 0}))
             .isEmpty());
    for (int packet = 1; packet <= 3; ++packet)
        QVERIFY(
            !device.answer(packetRequest(first + 7, packet, bytes.mid((packet - 1) * 128, 128))).isEmpty());
    QVERIFY(device.imageComplete(ImageStore::Kind::BmuFirmware));

    // The check read restarts the BMU: it answers nothing, that read included, for restartMs.
    const QByteArray identity = readRequest(0x000C, 4);
    QCOMPARE(device.answer(readRequest(first + 2, 1)), QByteArray());
    QVERIFY(device.silent());
    // The clock has stood still since the check read, so the silence is measured from there: with
    // 2000 ms there is no answer at 1999 and there is one at 2000. The unanswered read in between
    // does not prolong it.
    clock.advance(restartMs - 1);
    QCOMPARE(device.answer(identity), QByteArray());
    clock.advance(1);
    QVERIFY(!device.silent());
    const QByteArray registers = readData(device.answer(identity));
    QCOMPARE(registers, device.registerBytes(0x000C, 4));

    if (restartFails) {
        QCOMPARE(registers, identityBefore);
        QCOMPARE(device.runningBmuVersion(), before);
    } else {
        // The section number doubles as the register index: 0 picks the first word of the reply, 1
        // the second.
        QCOMPARE(word(registers, section), NewVersion); // 0x000C section A, 0x000D section B
        QCOMPARE(word(registers, 3) >> 8, section);     // running section, 0x000F high byte
        QCOMPARE(device.runningBmuVersion(), NewVersion);
    }
    QVERIFY(!device.imageComplete(ImageStore::Kind::BmuFirmware)); // the restarted BMU forgot the transfer
}

void TestDeviceModel::feedCutsRequestsFromTheStream_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<int>>("gapsMs");   // virtual time before each piece
    QTest::addColumn<QList<int>>("answered"); // indexes into the requests below, in reply order

    const QByteArray a = readRequest(0x0000, 10);
    const QByteArray b = readRequest(0x0500, 0x19);
    const QByteArray c = writeRequest(0x0010, {0x0512, 0x0201, 0x0100});
    // Changing bits of the last byte is certain to make the CRC wrong, while the rest of the
    // request stays valid.
    QByteArray badCrc = a;
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.at(badCrc.size() - 1) ^ 0x55);

    QTest::newRow("whole") << QList<QByteArray>{a} << QList<int>{0} << QList<int>{0};
    QTest::newRow("split in three") << QList<QByteArray>{a.left(1), a.mid(1, 5), a.mid(6)}
                                    << QList<int>{0, 5, 5} << QList<int>{0};
    // Replies come in the order of arrival: c was sent second, so index 2 stands before 1.
    QTest::newRow("three merged") << QList<QByteArray>{a + c + b} << QList<int>{0} << QList<int>{0, 2, 1};
    // The first piece ends four bytes into c, the second one byte short of the end of b.
    QTest::newRow("merged across pieces")
        << QList<QByteArray>{a + c.left(4), c.mid(4) + b.left(7), b.right(1)} << QList<int>{0, 1, 1}
        << QList<int>{0, 2, 1};
    // A request with a wrong CRC gets no reply at all, not even an exception, and the good one
    // behind it is still found.
    QTest::newRow("noise and a bad CRC first")
        << QList<QByteArray>{QByteArray::fromHex("ff0700") + badCrc + b} << QList<int>{0} << QList<int>{1};
    // The five bytes kept are given up once 1000 ms have passed. The other three then arrive as
    // noise, and b must be answered in spite of them.
    QTest::newRow("fragment left a second is dropped")
        << QList<QByteArray>{a.left(5), a.mid(5), b} << QList<int>{0, 1000, 0} << QList<int>{1};
    QTest::newRow("fragment completed just in time")
        << QList<QByteArray>{a.left(5), a.mid(5)} << QList<int>{0, 999} << QList<int>{0};
}

void TestDeviceModel::feedCutsRequestsFromTheStream()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<int>, gapsMs);
    QFETCH(QList<int>, answered);

    ManualClock clock;
    DeviceConfig config;
    config.serial = QByteArrayLiteral("SERIAL-0123456789");
    Device device(config, &clock);
    // The replies the requests get, as known from the device's registers before anything is sent.
    const QByteArray written = QByteArray::fromHex("051202010100");
    // The order must match the indexes used in the rows: a, b, c. The write of c touches 0x0010 to
    // 0x0012, outside both ranges read here, so these replies stay right after it.
    const QList<QByteArray> replies = {readReply(device.registerBytes(0x0000, 10)),
                                       readReply(device.registerBytes(0x0500, 0x19)),
                                       writeEcho(writeRequest(0x0010, {0x0512, 0x0201, 0x0100}))};
    QVERIFY(device.registerBytes(0x0000, 10).startsWith("SERIAL-0123456789"));

    QList<QByteArray> got;
    for (int i = 0; i < pieces.size(); ++i) {
        clock.advance(gapsMs.at(i));
        // A piece may yield no reply, one or several, so they are collected over all pieces.
        got += device.feed(pieces.at(i));
    }
    QList<QByteArray> expected;
    for (int index : answered)
        expected.append(replies.at(index));
    QCOMPARE(got, expected);
    // No row may leave unfinished bytes behind, not even those with noise or a dropped fragment.
    QVERIFY(!device.hasPartial());
    // Works both ways: the registers hold the words of c exactly when c was answered, and in the
    // other rows they must differ from them.
    QCOMPARE(device.registerBytes(0x0010, 3) == written, answered.contains(2));
}

QTEST_GUILESS_MAIN(TestDeviceModel)
#include "tst_devicemodel.moc"
