// The service report's parts that need no session: where the balance picture's labels go.
#include <QtTest>

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include "core/report/servicereport.h"

class TestServiceReport : public QObject
{
    Q_OBJECT

private slots:
    void spreadLabels_data();
    void spreadLabels();
    void tablesOverPages();
};

void TestServiceReport::spreadLabels_data()
{
    QTest::addColumn<QVector<double>>("centres");
    QTest::addColumn<QVector<double>>("placed");
    // Labels 30 high within 15..385.
    QTest::newRow("apart already") << QVector<double>{50, 200, 300} << QVector<double>{50, 200, 300};
    QTest::newRow("one line (all cells equal)") << QVector<double>{200, 200, 200} << QVector<double>{200, 230, 260};
    QTest::newRow("close, near the bottom") << QVector<double>{380, 384, 385} << QVector<double>{325, 355, 385};
    QTest::newRow("above the top") << QVector<double>{0, 5, 100} << QVector<double>{15, 45, 100};
}

void TestServiceReport::spreadLabels()
{
    QFETCH(QVector<double>, centres);
    QFETCH(QVector<double>, placed);
    QCOMPARE(ServiceReport::spreadLabels(centres, 30, 15, 385), placed);
}

// Many events whose texts take two lines, laid out on A4 as the PDF is: no row starts on one page and
// ends on the next (its second line would read as a record without a date), and the table's header
// row is repeated on every page it continues on.
void TestServiceReport::tablesOverPages()
{
    ServiceReport::Input input;
    ServiceReport::EventSource source;
    source.name = QStringLiteral("BMU");
    source.headers = QStringList{QStringLiteral("Time"), QStringLiteral("Code"), QStringLiteral("Event")};
    for (int i = 0; i < 400; ++i)
        source.rows << QStringList{QStringLiteral("2026-12-%1 07:00:05").arg(1 + i % 28), QString::number(i),
                                   QStringLiteral("Cell over voltage protection released after recovery ")
                                       .repeated(1 + i % 3)};
    input.events << source;
    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPointSize(8);
    document.setDefaultFont(font);
    ServiceReport::fill(&document, input);
    const double pageHeight = 800;
    document.setPageSize(QSizeF(560, pageHeight));
    ServiceReport::keepRowsWhole(&document);
    QAbstractTextDocumentLayout* layout = document.documentLayout();

    int tables = 0;
    int rowsChecked = 0;
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table || table->rows() < 400) // the events' table, not the report's item tables
            continue;
        ++tables;
        QCOMPARE(table->format().headerRowCount(), 1);
        for (int row = 1; row < table->rows(); ++row) {
            double top = 1e9;
            double bottom = -1;
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                for (QTextBlock block = cell.firstCursorPosition().block();
                     block.isValid() && block.position() <= cell.lastCursorPosition().position();
                     block = block.next()) {
                    const QRectF rect = layout->blockBoundingRect(block);
                    const QTextLayout* lines = block.layout();
                    for (int l = 0; l < lines->lineCount(); ++l) {
                        const QRectF line = lines->lineAt(l).rect().translated(rect.topLeft());
                        top = std::min(top, line.top());
                        bottom = std::max(bottom, line.bottom());
                    }
                }
            }
            if (bottom < 0)
                continue;
            ++rowsChecked;
            QVERIFY2(int(top / pageHeight) == int((bottom - 1) / pageHeight),
                     qPrintable(QStringLiteral("row %1 runs from %2 to %3").arg(row).arg(top).arg(bottom)));
        }
    }
    QCOMPARE(tables, 1);
    QVERIFY(rowsChecked >= 400);
}

QTEST_MAIN(TestServiceReport)
#include "tst_servicereport.moc"
