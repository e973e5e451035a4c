// The main window's widget tree as the rest of the tool addresses it: object names, types,
// captions, tab order and the state the window starts in.

#include "gui/mainwindow.h"
#include "gui/widgets/battery.h"
#include "support/testenv.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QtTest>

#include <memory>

namespace {

// Compared as a whole string with the tab widget's style sheet in tabPages(), so even a changed
// space fails the test. The `:disabled` selector ties the look to the tab's enabled state, so
// disabling a tab is what gives it zero width.
const QString kHiddenTabStyle = QStringLiteral("QTabBar::tab:disabled {width: 0; color: transparent;}");

// The tab widget that shows `page` as one of its tabs, if any.
QTabWidget* owningTabWidget(QWidget* page)
{
    // Starts at the parent and climbs, because QTabWidget keeps its pages in an inner stacked
    // widget and is not their direct parent. The nearest tab widget decides. For a label lying
    // deeper on a page, indexOf() gives -1 there and the result is null, even if an outer tab
    // widget follows further up.
    for (QWidget* w = page->parentWidget(); w; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            return tabs->indexOf(page) >= 0 ? tabs : nullptr;
    }
    return nullptr;
}

// What the user reads on a widget: label and button text, group title, or the tab caption of a page.
QString captionOf(QObject* object)
{
    // Labels, buttons and group boxes are QWidgets too, so these specific casts must come before
    // the general page test below. Otherwise a label would be looked up as a tab page and yield an
    // empty string.
    if (auto* label = qobject_cast<QLabel*>(object))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(object))
        return group->title();
    if (auto* page = qobject_cast<QWidget*>(object)) {
        if (QTabWidget* tabs = owningTabWidget(page))
            return tabs->tabText(tabs->indexOf(page));
    }
    // Reached by objects that have none of these captions, such as a line edit or a plain widget
    // that is not a tab page. A row that checks the caption of one of those can pass only with an
    // empty expected text.
    return QString();
}

// One row of the widget table. `container` names the widget that must hold it ("" = anywhere);
// captions are compared only when `checkCaption` is set.
void addWidget(const char* name, const char* type, const char* container, bool checkCaption,
               const QString& caption = QString())
{
    // The values are streamed in the order and with the types of the columns added in
    // widgetsByName_data(): QString, QByteArray, QString, bool, QString. Change both together,
    // since QtTest matches them by position and type. The name also serves as the row's tag, so a
    // failure names the widget.
    QTest::newRow(name) << QString::fromLatin1(name) << QByteArray(type) << QString::fromLatin1(container)
                        << checkCaption << caption;
}

// A row whose caption must match exactly; the typed helpers below differ only in the class name
// they fill in.
void captioned(const char* name, const char* type, const char* container, const QString& caption)
{
    addWidget(name, type, container, true, caption);
}

// For widgets without a readable caption, and for those whose text must not be pinned. The caption
// column stays at its default and is ignored, because checkCaption is false.
void uncaptioned(const char* name, const char* type, const char* container)
{
    addWidget(name, type, container, false);
}

void label(const char* name, const char* container, const QString& caption)
{
    captioned(name, "QLabel", container, caption);
}

// A label that shows a value read from the battery system; its start text is not fixed.
void valueLabel(const char* name, const char* container)
{
    uncaptioned(name, "QLabel", container);
}

void button(const char* name, const char* container, const QString& caption)
{
    captioned(name, "QPushButton", container, caption);
}

void group(const char* name, const char* container, const QString& title)
{
    captioned(name, "QGroupBox", container, title);
}

// A tab page is a plain QWidget without text of its own, so the caption given here is the text of
// its tab, which captionOf() looks up through owningTabWidget().
void page(const char* name, const char* tabWidget, const QString& caption)
{
    captioned(name, "QWidget", tabWidget, caption);
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name then runs once for each of its rows. The slots share the
// window built by initTestCase(), so a change made by one is seen by those after it: gauges()
// moves the sliders, which is why it belongs after the checks of the start state.
// styleSheetsParse() builds a window of its own.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void widgetsByName_data();
    void widgetsByName();
    void window();
    void tabPages_data();
    void tabPages();
    void mainTabsAre180By80();
    void startPages();
    void comboItems_data();
    void comboItems();
    void historyPages();
    void hiddenAtStart_data();
    void hiddenAtStart();
    void busyButtonsStartEnabledAndBlack_data();
    void busyButtonsStartEnabledAndBlack();
    void gauges();
    void textBoxes();
    void styleSheetsParse();

private:
    // Searches the whole tree below the shared window and returns null when no object has both
    // this name and type T. The window keeps ownership, so the pointer must not be deleted or kept
    // beyond cleanupTestCase().
    template <typename T> T* find(const QString& name) const { return m_window->findChild<T*>(name); }

    // Declared before the window so that, should the members be destroyed without
    // cleanupTestCase(), the window still goes first and the folder last.
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MainWindow> m_window;
};

