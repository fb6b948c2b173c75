#include "platform/resources.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace qb {

namespace {

QString toolPath(const QString& name) {
#ifdef QB_TEST_HOOKS
    // Test builds only: a folder whose files replace the carried tools of the same name.
    const QByteArray dir = qgetenv("QB_TOOLS_DIR");
    if (!dir.isEmpty()) {
        QString p = QDir(QString::fromLocal8Bit(dir)).filePath(name);
        if (QFile::exists(p))
            return p;
    }
#endif
    return ":/tools/" + name;
}

} // namespace

bool HasCarriedTool(const QString& name) { return QFile::exists(toolPath(name)); }

QByteArray CarriedTool(const QString& name) {
    QFile f(toolPath(name));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("This copy of the program does not carry the receiver tool \"" + name +
                                  "\"; it cannot do this job.")
                                     .toStdString());
    return f.readAll();
}

} // namespace qb
