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
        // Like a resizeRowsToContents() call after each invalidate(): rows are measured once, when
        // first seen after it; heights the user drags stay.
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
    void markRows(int first, int last, char sized);
    // `layOut`: the table's pending layout is done first (not while it paints).
    void sizeVisibleRows(bool layOut);

    QTableView* m_table;
    QWidget* m_viewport;
    Mode m_mode;
    std::vector<char> m_sized; // per row: measured since it last changed
    bool m_scheduled = false;
};