void TestForm::initTestCase()
{
    // The folder has to exist before the window is constructed and must outlive it;
    // cleanupTestCase() therefore releases the two in the opposite order.
    m_folder = std::make_unique<WorkingFolder>(8080);
    m_window = std::make_unique<MainWindow>();
}

void TestForm::cleanupTestCase()
{
    m_window.reset();
    m_folder.reset();
}

void TestForm::widgetsByName_data()
{
    // These columns are read back by QFETCH in widgetsByName() under the same names and types. A
    // mismatch in either stops the test at run time and is not noticed by the compiler.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("container");
    QTest::addColumn<bool>("checkCaption");
    QTest::addColumn<QString>("caption");

    // Above the tabs.
    uncaptioned("widget", "QWidget", "");
    label("label_2", "widget", QStringLiteral("Serial number:"));
    valueLabel("label_SN", "widget");
    label("label", "widget", QStringLiteral("Battery Type:"));
    valueLabel("label_Batterytype", "widget");
    label("label_3", "widget", QStringLiteral("Inverter:"));
    valueLabel("label_InverterName", "widget");
    valueLabel("label_SolvikLogo", "widget");
    button("Btn_ConnectTCP", "widget", QStringLiteral("Connect"));
    uncaptioned("tabWidget", "QTabWidget", "");
    uncaptioned("statusbar", "QStatusBar", "");

    // Main tabs.
    page("tab", "tabWidget", QStringLiteral("System Info"));
    page("tab_2", "tabWidget", QStringLiteral("Diagnosis"));
    page("tab_4", "tabWidget", QStringLiteral("Update"));
    page("tab_3", "tabWidget", QStringLiteral("History"));
    page("tab_6", "tabWidget", QStringLiteral("Contact"));

    // System Info.
    group("groupBox_7", "tab", QStringLiteral("Others"));
    label("label_37", "groupBox_7", QStringLiteral("Phase:"));
    valueLabel("label_Phase", "groupBox_7");
    label("label_42", "groupBox_7", QStringLiteral("Grid:"));
    valueLabel("label_Grid", "groupBox_7");
    label("label_38", "groupBox_7", QStringLiteral("P-T:"));
    valueLabel("label_ThresholdVersion", "groupBox_7");
    label("label_18", "groupBox_7", QString(""));
    label("label_35", "groupBox_7", QString(""));

    group("groupBox_8", "tab", QStringLiteral("Overview"));
    // Unlike the rows made with valueLabel(), these pin the text the label starts with, here a
    // bare "V". A form that starts with some other placeholder fails the row.
    label("label_BatVoltage", "groupBox_8", QStringLiteral("V"));
    label("label_Temp", "groupBox_8", QString(""));
    button("Btn_Refresh", "groupBox_8", QStringLiteral("Refresh"));
    // Containers are chained: this row places widget_4 inside groupBox_8, and the rows below place
    // their labels inside widget_4. Moving a label out of widget_4 but leaving it in the group box
    // still fails.
    uncaptioned("widget_4", "QWidget", "groupBox_8");
    label("label_Current", "widget_4", QStringLiteral("A"));
    label("label_Statu", "widget_4", QStringLiteral("Chg/DisC"));
    label("label_Power", "widget_4", QStringLiteral("W"));
    label("label_PVoltage", "widget_4", QStringLiteral("V"));
    uncaptioned("battery", "Battery", "groupBox_8");
    label("label_Soc", "battery", QStringLiteral("SoC："));
    uncaptioned("verticalSlider", "QSlider", "groupBox_8");
    valueLabel("label_InverterPic", "groupBox_8"); // its caption gives way to the inverter picture

    group("groupBox_5", "tab", QStringLiteral("Cells Info"));
    label("label_53", "groupBox_5", QStringLiteral("V-Max："));
    valueLabel("label_MaxCellVoltage", "groupBox_5");
    label("label_50", "groupBox_5", QStringLiteral("V-Min："));
    valueLabel("label_MinCellVoltage", "groupBox_5");
    // Captions are compared character by character. This one ends in an ASCII colon, while
    // "T-Min：" two rows below ends in a full-width one, and others carry leading or trailing
    // spaces. Evening them out here without changing the form breaks the rows.
    label("label_43", "groupBox_5", QStringLiteral("T-Max:"));
    valueLabel("label_MaxCellTemp", "groupBox_5");
    label("label_51", "groupBox_5", QStringLiteral("T-Min："));
    valueLabel("label_MinCellTemp", "groupBox_5");

    group("groupBox_6", "tab", QStringLiteral("F/W Version"));
    label("label_19", "groupBox_6", QStringLiteral("BMU:"));
    valueLabel("label_BMU", "groupBox_6");
    // The naming differs from the rows around it: label_BMS carries the fixed caption, and
    // label_BMSA is the label whose text is left open.
    label("label_BMS", "groupBox_6", QStringLiteral("BMS:"));
    valueLabel("label_BMSA", "groupBox_6");
    label("label_20", "groupBox_6", QStringLiteral("BMS Qty:"));
    valueLabel("label_BMSNo", "groupBox_6");
    label("label_21", "groupBox_6", QStringLiteral("Module:"));
    valueLabel("label_ModuleNum", "groupBox_6");

    group("groupBox_3", "tab", QStringLiteral("System status:"));
    uncaptioned("textEdit_BMU_Event", "QTextEdit", "groupBox_3");

    group("groupBoxSetup_2", "tab", QStringLiteral("    Configuration"));
    label("label_25", "groupBoxSetup_2", QStringLiteral("Inverter Type："));
    uncaptioned("comboBoxSetupInverter", "QComboBox", "groupBoxSetup_2");
    label("label_24", "groupBoxSetup_2", QStringLiteral("Phase："));
    uncaptioned("comboBox_SetupPhase", "QComboBox", "groupBoxSetup_2");
    label("label_26", "groupBoxSetup_2", QStringLiteral("Battery Type："));
    uncaptioned("comboBoxSetupBMS", "QComboBox", "groupBoxSetup_2");
    label("label_23", "groupBoxSetup_2", QStringLiteral("Grid："));
    uncaptioned("comboBoxSetupGrid", "QComboBox", "groupBoxSetup_2");
    label("label_Parallels", "groupBoxSetup_2", QStringLiteral("Qty of Parallel："));
    uncaptioned("lineEditSetupParallels", "QLineEdit", "groupBoxSetup_2");
    button("Btn_Read", "groupBoxSetup_2", QStringLiteral("Read"));
    button("BtnSetup", "groupBoxSetup_2", QStringLiteral("Setup"));

    // Diagnosis.
    uncaptioned("tabWidget_2", "QTabWidget", "tab_2");
    // These pages lie in a tab widget that itself sits on a page of the main one. The caption
    // lookup stops at the nearest tab widget, so tab_9 yields "Information" and not "Diagnosis".
    page("tab_9", "tabWidget_2", QStringLiteral("Information"));
    page("tab_10", "tabWidget_2", QStringLiteral("Cells Info"));
    page("tab_5", "tabWidget_2", QStringLiteral("Details"));

    uncaptioned("widget_2", "QWidget", "tab_9");
    uncaptioned("comboBox_BMSInfo", "QComboBox", "widget_2");
    button("Btn_BMSInfo_Read", "widget_2", QStringLiteral("Read"));
    label("label_4", "widget_2", QStringLiteral("BMS SN:"));
    valueLabel("label_BMS_SN", "widget_2");
    label("label_5", "widget_2", QStringLiteral("Firmware version:"));
    valueLabel("label_BMS_FW", "widget_2");
    group("groupBox", "tab_9", QStringLiteral("BMS Events"));
    uncaptioned("textEdit_BMS_Event", "QTextEdit", "groupBox");
    uncaptioned("widget_3", "QWidget", "tab_9");
    label("label_9", "widget_3", QStringLiteral("Battery Status:"));
    label("label_BMS_Current", "widget_3", QStringLiteral("Chg/DisC Current"));
    uncaptioned("Battery_BMS", "Battery", "widget_3");
    label("label_BMS_SOC", "Battery_BMS", QStringLiteral("SoC"));
    uncaptioned("verticalSlider_BMS", "QSlider", "widget_3");
    group("gBox_BMS_1", "tab_9", QStringLiteral("Total Voltage(V)"));
    label("label_10", "gBox_BMS_1", QStringLiteral("Battery:"));
    valueLabel("label_BMS_Battery_voltage", "gBox_BMS_1");
    label("label_14", "gBox_BMS_1", QStringLiteral(" Output:"));
    valueLabel("label_BMS_Park_voltage", "gBox_BMS_1");
    group("gBox_BMS_3", "tab_9", QStringLiteral("Cell Voltage(mV)"));
    label("label_22", "gBox_BMS_3", QStringLiteral("Max:"));
    valueLabel("label_BMS_CellVoltage_Max", "gBox_BMS_3");
    label("label_28", "gBox_BMS_3", QStringLiteral("Min:"));
    valueLabel("label_BMS_CellVoltage_Min", "gBox_BMS_3");
    group("gBox_BMS_4", "tab_9", QStringLiteral("Cell Temp.(℃)"));
    label("label_27", "gBox_BMS_4", QStringLiteral("Max:"));
    valueLabel("label_BMS_CellTemp_Max", "gBox_BMS_4");
    label("label_30", "gBox_BMS_4", QStringLiteral("Min:"));
    valueLabel("label_BMS_CellTemp_Min", "gBox_BMS_4");
    group("gBox_BMS_2", "tab_9", QStringLiteral("P-T version"));
    label("label_16", "gBox_BMS_2", QStringLiteral("A section:"));
    valueLabel("label_BMS_ParameterTable_A", "gBox_BMS_2");
    label("label_17", "gBox_BMS_2", QStringLiteral("B section:"));
    valueLabel("label_BMS_ParameterTable_B", "gBox_BMS_2");
    uncaptioned("line", "QFrame", "tab_9");

    button("Btn_CellInfo_Export", "tab_10", QStringLiteral("Export To File"));
    uncaptioned("tableWidget_BMS_Cells", "QTableWidget", "tab_10");
    uncaptioned("tableWidget_BMSInfo", "QTableWidget", "tab_5");

    // Update.
    group("groupBox_11", "tab_4", QStringLiteral("Download"));
    label("label_11", "groupBox_11", QStringLiteral("Progress "));
    uncaptioned("pBar_Download_FW", "QProgressBar", "groupBox_11");
    button("BtnDownloadFWfile", "groupBox_11", QStringLiteral("   Download"));
    group("groupBox_2", "tab_4", QStringLiteral(" Firmware Update"));
    label("label_33", "groupBox_2", QStringLiteral("FW Type:"));
    uncaptioned("comboBox", "QComboBox", "groupBox_2");
    // groupBox_9 and groupBox_4 both lie inside groupBox_2 and hold labels with the same captions,
    // "Main: " and "Sub:". Only the container column tells which label belongs to which box.
    group("groupBox_9", "groupBox_2", QStringLiteral("   Running Version"));
    label("label_31", "groupBox_9", QStringLiteral("Main: "));
    valueLabel("label_Current_MainVersion_FW", "groupBox_9");
    label("label_32", "groupBox_9", QStringLiteral("Sub:"));
    valueLabel("label_Current_SubVersion_FW", "groupBox_9");
    group("groupBox_4", "groupBox_2", QStringLiteral("New Version"));
    label("label_12", "groupBox_4", QStringLiteral("Main: "));
    valueLabel("labelMainVersion_FW", "groupBox_4");
    label("label_13", "groupBox_4", QStringLiteral("Sub:"));
    valueLabel("labelSubVersion_FW", "groupBox_4");
    label("label_7", "groupBox_2", QStringLiteral("Section:"));
    valueLabel("label_APPVersion", "groupBox_2");
    label("label_15", "groupBox_2", QStringLiteral("Progress "));
    uncaptioned("progressBarFW", "QProgressBar", "groupBox_2");
    button("BtnSendFW", "groupBox_2", QStringLiteral("F/W Update"));
    group("groupBox_10", "tab_4", QStringLiteral("Parameter table update"));
    label("label_34", "groupBox_10", QStringLiteral("Running    Version："));
    // The two parameter table labels start with a fixed text, so it is checked, while the firmware
    // version labels above are left open. The leading space belongs to this caption but not to
    // that of label_PT_New.
    label("label_PT_Running", "groupBox_10", QStringLiteral(" V0.0"));
    label("label_39", "groupBox_10", QStringLiteral("New    Version："));
    label("label_PT_New", "groupBox_10", QStringLiteral("V0.0"));
    label("label_29", "groupBox_10", QStringLiteral("Progress "));
    uncaptioned("progressBar_PT", "QProgressBar", "groupBox_10");
    button("Btn_PT_Update", "groupBox_10", QStringLiteral("P/T Update"));
    uncaptioned("textEdit_FW_Update", "QTextEdit", "tab_4");

    // History.
    uncaptioned("tabWidget_History", "QTabWidget", "tab_3");
    // Four pages are listed although tabPages() expects the last two to be disabled: such pages
    // remain in the widget tree, and their contents are still found by name and checked below.
    page("tab_History", "tabWidget_History", QStringLiteral("History"));
    page("tab_Events", "tabWidget_History", QStringLiteral("Events"));
    page("tab_7", "tabWidget_History", QStringLiteral("Translation"));
    page("tab_13", "tabWidget_History", QStringLiteral("Tool"));

    uncaptioned("comboBox_ReadHistoryInfo", "QComboBox", "tab_History");
    label("label_6", "tab_History", QStringLiteral("Historical Data Qty"));
    uncaptioned("lineEdit_His_Data_Qty", "QLineEdit", "tab_History");
    button("Btn_HistoryInfo", "tab_History", QStringLiteral(" Read"));
    button("pushButton_2", "tab_History", QStringLiteral("Export To File"));
    button("Btn_HistoryInfo_Clear", "tab_History", QStringLiteral("Clear"));
    uncaptioned("stackedWidget", "QStackedWidget", "tab_History");
    uncaptioned("page", "QWidget", "stackedWidget");
    uncaptioned("tableWidget_HistoryInfo_BMU", "QTableWidget", "page");
    // Adds two rows per step. For k = 3 they are page_3 inside stackedWidget and
    // tableWidget_HistoryInfo_BMS_3 inside page_3. The numbering starts at 1 because the first
    // page of the stack is called plain "page". Passing constData() is fine, since addWidget()
    // copies the text before the byte arrays go out of scope.
    for (int k = 1; k <= 64; ++k) {
        const QByteArray pageName = "page_" + QByteArray::number(k);
        const QByteArray tableName = "tableWidget_HistoryInfo_BMS_" + QByteArray::number(k);
        uncaptioned(pageName.constData(), "QWidget", "stackedWidget");
        uncaptioned(tableName.constData(), "QTableWidget", pageName.constData());
    }

    uncaptioned("tableWidget_Events", "QTableWidget", "tab_Events");

    button("pushBtn_Trans_to_Excel", "tab_7", QStringLiteral("To File"));
    label("label_8", "tab_7", QStringLiteral("Select Battery Type"));
    uncaptioned("comboBox_Trans", "QComboBox", "tab_7");
    button("Btn_clear", "tab_7", QStringLiteral("  Clear"));
    button("Btn_TransFromFile", "tab_7", QStringLiteral("Translate From File"));
    captioned("radioBtn_BMU", "QRadioButton", "tab_7", QStringLiteral("BMU"));
    captioned("radioBtn_BMS", "QRadioButton", "tab_7", QStringLiteral("BMS"));
    uncaptioned("stackedWidget_Trans", "QStackedWidget", "tab_7");
    // page_65 and page_66 carry on the numbering of the history pages but belong to another stack.
    // Raising the loop above beyond 64 would claim these names for stackedWidget as well.
    uncaptioned("page_65", "QWidget", "stackedWidget_Trans");
    uncaptioned("table_Trans", "QTableWidget", "page_65");
    uncaptioned("page_66", "QWidget", "stackedWidget_Trans");
    uncaptioned("tableWidget_Trans_BMS", "QTableWidget", "page_66");

    group("groupBox_13", "tab_13", QStringLiteral("Firmware verification"));
    label("label_45", "groupBox_13", QStringLiteral("Path:"));
    uncaptioned("lineEdit_FW", "QLineEdit", "groupBox_13");
    label("label_40", "groupBox_13", QStringLiteral("CRC:"));
    uncaptioned("lineEdit_CRC", "QLineEdit", "groupBox_13");
    button("pushButton_3", "groupBox_13", QStringLiteral("  Choose F/W File"));
    group("groupBox_12", "tab_13", QStringLiteral("Threshold table encryption"));
    label("label_36", "groupBox_12", QStringLiteral("Bttery type"));
    uncaptioned("comboBox_Bat_Type", "QComboBox", "groupBox_12");
    button("Btn_PT_Load", "groupBox_12", QStringLiteral(" 加密+导出"));
    uncaptioned("textEdit_PT", "QTextEdit", "groupBox_12");

    // Contact.
    uncaptioned("textEdit", "QTextEdit", "tab_6");
}

