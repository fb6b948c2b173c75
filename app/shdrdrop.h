#pragma once

#include <QFrame>
#include <QStringList>

#include <functional>

class QLabel;
class QMimeData;

// A panel that takes files dropped from the desktop's file manager, one OnFileDropped per file,
// and drags that start inside the program (the recent images list) through OnDragOver/OnDragDrop.
class TDragDropPanel : public QFrame {
    Q_OBJECT
public:
    explicit TDragDropPanel(QWidget* parent = nullptr);

    // False after construction; while False nothing is accepted.
    bool Active() const { return active_; }
    void SetActive(bool value);

    // The panel's caption, shown centred.
    QString caption() const;
    void setCaption(const QString& text);

    // Decides whether a drag that started inside the program may be dropped here; the argument
    // is the widget the drag came from. Unset: refused.
    std::function<bool(QObject* source)> OnDragOver;

    // What a drop from outside would deliver: the local files named by the URLs, in order.
    static QStringList DroppedFiles(const QMimeData* mime);

    // Whether a drag of mime from source (nullptr: from another program) is accepted.
    bool acceptsDrag(const QMimeData* mime, QObject* source) const;

    // Delivers a drop: files from outside one OnFileDropped each, in order, after the drop event
    // has returned (a handler may run a whole operation; the file manager must not wait for it);
    // a drag from inside the program as one OnDragDrop.
    void deliverDrop(const QMimeData* mime, QObject* source);

signals:
    void OnFileDropped(const QString& filename);
    void OnDragDrop(QObject* source);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool active_ = false;
    QLabel* captionLabel_ = nullptr;
};
