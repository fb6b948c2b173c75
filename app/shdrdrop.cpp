/*
 * Turns drag and drop events into signals, for files from another program and for drags begun
 * inside this one. The event handlers ask acceptsDrag for the answer; a drop then goes to
 * deliverDrop, which queues the signals with a zero timer. SetActive(true) has to come first, and
 * a running operation blocks both new drags and queued deliveries.
 */
#include "shdrdrop.h"

#include "platform/pump.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

TDragDropPanel::TDragDropPanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    captionLabel_ = new QLabel(this);
    captionLabel_->setObjectName(QString()); // the panel's own caption, not a control of the form
    captionLabel_->setTextFormat(Qt::PlainText);
    captionLabel_->setAlignment(Qt::AlignCenter);
    captionLabel_->setWordWrap(true);
    QFont f = captionLabel_->font();
    f.setBold(true);
    captionLabel_->setFont(f);
    pal = captionLabel_->palette();
    pal.setColor(QPalette::WindowText, QColor(90, 90, 90));
    captionLabel_->setPalette(pal);
    layout->addWidget(captionLabel_);
    setAcceptDrops(false);
}

void TDragDropPanel::SetActive(bool value) {
    active_ = value;
    // Qt sends drag events only to widgets that accept drops, so this setting has to follow
    // active_.
    setAcceptDrops(value);
}

QString TDragDropPanel::caption() const { return captionLabel_->text(); }

void TDragDropPanel::setCaption(const QString& text) { captionLabel_->setText(text); }

QStringList TDragDropPanel::DroppedFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        // Only files on this machine can be opened; anything else a file manager might offer
        // (web addresses, remote folders) is passed over.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    }
    return files;
}

bool TDragDropPanel::acceptsDrag(const QMimeData* mime, QObject* source) const {
    if (!active_ || qb::OperationBusy::active())
        return false;
    if (source) // a drag inside the program: the form decides by where it came from
        return OnDragOver && OnDragOver(source);
    return !DroppedFiles(mime).isEmpty();
}

void TDragDropPanel::deliverDrop(const QMimeData* mime, QObject* source) {
    // Asked again because this method is public and can be called without dropEvent before it.
    if (!acceptsDrag(mime, source))
        return;
    if (source) {
        // The source may be destroyed before the timer fires; the pointer is then null and nothing
        // is emitted.
        QPointer<QObject> from(source);
        QTimer::singleShot(0, this, [this, from] {
            if (from && !qb::OperationBusy::active())
                emit OnDragDrop(from.data());
        });
        return;
    }
    // The names are copied out now, since the mime data belongs to the drag and may be gone when
    // the timer fires.
    const QStringList files = DroppedFiles(mime);
    QTimer::singleShot(0, this, [this, files] {
        // One file after the other: each handler runs to its end before the next file is given.
        QPointer<TDragDropPanel> self(this);
        for (const QString& file : files) {
            // A handler may delete the panel or leave an operation running. Either ends the loop:
            // if the first of three files does so, the other two are dropped.
            if (!self || qb::OperationBusy::active())
                return;
            emit OnFileDropped(file);
        }
    });
}

void TDragDropPanel::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrag(event->mimeData(), event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TDragDropPanel::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrag(event->mimeData(), event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TDragDropPanel::dropEvent(QDropEvent* event) {
    if (!acceptsDrag(event->mimeData(), event->source())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    deliverDrop(event->mimeData(), event->source());
}