void TestForm::widgetsByName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, type);
    QFETCH(QString, container);
    QFETCH(bool, checkCaption);
    QFETCH(QString, caption);

    // Searches for QObject rather than QWidget so that a layout or action with the same name
    // counts too. Exactly one match is required, because findChild() would otherwise silently
    // return one of several.
    const QList<QObject*> found = m_window->findChildren<QObject*>(name);
    QCOMPARE(found.size(), 1);
    QObject* object = found.first();
    // Guards the static_cast to QWidget further down, as the search may also return objects that
    // are not widgets.
    QVERIFY(object->isWidgetType());
    // Compares the exact class, not the inheritance: a Battery listed as QWidget fails, and so
    // does a subclass put in place of a listed type.
    QCOMPARE(QByteArray(object->metaObject()->className()), type);

    if (!container.isEmpty()) {
        auto* holder = find<QWidget>(container);
        QVERIFY2(holder, qPrintable(container));
        // Accepts any depth of nesting, so layouts and helper widgets in between do not matter.
        // Tab pages depend on this, as their direct parent is the inner stack of the tab widget.
        QVERIFY2(holder->isAncestorOf(static_cast<QWidget*>(object)),
                 qPrintable(name + QStringLiteral(" is not inside ") + container));
    }
    if (checkCaption)
        QCOMPARE(captionOf(object), caption);
}

