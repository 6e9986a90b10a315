#pragma once

#include <QFont>

// The fonts the launcher's dialog templates name, with the installed faces that stand in for
// them when the named face itself is missing.
QFont dialogFont();            // "MS Shell Dlg" 8
QFont songFont(int pixelSize); // "宋体"
