#pragma once

#include <QSet>

#include "mainblocks.h"
#include "commandwindow.h"
#include "registerbank.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QList>

#include <map>
#include <random>

class QCommandLineParser;

// One log kept by the BMU: its own (source 0) or that of BMS module n (source n). Records are made up
// as they are asked for, in time order: power cycles, charging and discharging, status changes,
// warnings that appear and clear, calibrations, firmware updates, and now and then a code that the
// service tool does not know. Each record is 30 bytes: code, six date and time bytes, 23 data bytes.
class HistoryLog
{
public:
    HistoryLog(const SystemSetup& setup, int source);

    // The next `count` records, oldest first.
    QByteArray next(int count);

private:
    QByteArray nextRecord();
    QByteArray bmuData(int code);
    QByteArray bmsData(int code);
    QByteArray bmsSnapshot(quint16 levelTwo, quint16 levelThree, quint16 faults);
    int pick(int lowest, int highest);
    bool chance(double p);
    void step();

    const SystemSetup m_setup;
    const int m_source;
    std::mt19937 m_random;
    qint64 m_time;        // seconds since the epoch, UTC
    double m_soc = 60;    // %
    double m_current = 0; // A, negative = charging
    int m_temperature = 24;
    int m_status = 3;          // system status of the high-voltage BMU
    int m_openEvent = -1;      // BMU event that appeared and has not cleared yet
    quint16 m_warnings = 0;    // BMS level-2 warnings standing
    bool m_poweredOff = false; // the last record was a power off
};

// The history exchange, registers 0x05A0..0x05E8:
//   0x05A0        log source (0 = BMU, n = BMS module n)
//   0x05A1        command 0x8100 asks for the next 20 records of that log; reads back 0x8100 while the
//                 BMU gathers them, 0x8801 once they are ready, 0x8802 when there is no such log
//   0x05A8        data window of 65 registers: a chunk number (1..5, 0 = nothing to read), then 128
//                 bytes of the block; five reads hand out the 600 bytes (the fifth carries 88 bytes)
class HistoryBlock : public CommandWindowBlock
{
public:
    static constexpr quint16 Source = 0x05A0;
    static constexpr quint16 Window = 0x05A8;
    static constexpr int RecordsPerBlock = 20;
    static constexpr int BlockBytes = RecordsPerBlock * 30;
    static constexpr int Chunks = 5;
    static constexpr int DefaultReadyDelayMs = 300;
    static constexpr int MaxSources = 64; // BMS modules the service tool can address

    // `emptyLogs`: sources that hold no log (the BMU answers 0x8802 for them).
    HistoryBlock(const SystemSetup& setup, int readyDelayMs, QSet<int> emptyLogs = {});

    // Number of logs besides the BMU's: one per BMS module.
    int bmsLogs() const;

protected:
    std::optional<QByteArray> prepareBlock(quint16 source) override;

private:
    HistoryLog& log(int source);

    SystemSetup m_setup;
    QSet<int> m_emptyLogs;
    std::map<int, HistoryLog> m_logs;
};

// How the history logs behave.
struct HistorySettings
{
    int readyDelayMs = HistoryBlock::DefaultReadyDelayMs; // time the BMU takes to gather a block
    QSet<int> emptyLogs;                                  // sources that hold nothing (0..MaxSources)
};

// Command-line options of the history logs.
QList<QCommandLineOption> historyOptions();

// The settings the options ask for; exits with a message on a bad value.
HistorySettings historySettingsFromOptions(const QCommandLineParser& parser);

// Adds the history registers to the bank.
HistoryBlock* installHistoryBlocks(RegisterBank& bank, const SystemSetup& setup,
                                   const HistorySettings& settings);

// With --dump-history SOURCE:COUNT prints the first COUNT records of that log as hex, one record a line,
// and returns true (the caller then exits).
bool dumpHistoryIfAsked(const SystemSetup& setup, const QCommandLineParser& parser);
