#pragma once

#include <vector>

class QObject;
class QWidget;

namespace qb {

// The main window is disabled while an operation runs, so that it refuses input; Qt would then draw
// its controls grey. These controls (the step lists, progress bars and status lines the user
// watches) keep the look they have when enabled: their disabled colours are their normal ones, and
// their pictures are not greyed. Input stays refused. The style they use belongs to owner.
void KeepLookWhenDisabled(const std::vector<QWidget*>& controls, QObject* owner);

} // namespace qb
