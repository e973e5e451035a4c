// veyra-xls-reader: reads the first worksheet of the legacy workbook on its standard input with FreeXL
// and writes its cells on its standard output (xlsstream.h). It is started by the program for every
// .xls it reads, after the program has checked the file's structure, and ends with the read: whatever
// FreeXL leaks, allocates or breaks on a damaged file goes with it. Before it reads, it limits its own
// address space, processor time and file writes, so that a file that makes FreeXL allocate or loop
// without end only ends this process, with an error the program reports.

#include "core/platform/workbook/xlsstream.h"

#include <freexl.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEYRA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEYRA_ADDRESS_SANITIZER 1
#endif

#ifdef VEYRA_ADDRESS_SANITIZER
// What FreeXL leaks ends with this process; the sanitizers still report every other fault.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
#endif

namespace {

using namespace XlsStream;

void limit(int resource, rlim_t value)
{
    const rlimit bounds{value, value};
    setrlimit(resource, &bounds);
}

void put(const void* bytes, std::size_t size)
{
    std::fwrite(bytes, 1, size, stdout);
}

void putTag(Tag tag)
{
    const std::uint8_t byte = tag;
    put(&byte, 1);
}

template <typename T> void putValue(T value)
{
    // Little-endian on every platform this is built for; the fields are copied as they lie in memory.
    static_assert(sizeof(T) <= 8, "a field of the stream");
    put(&value, sizeof value);
}

// False when the text is too long for any cell: the read stops there.
bool putText(CellType type, std::uint32_t row, std::uint16_t column, const char* text)
{
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length > MaxTextBytes)
        return false;
    putTag(Cell);
    putValue(row);
    putValue(column);
    putValue(std::uint8_t(type));
    putValue(std::uint32_t(length));
    put(text, length);
    return true;
}

bool putCell(std::uint32_t row, std::uint16_t column, const FreeXL_CellValue& cell)
{
    switch (cell.type) {
    case FREEXL_CELL_INT:
        putTag(Cell);
        putValue(row);
        putValue(column);
        putValue(std::uint8_t(Int));
        putValue(std::int32_t(cell.value.int_value));
        return true;
    case FREEXL_CELL_DOUBLE:
        putTag(Cell);
        putValue(row);
        putValue(column);
        putValue(std::uint8_t(Double));
        putValue(cell.value.double_value);
        return true;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        return putText(Text, row, column, cell.value.text_value);
    case FREEXL_CELL_DATE:
        return putText(Date, row, column, cell.value.text_value);
    case FREEXL_CELL_DATETIME:
        return putText(DateTime, row, column, cell.value.text_value);
    case FREEXL_CELL_TIME:
        return putText(Time, row, column, cell.value.text_value);
    default:
        return true; // an empty cell
    }
}

int read(const char* path)
{
    const void* handle = nullptr;
    const int opened = freexl_open(path, &handle);
    if (opened != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        putTag(Failed);
        putValue(std::int32_t(opened));
        return 0;
    }
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        freexl_close(handle);
        putTag(Protected);
        return 0;
    }
    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0 ||
        freexl_select_active_worksheet(handle, 0) != FREEXL_OK) {
        freexl_close(handle);
        putTag(NoWorksheet);
        return 0;
    }
    // Counts of rows and columns, whatever the library's own documentation says.
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
        freexl_close(handle);
        putTag(NoDimensions);
        return 0;
    }
    putTag(Size);
    putValue(std::uint32_t(rows));
    putValue(std::uint16_t(columns));
    for (unsigned int row = 0; row < rows; ++row) {
        for (unsigned short column = 0; column < columns; ++column) {
            FreeXL_CellValue cell;
            if (freexl_get_cell_value(handle, row, column, &cell) == FREEXL_OK &&
                !putCell(row, column, cell)) {
                freexl_close(handle);
                return 1;
            }
        }
        if ((row + 1) % RowsPerProgress == 0) {
            putTag(RowDone);
            putValue(std::uint32_t(row + 1));
        }
    }
    freexl_close(handle);
    putTag(End);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    (void)argv;
    if (argc != 1) {
        std::fputs("usage: veyra-xls-reader <WORKBOOK.xls >CELLS\n"
                   "(run by veyra and veyra-cli for every legacy workbook they read)\n",
                   stderr);
        return 2;
    }
#ifndef VEYRA_ADDRESS_SANITIZER
    // The sanitizers reserve terabytes of address space: their builds go without this limit.
    limit(RLIMIT_AS, MaxAddressSpaceBytes);
#endif
    limit(RLIMIT_CPU, MaxCpuSeconds);
#ifndef VEYRA_COVERAGE_BUILD
    limit(RLIMIT_FSIZE, 0);
#endif
    limit(RLIMIT_CORE, 0);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // FreeXL opens a file by its name: the workbook is the file open as standard input.
    const int status = read("/proc/self/fd/0");
    if (std::fflush(stdout) != 0)
        return 1;
    return status;
}
