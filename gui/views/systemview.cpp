// The System Info page. The fields are decoded by core/status (systeminfo.h, overview.h) into the
// session record's state; this view writes them to the page's widgets and sends the page's requests.

#include "systemview.h"

#include "ui_mainwindow.h"

#include <algorithm>

#include <QLabel>
#include <QPixmap>
#include <QTextEdit>

#include "core/link/gatewaylink.h"
#include "core/platform/logging.h"
#include "core/protocol/frame.h"
#include "core/session/sessionrecord.h"
#include "core/status/overview.h"
#include "core/status/statustexts.h"
#include "core/status/systeminfo.h"
#include "core/status/warningtexts.h"
#include "core/update/updatetexts.h"
#include "gui/support/eventlines.h"
#include "gui/support/messagebox.h"
#include "gui/support/styles.h"
#include "gui/support/windowtexts.h"

namespace {
// The caption of a field without its trailing colon ("Qty of Parallel：" -> "Qty of Parallel").
QString fieldName(const QString& caption)
{
    QString name = caption.trimmed();
    while (name.endsWith(QChar(0xFF1A)) || name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}
} // namespace

SystemView::SystemView(const ViewContext& context) : LinkView(context)
{
    Ui::MainWindow& ui = this->ui();
    fillSetupLists();
    ui.Btn_Read->hide();

    // The hidden slider drives the overview's gauge (0..100 %).
    connect(ui.verticalSlider, &QSlider::valueChanged, ui.battery, qOverload<int>(&Battery::setValue));
    ui.verticalSlider->hide();
    ui.verticalSlider->setRange(0, 100);

    QPixmap inverter(QStringLiteral("://Res/Inverter.png"));
    inverter = inverter.scaled(ui.label_InverterPic->size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    ui.label_InverterPic->setScaledContents(true);
    ui.label_InverterPic->setPixmap(inverter);

    connect(&record(), &SessionRecord::mainInformationTaken, this, &SystemView::showMainInformation);
    connect(&record(), &SessionRecord::configurationTaken, this, &SystemView::showConfiguration);

    GatewayLink* link = &this->link();
    QTextEdit* events = ui.textEdit_BMU_Event;
    connect(link, &GatewayLink::refreshStarted, events, &QTextEdit::clear);
    connect(link, &GatewayLink::mainInformationIncomplete, this, [events](quint8 exceptionCode) {
        appendRedLine(events, StatusTexts::mainInfoFailure(exceptionCode));
    });
    connect(link, &GatewayLink::configurationWritten, this, &SystemView::showWriteAcknowledged);
    connect(link, &GatewayLink::configurationRefused, this, &SystemView::showWriteRefused);
    connect(link, &GatewayLink::configurationUnanswered, this,
            [events] { appendRedLine(events, UpdateTexts::NoResponse); });
    // Silence, or only replies to something else: one line, no box.
    connect(link, &GatewayLink::noAnswer, this, [events](Link::BusyMode busyMode) {
        if (busyMode == Link::BusyMode::Refresh)
            appendRedLine(events, LinkTexts::NoAnswer);
    });
}

void SystemView::setBusy(bool busy)
{
    for (QPushButton* button : {ui().Btn_Refresh, ui().BtnSetup, ui().Btn_Read}) {
        button->setStyleSheet(busy ? Styles::BusyButton : Styles::ActiveButton);
        button->setEnabled(!busy);
    }
}

void SystemView::refresh()
{
    link().refresh();
}

void SystemView::readConfiguration()
{
    link().readConfiguration();
}

// ---------------------------------------------------------------- main information

void SystemView::showMainInformation(const QByteArray& block)
{
    showSystemInfo();
    showOverview();
    ui().comboBoxSetupInverter->clear();
    fillSetupLists();
    // The main information carries the settings as well: select them in the refilled lists at once,
    // so that a lost read-back cannot leave the first entries selected.
    selectConfiguration(SystemInfo::settingsReply(block));
}

namespace {
// A label's designed minimum width overrides its text's own size in the layout: a bold serial in a
// wider font than the designed one was cut. The minimum grows to the whole text, never below the design.
void fitToText(QLabel* label)
{
    const int designed = label->property("designedMinimumWidth").isValid()
                             ? label->property("designedMinimumWidth").toInt()
                             : label->minimumWidth();
    label->setProperty("designedMinimumWidth", designed);
    label->setMinimumWidth(std::max(designed, label->sizeHint().width()));
}
} // namespace

void SystemView::showSystemInfo()
{
    Ui::MainWindow& ui = this->ui();
    const SystemInfo::Fields& fields = record().state().fields;

    ui.label_SN->setText(fields.serial);
    ui.label_BMU->setText(fields.bmuVersion);
    ui.label_BMSA->setText(fields.bmsVersion);
    ui.label_InverterName->setText(fields.inverterName);
    ui.label_21->setVisible(fields.moduleNibbles);
    ui.label_BMSNo->setText(fields.bmsCount);
    if (fields.moduleNibbles)
        ui.label_ModuleNum->setText(fields.moduleCount);
    ui.label_Batterytype->setText(fields.batteryType);
    fitToText(ui.label_SN);
    fitToText(ui.label_Batterytype);
    qCDebug(lcStatus) << "battery type" << fields.batteryTypeByte << "grid" << fields.gridByte << "phase"
                      << fields.phaseByte;
    ui.label_Grid->setText(fields.grid);
    ui.label_Phase->setText(fields.phase);
}

void SystemView::showOverview()
{
    Ui::MainWindow& ui = this->ui();
    const Overview::Values& v = record().state().overview;

    ui.label_Soc->setText(v.socText);
    ui.verticalSlider->setValue(v.soc); // the slider's range 0..100 clamps the gauge
    ui.label_MaxCellVoltage->setText(v.maxCellVoltage);
    ui.label_MinCellVoltage->setText(v.minCellVoltage);
    ui.label_Statu->setText(v.direction);
    ui.label_Current->setText(v.currentText);
    ui.label_BatVoltage->setText(v.batteryVoltage);
    ui.label_MaxCellTemp->setText(v.maxCellTemp);
    ui.label_MinCellTemp->setText(v.minCellTemp);
    if (v.showExtraTemp) {
        ui.label_Temp->show();
        ui.label_Temp->setText(v.extraTemp);
    } else {
        ui.label_Temp->hide();
    }

    showStatusWord(*ui.textEdit_BMU_Event, v.statusWord);

    // The running threshold table's version, on this page and on the Update page.
    ui.label_ThresholdVersion->setText(v.tableVersion);
    ui.label_PT_Running->setText(v.tableVersion);
    qCDebug(lcStatus) << "BMU阈值表版本号：" << v.tableVersion;

    ui.label_PVoltage->setText(v.outputVoltage);
    qCDebug(lcStatus) << "电压和电流值：" << v.outputVoltageValue << v.currentMagnitude;
    ui.label_Power->setText(v.power);
}

void SystemView::showStatusWord(QTextEdit& box, quint16 word)
{
    const WarningTexts::StatusLines status = WarningTexts::statusWordLines(word);
    box.clear();
    // The colour applies to the text appended after it.
    box.setTextColor(status.normal ? Styles::StatusNormal : Styles::FailureLine);
    for (const QString& line : status.lines)
        box.append(line);
}

// ---------------------------------------------------------------- setup and configuration

void SystemView::fillSetupLists()
{
    Ui::MainWindow& ui = this->ui();
    const SystemInfo::SetupLists lists = SystemInfo::setupLists(record().state().serial());
    if (!lists.known)
        return;
    ui.comboBoxSetupBMS->clear();
    ui.comboBoxSetupBMS->addItems(lists.batteryTypes);
    ui.comboBoxSetupInverter->addItems(lists.inverters);
    ui.label_Parallels->setText(lists.moduleCaption);
    ui.comboBoxSetupBMS->setCurrentIndex(lists.batteryTypeIndex);
}

void SystemView::showConfiguration(const QByteArray& reply)
{
    // The record has applied it: it came after a main information and is valid for its family.
    const SystemInfo::Configuration config =
        SystemInfo::decodeConfiguration(reply, record().state().serial());
    selectConfiguration(reply);
    ui().label_InverterName->setText(config.inverterName);
    ui().label_Batterytype->setText(ui().comboBoxSetupBMS->currentText());
    qCDebug(lcStatus) << "phase" << config.phaseIndex;
}

void SystemView::selectConfiguration(const QByteArray& reply)
{
    Ui::MainWindow& ui = this->ui();
    const SystemInfo::Configuration config =
        SystemInfo::decodeConfiguration(reply, record().state().serial());
    if (!config.valid)
        return;
    // The index is that of the code's own family list, applied to whatever list the combo holds.
    ui.comboBoxSetupInverter->setCurrentIndex(config.inverterIndex);
    ui.lineEditSetupParallels->setText(config.moduleCount);
    ui.comboBoxSetupBMS->setCurrentIndex(config.batteryTypeIndex);
    ui.comboBoxSetupGrid->setCurrentIndex(config.gridIndex);
    ui.comboBox_SetupPhase->setCurrentIndex(config.phaseIndex);
}

void SystemView::setup()
{
    Ui::MainWindow& ui = this->ui();
    SystemInfo::SetupInput input;
    input.inverter = ui.comboBoxSetupInverter->currentText();
    input.moduleCount = ui.lineEditSetupParallels->text();
    input.batteryTypeIndex = ui.comboBoxSetupBMS->currentIndex();
    input.gridIndex = ui.comboBoxSetupGrid->currentIndex();
    input.phaseIndex = ui.comboBox_SetupPhase->currentIndex();
    input.moduleField = fieldName(ui.label_Parallels->text());
    // While a transfer or a download runs, nothing else may be sent.
    if (link().reserved())
        return;
    const SystemInfo::SetupRequest request = SystemInfo::buildSetupRequest(input);
    if (!request.ok()) {
        // Each setting is one byte of a fixed-length frame: nothing is sent, the buttons stay usable.
        MessageBox::warning(context().window, StatusTexts::SetupRefusedTitle,
                            StatusTexts::SetupRefused.arg(request.problems.join(QLatin1Char('\n'))));
        return;
    }
    link().writeConfiguration(request.settings);
}

void SystemView::showWriteAcknowledged(const QByteArray& echo)
{
    Ui::MainWindow& ui = this->ui();
    // The link has stopped its reply timer and given the buttons back already.
    ui.label_InverterName->setText(ui.comboBoxSetupInverter->currentText());
    ui.label_Batterytype->setText(ui.comboBoxSetupBMS->currentText());
    ui.label_BMSNo->setText(ui.lineEditSetupParallels->text());
    ui.label_Phase->setText(ui.comboBox_SetupPhase->currentText());
    ui.label_Grid->setText(ui.comboBoxSetupGrid->currentText());
    qCDebug(lcStatus) << StatusTexts::SettingDone << toHexText(echo);
    // The Refresh clears the event box and its main information rewrites it: the success is written
    // after each, so that it stays in view.
    link().refresh();
    ui.textEdit_BMU_Event->append(StatusTexts::SettingDone);
    if (!m_setupNoteAgain)
        m_setupNoteAgain =
            connect(&record(), &SessionRecord::mainInformationTaken, this, &SystemView::showSetupNoteAgain);
}

void SystemView::showSetupNoteAgain()
{
    disconnect(m_setupNoteAgain);
    m_setupNoteAgain = {};
    QTextEdit* events = ui().textEdit_BMU_Event;
    events->setTextColor(Styles::StatusNormal);
    events->append(StatusTexts::SettingDone);
}

void SystemView::showWriteRefused(quint8 code, const QByteArray& frame)
{
    const QString text = StatusTexts::SetupException.arg(uint(code), 2, 16, QLatin1Char('0'));
    qCDebug(lcStatus) << text << toHexText(frame);
    appendRedLine(ui().textEdit_BMU_Event, text);
}
