#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// The recent images list: the last five image files flashed, newest first. A path counts as already
// listed when an equal text, letter case ignored, is there; listed paths stay whether or not their
// file still exists.
class RecentList {
  public:
    static constexpr int kMax = 5;

    // Puts path on top; a path already listed keeps its place and nothing changes. With five
    // entries the oldest drops out first. False when nothing changed (duplicate or empty path).
    bool add(const QString& path);

    // Removes entry index (the selected row); false when there is none.
    bool removeAt(int index);

    // Adds each stored path in turn (oldest first, as the INI file holds them), so the newest
    // ends on top.
    void loadOldestFirst(const QStringList& paths);
    QStringList oldestFirst() const;

    const QStringList& paths() const { return paths_; } // newest first
    int count() const { return paths_.size(); }
    bool isEmpty() const { return paths_.isEmpty(); }
    QString pathAt(int index) const { return paths_.value(index); }

    // What the list box shows for entry index: the file name without its folder.
    QString nameAt(int index) const { return FileNameOf(paths_.value(index)); }
    QStringList names() const;

    // The folder of entry index, up to and including its last separator.
    QString folderAt(int index) const;

    static QString FileNameOf(const QString& path);

  private:
    QStringList paths_;
};

} // namespace qb