void TestForm::window()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Veyra_V1.4.0"));
    // The window starts 36 pixels taller than its minimum height (736 against 700) but exactly at
    // its minimum width, so a user can make it lower but not narrower.
    QCOMPARE(m_window->size(), QSize(1300, 736));
    QCOMPARE(m_window->minimumSize(), QSize(1300, 700));
    QCOMPARE(m_window->font().family(), QStringLiteral("Arial"));
    QCOMPARE(m_window->font().pointSize(), 12);
    QCOMPARE(m_window->iconSize(), QSize(48, 48));

    QVERIFY(m_window->centralWidget());
    QVERIFY(m_window->centralWidget()->isAncestorOf(find<QWidget>(QStringLiteral("widget"))));
    QVERIFY(m_window->centralWidget()->isAncestorOf(find<QWidget>(QStringLiteral("tabWidget"))));
    // Asking the window for its status bar would create one; look for the form's own.
    QCOMPARE(m_window->findChildren<QStatusBar*>().size(), 1);
    QCOMPARE(m_window->findChild<QStatusBar*>()->objectName(), QStringLiteral("statusbar"));
    // Looked up through findChildren() for the same reason as the status bar: calling menuBar() on
    // a QMainWindow without one creates it, and the check would then defeat itself.
    QVERIFY(m_window->findChildren<QMenuBar*>().isEmpty());
    QVERIFY(m_window->findChildren<QToolBar*>().isEmpty());

    auto* tabs = find<QTabWidget>(QStringLiteral("tabWidget"));
    QCOMPARE(tabs->tabPosition(), QTabWidget::West);
    QCOMPARE(tabs->font().family(), QStringLiteral("Arial"));
    QCOMPARE(tabs->font().pointSize(), 14);

    auto* line = find<QFrame>(QStringLiteral("line"));
    // The widget table only establishes that this is a QFrame; the shape is what makes it a
    // horizontal separator.
    QCOMPARE(line->frameShape(), QFrame::HLine);
}

