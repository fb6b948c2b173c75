/*
 * Holds the paths newest first while the stored form is oldest first: loadOldestFirst() replays
 * stored paths through add(), and oldestFirst() walks the list backwards, so a saved list returns
 * in the same order.
 */
#include "core/recent.h"

namespace qb {

bool RecentList::add(const QString& path) {
    if (path.isEmpty() || paths_.contains(path, Qt::CaseInsensitive)) return false;
    while (paths_.size() >= kMax)
        paths_.removeLast();
    paths_.prepend(path);
    return true;
}

bool RecentList::removeAt(int index) {
    if (index < 0 || index >= paths_.size()) return false;
    paths_.removeAt(index);
    return true;
}

void RecentList::loadOldestFirst(const QStringList& paths) {
    for (const QString& p : paths)
        add(p);
}

QStringList RecentList::oldestFirst() const {
    QStringList out;
    for (auto it = paths_.crbegin(); it != paths_.crend(); ++it)
        out << *it;
    return out;
}

QStringList RecentList::names() const {
    QStringList out;
    for (const QString& p : paths_)
        out << FileNameOf(p);
    return out;
}

// "/a/b.img" gives "/a/"; without a slash, or with an index out of range, the result is empty.
QString RecentList::folderAt(int index) const {
    const QString p = paths_.value(index);
    return p.left(p.lastIndexOf('/') + 1);
}

QString RecentList::FileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace qb
