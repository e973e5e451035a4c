#include "core/fleet/fleetinventory.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

#include "core/fleet/sitedocuments.h"
#include "core/status/bmsdata.h"

namespace FleetInventory {

namespace {

const QString Yes = QStringLiteral("yes");
const QString No = QStringLiteral("no");
const QString FlagSeparator = QStringLiteral(" ");

bool hasStatus(const SiteResult& site)
{
    return site.reached && site.snapshot.hasStatus();
}

// The newest of each kind of version seen anywhere in the fleet.
struct Newest
{
    QString bmu;
    QString bms;
    QString table;

    static void raise(QString& newest, const QString& version)
    {
        if (newest.isEmpty() || compareVersions(version, newest) > 0)
            newest = version;
    }
};

Newest newestOf(const QList<SiteResult>& sites)
{
    Newest newest;
    for (const SiteResult& site : sites) {
        if (!hasStatus(site))
            continue;
        const SystemState& state = site.snapshot.state;
        Newest::raise(newest.bmu, state.fields.bmuVersion);
        Newest::raise(newest.table, state.overview.tableVersion);
        // The BMS's own blocks where they were read, else the main information's version.
        if (site.snapshot.bms.isEmpty())
            Newest::raise(newest.bms, state.fields.bmsVersion);
        for (const DeviceOutput::BmsReading& reading : site.snapshot.bms)
            Newest::raise(newest.bms, BmsData::decode(reading.block).firmware);
    }
    return newest;
}

bool behind(const QString& version, const QString& newest)
{
    return compareVersions(version, newest) < 0;
}

// One row of the inventory with its values typed, for the text and the JSON alike.
struct InventoryRow
{
    QString site;
    QString slot;
    QString serial;
    QString firmware;
    QString section;
    QString table;
    QString batteryType;
    int modules = -1; // -1: not known
    bool reachable = false;
    QStringList flags;
    QString error;

