#pragma once

// Colours and style sheets of the window's pages, kept in one place.

#include <QString>

namespace Styles {

// ---- Update and Tool pages: the colour of a status box's text (the firmware status box, the table
// tool's result box)
inline const QString RedText = QStringLiteral("color:red;");     // a refusal or failure
inline const QString GreenText = QStringLiteral("color:green;"); // done
inline const QString BlueText = QStringLiteral("color:blue;");   // under way, or loaded and ready

} // namespace Styles
