#pragma once

#include <QString>

class QLineEdit;

namespace qb {

// Makes an edit box whose text travels to the receiver take only Latin-1 characters: another
// character, typed or pasted, is refused and a warning names the box (what: "password", ...).
void AcceptLatin1Only(QLineEdit* box, const QString& what);

} // namespace qb
