#pragma once

#include <QString>

namespace controls {
class TTranslationTable;
}

namespace ui {

// The maker's notice under the statistics list and in the About box.
inline constexpr const char* CopyrightNotice = "\u00A9 Quillora. All rights reserved.";

// The English and German texts of the main window and of the About box.
void AddMainWindowTexts(controls::TTranslationTable& table);
void AddAboutTexts(controls::TTranslationTable& table);

// Shown at the start, before any window, when an update of the installation
// was cut short and cannot be finished or undone now; `journal` is its record.
QString InterruptedUpdateText(bool german, const QString& journal);

} // namespace ui
