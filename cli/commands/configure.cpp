// veyra-cli configure: the installation settings written, the names matched against the family's lists.

#include "cli/commands/connectedcommands.h"

#include <QJsonObject>

#include "cli/commands/commandsupport.h"
#include "cli/console.h"
#include "cli/exitcodes.h"
#include "core/status/statustexts.h"

namespace ConnectedCommands {

namespace {
// Hang guard of the settings write, which the link does not bound by itself.
constexpr int ConfigurationWriteWaitMs = 15000;

// The name in `names` that `given` stands for, in any case; empty when none.
QString matchName(const QStringList& names, const QString& given)
{
    for (const QString& name : names) {
        if (name.compare(given.trimmed(), Qt::CaseInsensitive) == 0)
            return name;
    }
    return QString();
}

QString familyText(SystemInfo::Family family)
{
    return family == SystemInfo::Family::HighVoltage ? QStringLiteral("high-voltage")
                                                     : QStringLiteral("low-voltage");
}

QString gridText(int index)
{
    const QStringList grids{StatusTexts::OffGrid, StatusTexts::OnGrid, StatusTexts::BackUp};
    return grids.value(index);
}

QString phaseText(int index)
{
    return index == 0 ? StatusTexts::SinglePhase : StatusTexts::ThreePhase;
}
} // namespace

int runConfigure(const CliOptions& options, const AppSettings& settings, QCoreApplication& app)
{
    Q_UNUSED(app)
    GatewaySession session(settings, options.global.trace);
    GatewaySession::Refresh refresh;
    if (const int code = connectAndRefresh(session, refresh))
        return code;
    const ConfigurePlan plan = resolveConfigure(options.configure, refresh.state.serial());
    if (!plan.ok()) {
        printError(plan.error);
        return ExitCode::Usage;
    }
    const SystemInfo::SetupRequest request = SystemInfo::buildSetupRequest(plan.input);
    if (!request.ok()) {
        printError(StatusTexts::SetupRefused.arg(request.problems.join(QLatin1Char('\n'))));
        return ExitCode::Usage;
    }

    enum class Outcome
    {
        None,
        Written,
        Refused,
        Unanswered
    } outcome = Outcome::None;
    quint8 exceptionCode = 0;
    GatewayLink& link = session.link();
    QObject::connect(&link, &GatewayLink::configurationWritten, &session,
                     [&] { outcome = Outcome::Written; });
    QObject::connect(&link, &GatewayLink::configurationRefused, &session, [&](quint8 code) {
        outcome = Outcome::Refused;
        exceptionCode = code;
    });
    QObject::connect(&link, &GatewayLink::configurationUnanswered, &session,
                     [&] { outcome = Outcome::Unanswered; });
    link.writeConfiguration(request.settings);
    const Wait wait = session.waitFor([&] { return outcome != Outcome::None; }, ConfigurationWriteWaitMs);
    if (wait != Wait::Done)
        return failedWait(session, wait, QStringLiteral("configure"));
    session.disconnect();
    if (outcome == Outcome::Refused) {
        printError(StatusTexts::SetupException.arg(uint(exceptionCode), 2, 16, QLatin1Char('0')));
        return ExitCode::Device;
    }
    if (outcome == Outcome::Unanswered) {
        printError(QStringLiteral("configure: the BMU did not answer the settings write"));
        return ExitCode::Device;
    }
    const QString batteryType =
        SystemInfo::setupLists(refresh.state.serial()).batteryTypes.value(plan.input.batteryTypeIndex);
    if (options.global.json)
        return writeJson(QJsonObject{{QStringLiteral("written"), true},
                                     {QStringLiteral("inverter"), plan.input.inverter},
                                     {QStringLiteral("battery_type"), batteryType},
                                     {QStringLiteral("modules"), options.configure.moduleCount},
                                     {QStringLiteral("grid"), gridText(plan.input.gridIndex)},
                                     {QStringLiteral("phase"), phaseText(plan.input.phaseIndex)}});
    return writeText(
        QStringLiteral("Settings written:\nInverter      %1\nBattery type  %2\nModules       %3\n"
                       "Grid          %4\nPhase         %5\n")
            .arg(plan.input.inverter, batteryType, plan.input.moduleCount, gridText(plan.input.gridIndex),
                 phaseText(plan.input.phaseIndex)));
}

ConfigurePlan resolveConfigure(const ConfigureOptions& configure, const QString& serial)
{
    ConfigurePlan plan;
    const SystemInfo::SetupLists lists = SystemInfo::setupLists(serial);
    if (!lists.known) {
        plan.error = QStringLiteral("the serial number %1 names no battery family: the inverters and battery "
                                    "types to choose from are not known")
                         .arg(serial.isEmpty() ? QStringLiteral("(none)")
                                               : QLatin1Char('\'') + serial + QLatin1Char('\''));
        return plan;
    }
    const QString family = familyText(SystemInfo::familyOf(serial));
    plan.input.inverter = matchName(lists.inverters, configure.inverter);
    if (plan.input.inverter.isEmpty()) {
        plan.error =
            QStringLiteral("--inverter: '%1' is not an inverter of this %2 system; choose one of: %3")
                .arg(configure.inverter, family, lists.inverters.join(QStringLiteral(", ")));
        return plan;
    }
    plan.input.batteryTypeIndex =
        lists.batteryTypes.indexOf(matchName(lists.batteryTypes, configure.batteryType));
    if (plan.input.batteryTypeIndex < 0) {
        plan.error =
            QStringLiteral("--battery-type: '%1' is not a battery type of this %2 system; choose one of: %3")
                .arg(configure.batteryType, family, lists.batteryTypes.join(QStringLiteral(", ")));
        return plan;
    }
    plan.input.moduleCount = QString::number(configure.moduleCount);
    plan.input.gridIndex = configure.gridIndex;
    plan.input.phaseIndex = configure.phaseIndex;
    plan.input.moduleField = QStringLiteral("--modules");
    return plan;
}

} // namespace ConnectedCommands
