#pragma once

#include <QMetaType>

// The gateway link's request states, busy modes and timer intervals: one place for each number.
// docs/link-states.md gives the table of what each state sends, accepts and does on a tick.

namespace Link {

// Which exchange is outstanding. The numbers are those the link has always used (gaps included), as
// docs/link-states.md and the traces give them; nothing depends on their order.
enum class RequestState
{
    Idle = 0,
    MainInfoFirst = 1,
    MainInfoSecond = 2,
    ConfigRead = 3,
    ConfigWrite = 4,
    HistoryStatus = 5,
    HistoryData = 6,
    BmsInfoStatus = 7,
    BmsInfoData = 8,
    FirmwareStart = 9,
    FirmwarePackets = 10,
    FirmwareConfirm = 13,
    HistoryNextBlock = 14,
    TableStart = 17,
    TablePackets = 18,
    TableConfirm = 19,
    BmsModeWord = 20,
};

// Which user operation holds the buttons; the guard timer's tick gives them back for Refresh, History and
// BmsInfo. The numbers are those of the request state each one starts with (Download apart).
enum class BusyMode
{
    Idle = 0,
    Refresh = 1,
    History = 5,
    BmsInfo = 7,
    Download = 16
};

// The kind of a link event reported alongside the frames.
enum class Event
{
    Connected,
    Disconnected,
    ConnectFailed,
    Reconnect,      // an automatic reconnection attempt starts
    GaveUp,         // automatic reconnection gave up
    BadCrc,         // a complete candidate frame whose CRC does not check
    BytesSkipped,   // bytes that cannot start a reply, skipped to fall back into step
    PartialDropped, // a partial frame dropped when an exchange ended
    Timeout,        // the reply timer ticked in a state that waits for an answer
    Retry,          // a request sent again
    Unexpected,     // a good frame that answers nothing in flight
};

// Reply timer (replyTimer) intervals, milliseconds.
namespace Timing {
constexpr int PacingMs = 500;           // between the reads of the main information and of data pages
constexpr int HistoryStepMs = 1000;     // after a history selector write, a status poll and a decoded block
constexpr int StartFrameMs = 2000;      // after a transfer's start frame
constexpr int ResendMs = 3000;          // a packet, start frame or confirmation read sent again
constexpr int NextPacketMs = 10;        // the next packet once one is acknowledged
constexpr int ConfirmWaitMs = 2000;     // a firmware confirmation read
constexpr int ConfigWriteWaitMs = 3000; // the installation settings' echo
constexpr int ReadBackWaitMs = 3000;    // the settings read-back (its own timer: the link is idle meanwhile)
constexpr int ModeWordWaitMs = 3000;    // the BMS mode word's echo
// How long after an unanswered settings write its answer is still expected, ahead of the next write's.
constexpr int StaleWriteAnswerMs = 10000;
constexpr int BmsStatusWaitMs = 3000; // a BMS information status read

// Guard timer (guardTimer) intervals.
constexpr int RefreshGuardMs = 3000;
constexpr int HistoryGuardMs = 5000; // after each history selector write
constexpr int BmsSelectorGuardMs = 5000;
constexpr int BmsButtonsGuardMs = 3000;
constexpr int DownloadGuardMs = 100; // while files are fetched; its tick does nothing

// Connection.
constexpr int ConnectWaitMs = 5000; // bound of one connection attempt
// Automatic reconnection: the pause doubles from 1 s with each failed attempt in a row, up to 30 s;
// after three failures the link gives up. A connection that brought a reply or lasted 10 s worked.
constexpr int ReconnectFirstPauseMs = 1000;
constexpr int ReconnectLongestPauseMs = 30000;
constexpr int ReconnectFailuresToGiveUp = 3;
constexpr int ConnectionWorkedMs = 10000;
} // namespace Timing

// Counts of the exchanges.
namespace Limits {
constexpr int StartFrameTries = 3;     // start frame sends before a transfer gives up
constexpr int FirmwarePacketTicks = 5; // ticks without an acknowledgement before a firmware transfer gives up
constexpr int TablePacketTicks = 3;    // the same for a parameter table
constexpr int ConfirmReads = 3;        // BMS firmware and table confirmation reads
constexpr int ModeWordTries = 3;       // mode words written for one second round
// Pacing ticks a BMS block or history block still waits, once its last page or chunk was asked for,
// for replies that a slow link delivers late; nothing more is sent meanwhile.
constexpr int LatePageTicks = 3;
constexpr int HistoryChunksPerBlock = 5; // data-window reads per history block
constexpr int MaxHistoryStatusPolls = 40;
// First-round BMS status reads, BmsStatusWaitMs apart, before a module that never reads ready is reported.
constexpr int BmsStatusPolls = 3;
} // namespace Limits

} // namespace Link

Q_DECLARE_METATYPE(Link::Event)
Q_DECLARE_METATYPE(Link::RequestState)
Q_DECLARE_METATYPE(Link::BusyMode)