    QStringList texts() const
    {
        return {site,
                slot,
                serial,
                firmware,
                section,
                table,
                batteryType,
                modules < 0 ? QString() : QString::number(modules),
                reachable ? Yes : No,
                flags.join(FlagSeparator),
                error};
    }
};

QList<InventoryRow> inventoryOf(const QList<SiteResult>& sites)
{
    const Newest newest = newestOf(sites);
    QList<InventoryRow> rows;
    for (const SiteResult& site : sites) {
        InventoryRow bmu;
        bmu.site = site.config.id;
        bmu.error = site.error;
        if (!hasStatus(site)) {
            rows << bmu;
            continue;
        }
        const SiteSnapshot& snapshot = site.snapshot;
        const SystemState& state = snapshot.state;
        bmu.slot = QStringLiteral("bmu");
        bmu.serial = state.serial();
        bmu.firmware = state.fields.bmuVersion;
        bmu.section = state.bmuRunningSection;
        bmu.table = state.overview.tableVersion;
        bmu.batteryType = state.batteryTypeName();
        bmu.modules = state.moduleCount;
        bmu.reachable = true;
        if (SiteDocuments::inventory(site.config, snapshot)
                .value(QStringLiteral("mixed_bms_firmware"))
                .toBool())
            bmu.flags << QStringLiteral("mixed-bms-firmware");
        if (behind(bmu.firmware, newest.bmu))
            bmu.flags << QStringLiteral("behind-bmu");
        if (snapshot.bms.isEmpty() && behind(state.fields.bmsVersion, newest.bms))
            bmu.flags << QStringLiteral("behind-bms");
        if (behind(bmu.table, newest.table))
            bmu.flags << QStringLiteral("behind-table");
        rows << bmu;
        for (const DeviceOutput::BmsReading& reading : snapshot.bms) {
            const BmsData::Values v = BmsData::decode(reading.block);
            InventoryRow bms = bmu;
            bms.slot = QStringLiteral("bms%1").arg(reading.index);
            bms.serial = v.serial;
            bms.firmware = v.firmware;
            bms.section = v.runningSection;
            // Which of its two tables a BMS runs is not in its block: both, A first.
            bms.table = v.tableA + QLatin1Char('/') + v.tableB;
            bms.flags.clear();
            if (behind(v.firmware, newest.bms))
                bms.flags << QStringLiteral("behind-bms");
            bms.error.clear();
            rows << bms;
        }
    }
    return rows;
}

// One line of the status with its values typed.
struct StatusRow
{
    QString site;
    bool reachable = false;
    bool hasStatus = false;
    int socPercent = 0;
    double powerW = 0;
    int worstDeltaMv = -1; // -1: no BMS read
    QStringList warnings;  // "BMS 2: ..." for a BMS's own
    QString lastAnswer;
    QString error;
};

QList<StatusRow> statusOf(const QList<SiteResult>& sites)
{
    QList<StatusRow> rows;
    for (const SiteResult& site : sites) {
        StatusRow row;
        row.site = site.config.id;
        row.reachable = site.reached;
        row.error = site.error;
        row.lastAnswer = SiteDocuments::isoTime(site.snapshot.lastAnswerMs);
        if (hasStatus(site)) {
            const SystemState& state = site.snapshot.state;
            row.hasStatus = true;
            row.socPercent = state.socPercent;
            row.powerW = state.powerW;
            if (!state.warnings.isEmpty())
                row.warnings << DeviceOutput::joinedWarnings(state.warnings);
            for (const DeviceOutput::BmsReading& reading : site.snapshot.bms) {
                const BmsData::Values v = BmsData::decode(reading.block);
                row.worstDeltaMv = std::max(row.worstDeltaMv, v.maxCellMillivolts - v.minCellMillivolts);
                const QStringList own = SiteDocuments::bmsWarnings(site.snapshot, reading.index);
                if (!own.isEmpty())
                    row.warnings << QStringLiteral("BMS %1: %2")
                                        .arg(reading.index)
                                        .arg(DeviceOutput::joinedWarnings(own));
            }
        }
        rows << row;
    }
    return rows;
}

QStringList statusTexts(const StatusRow& row)
{
    return {row.site,
            row.reachable ? Yes : No,
            row.hasStatus ? QString::number(row.socPercent) : QString(),
            row.hasStatus ? QString::number(row.powerW, 'f', 2) : QString(),
            row.worstDeltaMv < 0 ? QString() : QString::number(row.worstDeltaMv),
            row.warnings.join(QStringLiteral("; ")),
            row.lastAnswer,
            row.error};
}

// Columns padded to their widest cell and two spaces; no trailing blanks.
QString aligned(const QStringList& headers, const QList<QStringList>& rows)
{
    QList<QStringList> all{headers};
    all += rows;
    QVector<int> widths(headers.size(), 0);
    for (const QStringList& row : all)
        for (int i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], int(row.at(i).size()));
    QString text;
    for (const QStringList& row : all) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths.at(i) + 2) : row.at(i);
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text;
}

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const auto numbers = [](const QString& text) {
        QList<qlonglong> list;
        auto it = digits.globalMatch(text);
        while (it.hasNext())
            list << it.next().captured().toLongLong();
        return list;
    };
    const QList<qlonglong> x = numbers(a);
    const QList<qlonglong> y = numbers(b);
    if (x.isEmpty() || y.isEmpty())
        return 0;
    for (int i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qlonglong p = x.value(i, 0);
        const qlonglong q = y.value(i, 0);
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

QStringList inventoryHeaders()
{
    return {QStringLiteral("site"),         QStringLiteral("slot"),    QStringLiteral("serial"),
            QStringLiteral("firmware"),     QStringLiteral("section"), QStringLiteral("table"),
            QStringLiteral("battery_type"), QStringLiteral("modules"), QStringLiteral("reachable"),
            QStringLiteral("flags"),        QStringLiteral("error")};
}

QList<QStringList> inventoryRows(const QList<SiteResult>& sites)
{
    QList<QStringList> rows;
    for (const InventoryRow& row : inventoryOf(sites))
        rows << row.texts();
    return rows;
}

QString inventoryText(const QList<SiteResult>& sites)
{
    return aligned(inventoryHeaders(), inventoryRows(sites));
}

QJsonObject inventoryDocument(const QList<SiteResult>& sites)
{
    QJsonArray list;
    for (const InventoryRow& row : inventoryOf(sites)) {
        list.append(QJsonObject{
            {QStringLiteral("site"), row.site},
            {QStringLiteral("slot"), textOrNull(row.slot)},
            {QStringLiteral("serial"), textOrNull(row.serial)},
            {QStringLiteral("firmware"), textOrNull(row.firmware)},
            {QStringLiteral("section"), textOrNull(row.section)},
            {QStringLiteral("table"), textOrNull(row.table)},
            {QStringLiteral("battery_type"), textOrNull(row.batteryType)},
            {QStringLiteral("modules"), row.modules < 0 ? QJsonValue() : QJsonValue(row.modules)},
            {QStringLiteral("reachable"), row.reachable},
            {QStringLiteral("flags"), QJsonArray::fromStringList(row.flags)},
            {QStringLiteral("error"), textOrNull(row.error)},
        });
    }
    return QJsonObject{{QStringLiteral("inventory"), list}};
}

QStringList statusHeaders()
{
    return {QStringLiteral("site"),        QStringLiteral("reachable"),      QStringLiteral("soc_percent"),
            QStringLiteral("power_w"),     QStringLiteral("worst_delta_mv"), QStringLiteral("warnings"),
            QStringLiteral("last_answer"), QStringLiteral("error")};
}

QList<QStringList> statusRows(const QList<SiteResult>& sites)
{
    QList<QStringList> rows;
    for (const StatusRow& row : statusOf(sites))
        rows << statusTexts(row);
    return rows;
}

QString statusText(const QList<SiteResult>& sites)
{
    return aligned(statusHeaders(), statusRows(sites));
}

QJsonObject statusDocument(const QList<SiteResult>& sites)
{
    QJsonArray list;
    for (const StatusRow& row : statusOf(sites)) {
        list.append(QJsonObject{
            {QStringLiteral("site"), row.site},
            {QStringLiteral("reachable"), row.reachable},
            {QStringLiteral("soc_percent"), row.hasStatus ? QJsonValue(row.socPercent) : QJsonValue()},
            {QStringLiteral("power_w"), row.hasStatus ? QJsonValue(row.powerW) : QJsonValue()},
            {QStringLiteral("worst_delta_mv"),
             row.worstDeltaMv < 0 ? QJsonValue() : QJsonValue(row.worstDeltaMv)},
            {QStringLiteral("warnings"), QJsonArray::fromStringList(row.warnings)},
            {QStringLiteral("last_answer"), textOrNull(row.lastAnswer)},
            {QStringLiteral("error"), textOrNull(row.error)},
        });
    }
    return QJsonObject{{QStringLiteral("status"), list}};
}

} // namespace FleetInventory
