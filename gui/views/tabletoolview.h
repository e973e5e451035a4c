#pragma once

// The Tool page's threshold table tool: a parameter table kept as a sheet becomes a table file in the
// data folder. Reading the sheet is the workbook layer's, the conversion TableTool's
// (core/update/tabletool.h); this asks for the file and reports in the page's result box. It listens
// to nothing: the tool sends nothing to the device.

#include "gui/views/linkview.h"

class TableToolView : public LinkView
{
    Q_OBJECT

public:
    explicit TableToolView(const ViewContext& context) : LinkView(context) {}

    // Btn_PT_Load: asks for a sheet and writes its table file.
    void loadSheet();
};