void TestForm::tabPages_data()
{
    // Each row gives the pages in tab order with their captions at the same positions; `hidden`
    // holds zero-based positions in that list.
    QTest::addColumn<QString>("tabWidget");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QList<int>>("hidden");

    // The order is that of the tabs, not of the object names: tab_4 (Update) comes before tab_3
    // (History). tab_Monitor is checked only here, as widgetsByName_data() has no row for it. The
    // empty last list means that each tab must be enabled, and it also skips the style sheet
    // check.
    QTest::newRow("main") << QStringLiteral("tabWidget")
                          << QStringList{"tab", "tab_2", "tab_4", "tab_3", "tab_6", "tab_Monitor"}
                          << QStringList{"System Info", "Diagnosis", "Update",
                                         "History",     "Contact",   "Monitor"}
                          << QList<int>{};
    // Position 2 is tab_5 (Details). The hidden tab is not the last one: tab_Balance follows at
    // position 3 and must be enabled.
    QTest::newRow("diagnosis") << QStringLiteral("tabWidget_2")
                               << QStringList{"tab_9", "tab_10", "tab_5", "tab_Balance"}
                               << QStringList{"Information", "Cells Info", "Details", "Balance"}
                               << QList<int>{2};
    // Positions 2 and 3 are tab_7 (Translation) and tab_13 (Tool), which leaves History and Events
    // within reach of the user.
    QTest::newRow("history") << QStringLiteral("tabWidget_History")
                             << QStringList{"tab_History", "tab_Events", "tab_7", "tab_13"}
                             << QStringList{"History", "Events", "Translation", "Tool"} << QList<int>{2, 3};
}

