#pragma once

#include <QObject>

#include <vector>

class QTableView;
class QWidget;

// Sizes the rows of a table to their contents as they come into view, so that a long table looks
// as resizeRowsToContents() or a ResizeToContents vertical header would make it, without every row
// of it being measured at once: measuring is text layout, and 100,000 rows of it take seconds.
// Rows not seen yet keep the default height. The sizer is a child of the table.
class VisibleRowSizer : public QObject
{
    Q_OBJECT

public:
    enum Mode
    {
        // Like a ResizeToContents header: new rows, changed rows and rows of resized columns are
        // measured again when they are seen. The user cannot drag row heights.
        FollowContents,
        // Like a resizeRowsToContents() call after each invalidate(): rows are measured when first
        // seen after it, and again when the columns change width (a scroll bar coming, a narrower
        // window), since their text wraps anew; heights the user drags stay.
        OnRequest,
    };

    // The table's sizer, made on the first call.
    static VisibleRowSizer* install(QTableView* table, Mode mode);

    // Every row is measured again when it is next seen.
    void invalidate();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VisibleRowSizer(QTableView* table, Mode mode);
    void schedule();
    void markRows(int first, int last, int height);
    // The rows this sizer measured and nobody resized since are measured again when next seen.
    void remeasureOwnRows();
    // `layOut`: the table's pending layout is done first (not while it paints).
    void sizeVisibleRows(bool layOut);

    QTableView* m_table;
    QWidget* m_viewport;
    Mode m_mode;
    // Per row: the height this sizer gave it; ToMeasure while it is to be measured when next seen,
    // LeftAlone for the rows an OnRequest sizer keeps as they are until the next invalidate().
    std::vector<int> m_height;
    static constexpr int ToMeasure = 0;
    static constexpr int LeftAlone = -1;
    bool m_scheduled = false;
};
