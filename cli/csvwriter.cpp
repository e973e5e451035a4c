#include "csvwriter.h"

#include <QFileDevice>
#include <QIODevice>

CsvWriter::CsvWriter(QIODevice* device, const QByteArray& lineEnd) : m_device(device), m_lineEnd(lineEnd) {}

bool CsvWriter::writeRecord(const QStringList& fields)
{
    m_error.clear();
    if (!m_device) {
        m_error = QStringLiteral("no device");
        return false;
    }
    if (!m_device->isOpen() && !m_device->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = m_device->errorString();
        return false;
    }
    const QByteArray bytes = Csv::record(fields).toUtf8() + m_lineEnd;
    if (m_device->write(bytes) != bytes.size()) {
        m_error = m_device->errorString();
        if (m_error.isEmpty() || m_error == QLatin1String("Unknown error"))
            m_error = QStringLiteral("the data could not be written");
        return false;
    }
    if (auto* file = qobject_cast<QFileDevice*>(m_device); file && !file->flush()) {
        m_error = file->errorString();
        return false;
    }
    return true;
}

bool CsvWriter::writeHeader(const QStringList& headers)
{
    m_columns = headers.size();
    return writeRecord(headers);
}

bool CsvWriter::writeRow(const QStringList& values)
{
    if (m_columns < 0)
        return writeRecord(values);
    QStringList fields = values.mid(0, m_columns);
    while (fields.size() < m_columns)
        fields.append(QString());
    return writeRecord(fields);
}