void TestForm::tabPages()
{
    QFETCH(QString, tabWidget);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, captions);
    QFETCH(QList<int>, hidden);

    auto* tabs = find<QTabWidget>(tabWidget);
    QVERIFY(tabs);
    // Comes before the loop because it bounds the index: with more tabs than listed names,
    // pages.at(i) would run past the end of the list.
    QCOMPARE(tabs->count(), pages.size());
    for (int i = 0; i < tabs->count(); ++i) {
        QCOMPARE(tabs->widget(i)->objectName(), pages.at(i));
        QCOMPARE(tabs->tabText(i), captions.at(i));
        // Checks both directions: a listed tab must be disabled and an unlisted one enabled. For
        // the history row, i = 1 expects true and i = 2 expects false.
        QCOMPARE(tabs->isTabEnabled(i), !hidden.contains(i));
    }

    // A hidden page keeps its tab, disabled and drawn with no width, so it cannot be clicked.
    if (!hidden.isEmpty()) {
        QCOMPARE(tabs->styleSheet(), kHiddenTabStyle);
        for (int i : hidden)
            QCOMPARE(tabs->tabBar()->tabRect(i).width(), 0);
    }
}

void TestForm::mainTabsAre180By80()
{
    QTabBar* bar = find<QTabWidget>(QStringLiteral("tabWidget"))->tabBar();
    QCOMPARE(bar->count(), 6); // the five designed pages and Monitor
    // Tabs on the west side are by default taller than wide, with their text turned. Requiring 180
    // wide by 80 high pins the upright format, which does not come from the tab position alone.
    for (int i = 0; i < bar->count(); ++i)
        QCOMPARE(bar->tabRect(i).size(), QSize(180, 80));
}

void TestForm::startPages()
{
    // Index 0 is the "System Info" page of the main tabs and, in the next line, the "History" page
    // of the inner ones, following the order given in tabPages_data().
    QCOMPARE(find<QTabWidget>(QStringLiteral("tabWidget"))->currentIndex(), 0);
    QCOMPARE(find<QTabWidget>(QStringLiteral("tabWidget_History"))->currentIndex(), 0);

    // The history page shown is the one of the chosen log source.
    QCOMPARE(find<QStackedWidget>(QStringLiteral("stackedWidget"))->currentIndex(),
             find<QComboBox>(QStringLiteral("comboBox_ReadHistoryInfo"))->currentIndex());

    auto* trans = find<QStackedWidget>(QStringLiteral("stackedWidget_Trans"));
    QCOMPARE(trans->count(), 2);
    QCOMPARE(trans->currentIndex(), 0);
    QCOMPARE(trans->widget(0)->objectName(), QStringLiteral("page_65"));
    QCOMPARE(trans->widget(1)->objectName(), QStringLiteral("page_66"));
    // The chosen radio button has to agree with the page shown above: BMU is checked while
    // page_65, which holds table_Trans, is in front.
    QVERIFY(find<QRadioButton>(QStringLiteral("radioBtn_BMU"))->isChecked());
    QVERIFY(!find<QRadioButton>(QStringLiteral("radioBtn_BMS"))->isChecked());
}

