// The drop panel: files dropped from the desktop arrive one OnFileDropped each, in order, each
// handled to its end before the next; drags from inside the program are decided by OnDragOver.
#include "shdrdrop.h"

#include "platform/pump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>

#include <memory>

namespace {

// The local files come first in the order given, then the extra URLs, so a test can expect paths
// back in the same order. The caller owns the result and must keep it until the events are sent,
// since they hold only the raw pointer.
std::unique_ptr<QMimeData> Files(const QStringList& paths, const QList<QUrl>& extra = {}) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    urls << extra;
    mime->setUrls(urls);
    return mime;
}

// sendEvent returns after the panel has handled the event, so the accepted flag can be read at
// once. The event starts out ignored; only a handler that takes it makes this true.
bool Enter(TDragDropPanel& panel, const QMimeData* mime) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &enter);
    return enter.isAccepted();
}

// A drop as the toolkit delivers one from another program (no source inside this one): the drag
// enters first, and only a panel that took the enter gets the drop.
bool Drop(TDragDropPanel& panel, const QMimeData* mime) {
    // The answer is not needed here: after a refused enter the drop reaches no panel, stays
    // ignored and the function returns false. A test that calls Enter itself makes the panel see
    // two enters.
    Enter(panel, mime);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &drop);
    return drop.isAccepted();
}

// The connected lambda holds this Recorder's address, so it must neither move nor die while the
// panel can still emit.
struct Recorder {
    QStringList got;
    void attach(TDragDropPanel& panel) {
        QObject::connect(&panel, &TDragDropPanel::OnFileDropped, [this](const QString& p) { got << p; });
    }
};

} // namespace

TEST(DragDropPanel, OneCallPerDroppedFileInOrder) {
    TDragDropPanel panel;
    panel.SetActive(true);
    Recorder r;
    r.attach(panel);
    // A space and two-byte UTF-8 letters change when a path becomes a URL; equal strings at the
    // end show that the panel turns them back.
    const QStringList paths = {"/tmp/a image.img", "/tmp/b.img", "/tmp/c/\xC3\xA9t\xC3\xA9.qbz"};
    auto mime = Files(paths);
    EXPECT_TRUE(Enter(panel, mime.get()));
    EXPECT_TRUE(Drop(panel, mime.get()));
    EXPECT_TRUE(r.got.isEmpty()) << "the drop returns to the file manager before any file is handled";
    QApplication::processEvents();
    EXPECT_EQ(r.got, paths);
}

TEST(DragDropPanel, LongPathsArriveWhole) {
    TDragDropPanel panel;
    panel.SetActive(true);
    Recorder r;
    r.attach(panel);
    // 5 + 300 + 4 = 309 characters, too many for a fixed 256-byte path buffer.
    const QString longPath = "/tmp/" + QString(300, 'x') + ".img";
    auto mime = Files({longPath});
    Drop(panel, mime.get());
    QApplication::processEvents();
    EXPECT_EQ(r.got, QStringList{longPath});
}

TEST(DragDropPanel, EachFileIsHandledToItsEndBeforeTheNext) {
    TDragDropPanel panel;
    panel.SetActive(true);
    QStringList order;
    QObject::connect(&panel, &TDragDropPanel::OnFileDropped, [&](const QString& p) {
        // Were the second file delivered while the first handler pumps events, the list would read
        // begin 1, begin 2, end 2, end 1.
        order << "begin " + p;
        // a handler that keeps the window alive while it works, as a flash does
        for (int i = 0; i < 5; ++i)
            qb::ProcessMessages();
        order << "end " + p;
    });
    auto mime = Files({"/x/1.img", "/x/2.img"});
    Drop(panel, mime.get());
    QApplication::processEvents();
    EXPECT_EQ(order, (QStringList{"begin /x/1.img", "end /x/1.img", "begin /x/2.img", "end /x/2.img"}));
}

TEST(DragDropPanel, RefusesWhatItCannotTake) {
    const struct {
        const char* what;
        bool active;
        bool busy;
        QStringList files;
        QList<QUrl> extra;
        QStringList expected;
    } cases[] = {
        {"inactive panel", false, false, {"/tmp/a.img"}, {}, {}},
        {"an operation runs", true, true, {"/tmp/a.img"}, {}, {}},
        {"only a web address", true, false, {}, {QUrl("http://example.com/a.img")}, {}},
        {"web address among files", true, false, {"/tmp/a.img"}, {QUrl("ftp://h/b.img")}, {"/tmp/a.img"}},
    };
    // An empty expected list also means that both enter and drop must be refused. In the last row
    // the panel accepts the drop but leaves out the ftp address.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDragDropPanel panel;
        panel.SetActive(c.active);
        Recorder r;
        r.attach(panel);
        auto mime = Files(c.files, c.extra);
        {
            // The scope ends at the brace, before the events run. A file wrongly queued during the
            // operation would then still turn up in r.got, so the refusal has to happen at the
            // drop.
            std::unique_ptr<qb::BusyScope> busy;
            if (c.busy) busy = std::make_unique<qb::BusyScope>();
            EXPECT_EQ(Enter(panel, mime.get()), !c.expected.isEmpty());
            EXPECT_EQ(Drop(panel, mime.get()), !c.expected.isEmpty());
        }
        QApplication::processEvents();
        EXPECT_EQ(r.got, c.expected);
    }
}

TEST(DragDropPanel, ActiveFollowsSetActive) {
    TDragDropPanel panel;
    EXPECT_FALSE(panel.Active()) << "inactive after construction";
    EXPECT_FALSE(panel.acceptDrops());
    panel.SetActive(true);
    EXPECT_TRUE(panel.Active());
    EXPECT_TRUE(panel.acceptDrops());
    panel.SetActive(false);
    EXPECT_FALSE(panel.acceptDrops());
}

TEST(DragDropPanel, DragFromInsideTheProgramGoesThroughOnDragOver) {
    TDragDropPanel panel;
    panel.SetActive(true);
    QListWidget recent, other;
    QMimeData itemData; // what a list's drag carries: no file names
    itemData.setData("application/x-qabstractitemmodeldatalist", QByteArray("x"));

    // The source is passed by hand because a drag event built in a test has no way to name one.
    EXPECT_FALSE(panel.acceptsDrag(&itemData, &recent)) << "no OnDragOver: refused";
    panel.OnDragOver = [&](QObject* source) { return source == &recent; };
    EXPECT_TRUE(panel.acceptsDrag(&itemData, &recent));
    EXPECT_FALSE(panel.acceptsDrag(&itemData, &other));

    std::vector<QObject*> dropped;
    Recorder files;
    files.attach(panel);
    QObject::connect(&panel, &TDragDropPanel::OnDragDrop, [&](QObject* s) { dropped.push_back(s); });
    // The refused source is dropped first; had it got through, dropped would hold two entries with
    // it in front.
    panel.deliverDrop(&itemData, &other);
    panel.deliverDrop(&itemData, &recent);
    QApplication::processEvents();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], &recent);
    EXPECT_TRUE(files.got.isEmpty()) << "a drag from inside is not a dropped file";
}

TEST(DragDropPanel, CaptionIsPlainText) {
    TDragDropPanel panel;
    panel.setCaption("<b>Drop</b> & go");
    EXPECT_EQ(panel.caption(), "<b>Drop</b> & go");
}
