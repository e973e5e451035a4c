#include "core/fleet/sitedocuments.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "core/status/bmsdata.h"
#include "core/status/statustexts.h"

namespace SiteDocuments {

namespace {

QJsonObject withSiteAndTime(QJsonObject document, const SiteConfig& site, qint64 atMs)
{
    document.insert(QStringLiteral("site"), site.id);
    if (atMs >= 0)
        document.insert(QStringLiteral("time"), isoTime(atMs));
    return document;
}

QString sectionVersion(const QString& format, const SystemState::Version& version)
{
    return format.arg(version.main).arg(version.sub);
}

QJsonObject bmsBlockInventory(const DeviceOutput::BmsReading& reading)
{
    const BmsData::Values v = BmsData::decode(reading.block);
    return QJsonObject{
        {QStringLiteral("index"), reading.index},
        {QStringLiteral("serial"), v.serial},
        {QStringLiteral("version_a"), v.sectionA},
        {QStringLiteral("version_b"), v.sectionB},
        {QStringLiteral("running_section"), v.runningSection},
        {QStringLiteral("running_version"), v.firmware},
        {QStringLiteral("table_a"), v.tableA},
        {QStringLiteral("table_b"), v.tableB},
    };
}

} // namespace

QString isoTime(qint64 ms)
{
    if (ms < 0)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(ms - ms % 1000, Qt::UTC).toString(Qt::ISODate);
}

int cellDeltaMv(const SystemState& state)
{
    return qRound(state.cellVoltageMaxV * 1000) - qRound(state.cellVoltageMinV * 1000);
}

QJsonObject bmu(const SiteConfig& site, const SiteSnapshot& snapshot)
{
    QJsonObject document = DeviceOutput::statusDocument(snapshot.state, snapshot.configurationRead);
    if (snapshot.hasStatus())
        document.insert(QStringLiteral("cell_delta_mv"), cellDeltaMv(snapshot.state));
    return withSiteAndTime(document, site, snapshot.hasStatus() ? snapshot.statusAtMs : -1);
}

QJsonObject bms(const SiteConfig& site, const SiteSnapshot& snapshot, int index)
{
    if (!snapshot.bms.contains(index))
        return withSiteAndTime({}, site, -1);
    const QJsonArray entries = DeviceOutput::bmsDocument({snapshot.bms.value(index)}, snapshot.shape)
                                   .value(QStringLiteral("bms"))
                                   .toArray();
    return withSiteAndTime(entries.first().toObject(), site, snapshot.bmsAtMs);
}

QJsonObject inventory(const SiteConfig& site, const SiteSnapshot& snapshot)
{
    QJsonObject document{{QStringLiteral("site"), site.id}, {QStringLiteral("name"), site.name}};
    if (!snapshot.hasStatus())
        return document;
    const SystemState& state = snapshot.state;
    // The identity keys as status --json writes them.
    const QJsonObject status = state.toJson();
    for (const char* key :
         {"serial", "battery_type", "family", "bms_count", "modules", "bms_version", "table_version"})
        document.insert(QLatin1String(key), status.value(QLatin1String(key)));
    document.insert(
        QStringLiteral("bmu"),
        QJsonObject{
            {QStringLiteral("version_a"), sectionVersion(StatusTexts::VersionA, state.bmuVersionA)},
            {QStringLiteral("version_b"), sectionVersion(StatusTexts::VersionB, state.bmuVersionB)},
            {QStringLiteral("running_section"), state.bmuRunningSection},
            {QStringLiteral("running_version"), state.fields.bmuVersion},
        });
    QJsonArray list;
    QSet<QString> versions;
    for (const DeviceOutput::BmsReading& reading : snapshot.bms) {
        const QJsonObject entry = bmsBlockInventory(reading);
        versions.insert(entry.value(QStringLiteral("running_version")).toString());
        list.append(entry);
    }
    document.insert(QStringLiteral("bms"), list);
    document.insert(QStringLiteral("mixed_bms_firmware"), versions.size() > 1);
    return document;
}

QByteArray compact(const QJsonObject& document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QJsonObject WarningChange::toJson(const SiteConfig& site, qint64 atMs) const
{
    return QJsonObject{
        {QStringLiteral("site"), site.id},       {QStringLiteral("source"), source},
        {QStringLiteral("warning"), warning},    {QStringLiteral("active"), active},
        {QStringLiteral("time"), isoTime(atMs)},
    };
}

QList<WarningChange> warningChanges(const QString& source, const QStringList& before, const QStringList& now)
{
    QList<WarningChange> changes;
    for (const QString& warning : before)
        if (!now.contains(warning))
            changes.append({source, warning, false});
    for (const QString& warning : now)
        if (!before.contains(warning))
            changes.append({source, warning, true});
    return changes;
}

QStringList bmsWarnings(const SiteSnapshot& snapshot, int index)
{
    QStringList warnings;
    for (const QJsonValue& warning : bms({}, snapshot, index).value(QStringLiteral("warnings")).toArray())
        warnings << warning.toString();
    return warnings;
}

} // namespace SiteDocuments
