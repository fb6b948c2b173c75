#pragma once

#include <QByteArray>
#include <QString>

namespace qb {

// The receiver tools the program carries, by resource name: "RS", "SV", "1", "2", "UN", "UNC", "GO".
// Throws std::runtime_error with a plain message when the program was built without that tool.
QByteArray CarriedTool(const QString& name);
bool HasCarriedTool(const QString& name);

} // namespace qb
