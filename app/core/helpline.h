#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace qb {

// What the multiboot lists hold when the mouse moves over them: their help depends on it.
struct HelpContext {
    int imageCount = 0;   // entries of LB_img
    int inflashCount = 0; // entries of LB_inflash
    QString mountDevice;  // "usb stick" or "hard disk"
};

// What the help line shows when the mouse moves over the control of this object name: a text
// (the language text looked up now, so it follows a language change at once), '' for the controls
// that empty it, nothing (std::nullopt) for every other control, which leaves it as it is.
std::optional<QString> HelpLineFor(const QString& controlName, const HelpContext& context,
                                   const std::function<QString(int)>& text);

// The controls the help line listens to: those with a text and those that empty it.
const QStringList& HelpLineControls();
const QStringList& HelpLineEmptyingControls();

} // namespace qb
