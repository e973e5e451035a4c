/*
 * Draws tab captions on a flat frame of its own and gives tabs a fixed size. The base style
 * handles the tab as a whole and calls back for its shape and its label; the label call does the
 * drawing here, and the shape call draws nothing.
 */
#include "customtabstyle.h"

#include <QPainter>
#include <QStyleOptionTab>

void CustomTabStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    if (element == CE_TabBarTab) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    if (element != CE_TabBarTabLabel)
        return;
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab)
        return;

    const QRect rect = tab->rect;
    const bool selected = tab->state & State_Selected;

    painter->save();
    painter->setPen(QColor(0xDA, 0xDB, 0xDC));
    painter->setBrush(selected ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF2, 0xF2, 0xF2));
    painter->drawRect(rect);
    painter->restore();

    painter->save();
    if (selected || (tab->state & State_MouseOver)) {
        QFont font;
        // Selected wins over hovered: a selected tab under the mouse stays at 14 points.
        font.setPointSize(selected ? 14 : 16);
        font.setWeight(QFont::Bold);
        painter->setFont(font);
        painter->setPen(Qt::red);
    }
    // QRect::right() is left + width - 1, so the + 1 restores the full size: a 180 wide tab at 0
    // has right() 179.
    const QRect textRect(rect.left(), rect.top(), rect.right() - rect.left() + 1,
                         rect.bottom() - rect.top() + 1);
    painter->drawText(textRect, tab->text, QTextOption(Qt::AlignCenter));
    painter->restore();
}

QSize CustomTabStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                       const QWidget* widget) const
{
    const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_TabBarTab)
        return QSize(TabWidth, TabHeight);
    return base;
}