void TestForm::comboItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("comboBox_Bat_Type")
        << QStringLiteral("comboBox_Bat_Type") << QStringList{"PNB", "PNC", "PNA", "KRB", "KRC", "KRA"};
    QTest::newRow("comboBox") << QStringLiteral("comboBox") << QStringList{"BMU", "BMS"};
    QTest::newRow("comboBox_SetupPhase")
        << QStringLiteral("comboBox_SetupPhase") << QStringList{"Single", "Three"};
    QTest::newRow("comboBoxSetupGrid")
        << QStringLiteral("comboBoxSetupGrid") << QStringList{"Off Grid", "On Grid", "Backup"};
    QTest::newRow("comboBox_Trans") << QStringLiteral("comboBox_Trans")
                                    << QStringList{"Solvik HV", "Solvik LV"};
    // The list holds one entry at the start although the stack has 65 pages. With index 0
    // selected, startPages() therefore expects the first page, the one with the BMU table.
    QTest::newRow("comboBox_ReadHistoryInfo")
        << QStringLiteral("comboBox_ReadHistoryInfo") << QStringList{"BMU"};
    // Filled only once a serial number is known.
    QTest::newRow("comboBoxSetupBMS empty") << QStringLiteral("comboBoxSetupBMS") << QStringList{};
}

void TestForm::comboItems()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);

    auto* combo = find<QComboBox>(name);
    QVERIFY(combo);
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    // Compares the complete list, so a changed order fails just like a missing or additional
    // entry.
    QCOMPARE(texts, items);
    // QComboBox reports -1 when nothing is selected, which is the case for an empty box; the
    // filled ones must start on their first entry.
    QCOMPARE(combo->currentIndex(), items.isEmpty() ? -1 : 0);
}

void TestForm::historyPages()
{
    auto* stack = find<QStackedWidget>(QStringLiteral("stackedWidget"));
    // One BMU page plus 64 BMS pages.
    QCOMPARE(stack->count(), 65);
    for (int k = 0; k < stack->count(); ++k) {
        QWidget* page = stack->widget(k);
        // The position in the stack must match the number in the name: k = 0 is "page" with the
        // BMU table, k = 1 is "page_1" with tableWidget_HistoryInfo_BMS_1, and so on up to
        // page_64. widgetsByName() checks that these widgets exist but not their order.
        const QString pageName = k == 0 ? QStringLiteral("page") : QStringLiteral("page_%1").arg(k);
        const QString tableName = k == 0 ? QStringLiteral("tableWidget_HistoryInfo_BMU")
                                         : QStringLiteral("tableWidget_HistoryInfo_BMS_%1").arg(k);
        QCOMPARE(page->objectName(), pageName);
        // Searches below this page only, so a table that has the right name but sits on another
        // page is not found.
        auto* table = page->findChild<QTableWidget*>(tableName);
        QVERIFY2(table, qPrintable(tableName));
        auto* grid = qobject_cast<QGridLayout*>(page->layout());
        QVERIFY2(grid, qPrintable(pageName));
        // Being a child of the page is not enough: a table outside the grid would not be resized
        // with the page. indexOf() returns -1 for a widget the layout does not manage.
        QVERIFY(grid->indexOf(table) >= 0);
    }
}

