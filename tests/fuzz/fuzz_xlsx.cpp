// Office Open XML workbooks. An input that begins like a zip archive is read as it is (damaged
// archives); any other input is cut at NUL bytes into the parts of a workbook, which are packed
// uncompressed into an archive first, so that the fuzzer works on the XML rather than on the
// compressed bytes and their checksums.

#include "workbookcheck.h"

#include <zip.h>

#include <iterator>

namespace {

// The part each NUL-separated piece of the input becomes; an empty piece leaves its part out.
const char* const PartNames[] = {
    "[Content_Types].xml",      "_rels/.rels",          "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
    "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
};

QByteArray packParts(const QList<QByteArray>& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    FUZZ_CHECK(buffer);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    FUZZ_CHECK(archive);
    for (int i = 0; i < parts.size(); ++i) {
        if (parts.at(i).isEmpty())
            continue;
        zip_source_t* part = zip_source_buffer(archive, parts.at(i).constData(),
                                               static_cast<zip_uint64_t>(parts.at(i).size()), 0);
        FUZZ_CHECK(part);
        const zip_int64_t index = zip_file_add(archive, PartNames[i], part, ZIP_FL_OVERWRITE);
        FUZZ_CHECK(index >= 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    FUZZ_CHECK(zip_close(archive) == 0);

    QByteArray packed;
    if (zip_source_open(buffer) == 0) {
        char chunk[65536];
        zip_int64_t got;
        while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
            packed.append(chunk, static_cast<int>(got));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return packed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::quiet();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QByteArray workbook;
    if (bytes.startsWith("PK\x03\x04")) {
        workbook = bytes;
    } else {
        QList<QByteArray> parts = bytes.split('\0');
        while (parts.size() > int(std::size(PartNames)))
            parts.removeLast();
        workbook = packParts(parts);
        if (detectWorkbookFormat(workbook) != WorkbookFormat::Xlsx)
            return 0; // no part at all
    }
    const WorkbookReadResult result = readWorkbookData(workbook);
    Fuzz::checkWorkbook(result);
    return 0;
}
