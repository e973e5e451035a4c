// The GB2312 export of a table keeps its format, characters it cannot hold written as "?", and says
// how many there were and in which rows, from the texts of a table and from history rows alike.
#include <QtTest>

#include <QBuffer>

#include "core/history/tableexport.h"

class TestTableExport : public QObject
{
    Q_OBJECT

private slots:
    void replacements_data();
    void replacements();
};

void TestTableExport::replacements_data()
{
    QTest::addColumn<QStringList>("descriptions"); // one row each
    QTest::addColumn<int>("replaced");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("note");

    QTest::newRow("all held") << QStringList{"Power ON", "加热", "x\u00A0y"} << 0 << QList<int>{} << QString();
    QTest::newRow("two rows")
        << QStringList{"ok", "Zelle \u00FCber 😀", "fine", "\u0141\u00F3d\u017A"} << 3 << QList<int>{2, 4}
        << QStringLiteral("3 character(s) cannot be written in GB2312 and were written as \"?\" (row 2, 4).");
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << QStringLiteral("\u00DF");
    QTest::newRow("more rows than named") << many << 12 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}
                                          << QStringLiteral("12 character(s) cannot be written in GB2312 and were "
                                                            "written as \"?\" (row 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2 more).");
}

void TestTableExport::replacements()
{
    QFETCH(QStringList, descriptions);
    QFETCH(int, replaced);
    QFETCH(QList<int>, rows);
    QFETCH(QString, note);

    const QStringList headers{"Date&Time", "Code", "Description", "Log Data"};
    TableContent table{headers, {}};
    QList<HistoryRow> history;
    for (const QString& description : descriptions) {
        table.rows << QStringList{"2026-12-01 07:00:00", "2", description, "00 01"};
        HistoryRow row;
        row.dateTime = "2026-12-01 07:00:00";
        row.code = "2";
        row.description = description;
        row.logData = "00 01";
        history << row;
    }
    QBuffer fromTable;
    QBuffer fromRows;
    TableExporter first;
    TableExporter second;
    QVERIFY(first.write(&fromTable, table));
    QVERIFY(second.write(&fromRows, headers, history));
    QCOMPARE(fromTable.data(), fromRows.data());
    for (const TableExporter* exporter : {&first, &second}) {
        QCOMPARE(exporter->replacedCharacters(), replaced);
        QCOMPARE(exporter->rowsWithReplacements(), rows);
        QCOMPARE(exporter->replacementNote(), note);
    }
    // The format stands: a "?" for each character not held.
    QCOMPARE(fromTable.data().count('?'), replaced);
}

QTEST_MAIN(TestTableExport)
#include "tst_tableexport.moc"
