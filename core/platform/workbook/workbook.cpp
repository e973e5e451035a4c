// The workbook front: the format a file's first bytes announce, and the reader of that format.

#include "core/platform/workbook/workbook.h"

#include <QDir>
#include <QFile>

#include "core/platform/workbook/workbookparts.h"

using namespace WorkbookParts;

namespace {

const QByteArray ZipMagic("PK\x03\x04", 4);
const QByteArray OleMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

class FileFormatReader : public WorkbookReader
{
public:
    WorkbookReadResult read(const QString& path, WorkbookReadControl* control) override
    {
        return readWorkbook(path, control);
    }
};

} // namespace

WorkbookFormat detectWorkbookFormat(const QByteArray& head)
{
    if (head.startsWith(ZipMagic))
        return WorkbookFormat::Xlsx;
    if (head.startsWith(OleMagic))
        return WorkbookFormat::Xls;
    return WorkbookFormat::Text;
}

WorkbookReadResult readWorkbook(const QString& path, WorkbookReadControl* control)
{
    const QString name = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        WorkbookReadResult result;
        result.error = message(Texts::CannotOpen, name, file.errorString());
        return result;
    }
    switch (detectWorkbookFormat(file.peek(OleMagic.size()))) {
    case WorkbookFormat::Xlsx:
        file.close();
        return readXlsxFile(path, name, control);
    case WorkbookFormat::Xls:
        file.close();
        return readXlsFile(path, name, control);
    default:
        break;
    }
    return readTextDevice(file, name, control);
}

WorkbookReadResult readWorkbookData(const QByteArray& data)
{
    const QString name = QString::fromLatin1(Texts::InMemory);
    switch (detectWorkbookFormat(data)) {
    case WorkbookFormat::Xlsx:
        return readXlsxData(data, name);
    case WorkbookFormat::Xls:
        return readXlsData(data, name);
    default:
        return readTextData(data, name);
    }
}

std::unique_ptr<WorkbookReader> createWorkbookReader()
{
    return std::make_unique<FileFormatReader>();
}