void TestForm::hiddenAtStart_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name :
         {"label_7", "label_APPVersion", "Btn_Read", "verticalSlider", "verticalSlider_BMS"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestForm::hiddenAtStart()
{
    QFETCH(QString, name);
    auto* widget = find<QWidget>(name);
    QVERIFY(widget);
    // isHidden() reports the widget's own state. isVisible() would also be false for a widget that
    // merely sits on a page or window not being shown, and would prove nothing here.
    QVERIFY(widget->isHidden());
}

void TestForm::busyButtonsStartEnabledAndBlack_data()
{
    QTest::addColumn<QString>("name");
    // Btn_Read is also listed in hiddenAtStart_data(): being hidden and being enabled are separate
    // states, and the button must start with both. pushButton_3 and Btn_PT_Load are push buttons
    // of the form that this list leaves out.
    for (const char* name :
         {"Btn_ConnectTCP", "Btn_Refresh", "Btn_BMSInfo_Read", "BtnSetup", "Btn_Read", "BtnSendFW",
          "BtnDownloadFWfile", "Btn_HistoryInfo", "Btn_HistoryInfo_Clear", "Btn_TransFromFile",
          "Btn_CellInfo_Export", "pushButton_2", "pushBtn_Trans_to_Excel", "Btn_PT_Update", "Btn_clear"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestForm::busyButtonsStartEnabledAndBlack()
{
    QFETCH(QString, name);
    auto* button = find<QAbstractButton>(name);
    QVERIFY(button);
    // Buttons on a hidden page are greyed with their page; what counts is the button's own state.
    QVERIFY(button->isEnabledTo(button->parentWidget()));
    // A plain text search, so the declaration must be written without a space after the colon. The
    // whole sheet is printed on failure to show what was there instead.
    QVERIFY2(button->styleSheet().contains(QStringLiteral("background-color:black")),
             qPrintable(button->styleSheet()));
}

void TestForm::gauges()
{
    auto* battery = find<Battery>(QStringLiteral("battery"));
    QVERIFY(battery);
    QCOMPARE(battery->minimumSize(), QSize(150, 200));
    QCOMPARE(battery->maximumSize(), QSize(180, 250));

    // Each gauge carries its state-of-charge caption in its own layout.
    const QList<QPair<QString, QString>> captions{{"battery", "label_Soc"}, {"Battery_BMS", "label_BMS_SOC"}};
    for (const auto& pair : captions) {
        auto* gauge = find<Battery>(pair.first);
        QVERIFY(gauge && gauge->layout());
        // indexOf() looks only at the layout's direct items; a caption moved into a nested layout
        // would give -1 and fail.
        QVERIFY2(gauge->layout()->indexOf(find<QLabel>(pair.second)) >= 0, qPrintable(pair.second));
    }

    // The hidden sliders are the gauges' inputs and clamp to 0..100.
    const QList<QPair<QString, QString>> inputs{{"verticalSlider", "battery"},
                                                {"verticalSlider_BMS", "Battery_BMS"}};
    for (const auto& pair : inputs) {
        auto* slider = find<QSlider>(pair.first);
        auto* gauge = find<Battery>(pair.second);
        QCOMPARE(slider->orientation(), Qt::Vertical);
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 100);
        // Traces both sides of the limit: 42 is within the range and arrives unchanged, while
        // QSlider cuts 150 down to its maximum, so the gauge reads 100. The gauge is read straight
        // after setValue() with no event loop in between, so the connection has to deliver at
        // once. Both sliders are left at 100 in the shared window.
        slider->setValue(42);
        QCOMPARE(gauge->value(), 42.0);
        slider->setValue(150);
        QCOMPARE(gauge->value(), 100.0);
    }
}

void TestForm::textBoxes()
{
    auto* events = find<QTextEdit>(QStringLiteral("textEdit_BMU_Event"));
    QVERIFY(events->isReadOnly());
    QVERIFY(events->acceptRichText());
    QCOMPARE(events->frameShape(), QFrame::NoFrame);
    QVERIFY(events->document()->isEmpty());

    // With rich text refused, formatted text pasted into this box arrives as plain characters.
    QVERIFY(!find<QTextEdit>(QStringLiteral("textEdit_PT"))->acceptRichText());

    // Contact page: maker and service partners, on reserved example domains only.
    auto* contact = find<QTextEdit>(QStringLiteral("textEdit"));
    QVERIFY(contact->isReadOnly());
    QString text = contact->toPlainText();
    QVERIFY(text.contains(QStringLiteral("Solvik")));
    QVERIFY(text.contains(QStringLiteral("@example.")));
    // toPlainText() gives the visible words but drops link targets, so the href values are taken
    // from the HTML and appended. The space in front keeps a target from running into the word
    // before it and forming a false name.
    const QRegularExpression link(QStringLiteral("href=\"([^\"]*)\""));
    for (auto it = link.globalMatch(contact->toHtml()); it.hasNext();)
        text += QLatin1Char(' ') + it.next().captured(1);
    const QRegularExpression domain(QStringLiteral("[A-Za-z0-9-]+\\.(com|org|net|de|cn|info|eu)\\b"));
    for (auto it = domain.globalMatch(text); it.hasNext();) {
        const QString host = it.next().captured(0);
        QVERIFY2(host == QLatin1String("example.com") || host == QLatin1String("example.org"),
                 qPrintable(host));
    }
}

// Every style sheet of the window parses: Qt warns about a declaration it cannot read (and ignores it).
void TestForm::styleSheetsParse()
{
    // Static because qInstallMessageHandler() takes a plain function pointer: only a lambda
    // without captures converts to one, and it can reach no ordinary local variable. The list
    // outlives the call, hence the clear() that follows.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // Messages of other types are dropped while this handler is installed, since it does
            // not pass them on to the previous one.
            if (type == QtWarningMsg)
                warnings << text;
        });
    {
        // A fresh window, built after the handler is in place, so that warnings raised during
        // construction are caught as well. The enclosing block destroys it before the handler is
        // put back.
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QVERIFY(tabs);
        // Qt applies a style sheet when a widget is polished, which for widgets on a page not yet
        // shown may not have happened. Each main tab is therefore brought to the front and the
        // pending events processed before moving on.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QCoreApplication::processEvents();
        }
    }
    qInstallMessageHandler(previous);
    // Keeps just the warnings that mention Qt's style sheet parser; unrelated ones, for instance
    // from the platform plugin, do not fail the test.
    const QStringList css = warnings.filter(QStringLiteral("QCssParser"));
    QVERIFY2(css.isEmpty(), qPrintable(css.join(QLatin1Char('\n'))));
}

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
