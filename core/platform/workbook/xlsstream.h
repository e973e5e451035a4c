#pragma once

// What the legacy workbook reader (veyra-xls-reader, xlsreader.cpp) writes on its standard output and the
// program reads back (xls.cpp). FreeXL runs in that short-lived process, with limits on its memory and
// time, so that nothing it does with a hostile file stays in the program: the process ends with the read.
//
// The stream is a run of records, each a tag byte and its fields, little-endian:
//   Failed        i32 FreeXL's error code: the file could not be opened
//   Protected     the workbook is protected by a password
//   NoWorksheet   no worksheet could be selected
//   NoDimensions  the first worksheet states no dimensions
//   Size          u32 rows, u16 columns: the worksheet's dimensions, before its cells
//   Cell          u32 row, u16 column, u8 type, then the value: i32 (Int), f64 (Double) or u32 length and
//                 that many bytes of UTF-8 (Text, Date, DateTime, Time)
//   RowDone       u32 rows read so far (now and then, for progress)
//   End           the read is complete; nothing follows
// Plain C++ on both sides: the reader links FreeXL and the C library only.

#include <cstdint>

namespace XlsStream {

constexpr const char* ProgramName = "veyra-xls-reader";

enum Tag : std::uint8_t
{
    Failed = 'F',
    Protected = 'P',
    NoWorksheet = 'W',
    NoDimensions = 'D',
    Size = 'S',
    Cell = 'C',
    RowDone = 'R',
    End = 'Z',
};

enum CellType : std::uint8_t
{
    Int = 1,
    Double = 2,
    Text = 3,
    Date = 4,     // "yyyy-mm-dd"
    DateTime = 5, // "yyyy-mm-dd hh:mm:ss"
    Time = 6,     // "hh:mm:ss"
};

// A text longer than this is not a cell of any workbook: the reader stops there.
constexpr std::uint32_t MaxTextBytes = 4 * 32767;

// What the reader may take: address space, processor time. FreeXL opens a file in time that grows
// faster than its size (1.6 s for a 5 MB sheet of 65,536 history rows, all before the first cell), so
// the bounds leave room for the largest sheet the format holds; they are there to end a reader that
// never would.
constexpr unsigned long long MaxAddressSpaceBytes = 1024ull * 1024 * 1024;
constexpr unsigned MaxCpuSeconds = 300;
// The program stops a reader that writes nothing for this long (the user can cancel sooner).
constexpr int MaxSilenceMs = 120000;
// RowDone after every this many rows.
constexpr std::uint32_t RowsPerProgress = 256;

} // namespace XlsStream
