#pragma once

#include <QProxyStyle>

// Tab-bar style of the main page selector: every tab is a 180 x 80 cell with a flat frame;
// the selected tab is white with a bold red caption, a hovered one shows a larger red caption.
class CustomTabStyle : public QProxyStyle
{
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

    static constexpr int TabWidth = 180;
    static constexpr int TabHeight = 80;
};
