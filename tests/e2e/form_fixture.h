#pragma once

// The main window as the user has it (language texts loaded, captions set, wait windows made),
// against the simulated receiver, with channel settings on both sides.
#include "program_fixture.h"
#include "riavvio.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTimer>

#include <functional>

#include <vector>

namespace e2e {

inline const QString kEnigma = "/var/tuxbox/config/enigma";

// The user's channel settings on the receiver: a name for every row of the selection table.
inline QMap<QString, QByteArray> UserSettings() {
    return {
        {"/var/etc/satellites.xml", "<satellites owner=\"user\"/>\n"},
        {kEnigma + "/bouquets.tv", "user bouquets tv\n"},
        {kEnigma + "/userbouquet.favourites.tv", "user favourites\n"},
        {kEnigma + "/userbouquet.favourites.tv.bak", "backup of the favourites\n"},
        {kEnigma + "/services", "user services\n"},
        {kEnigma + "/services.org", "original services\n"},
        {kEnigma + "/config", "user config\n"},
        {kEnigma + "/registry", "user registry\n"},
        {kEnigma + "/playlist.epl", "user playlist\n"},
        {kEnigma + "/timeOffsetMap", "user offsets\n"},
        {kEnigma + "/timers", "user timers\n"},
        {kEnigma + "/notes.txt", "not a setting\n"},
    };
}

// Records every value a progress bar takes.
struct BarRecorder {
    std::vector<int> values;
    QMetaObject::Connection connection;
    explicit BarRecorder(QProgressBar* bar) {
        bar->setValue(0);
        connection =
            QObject::connect(bar, &QProgressBar::valueChanged, [this](int v) { values.push_back(v); });
    }
    ~BarRecorder() { QObject::disconnect(connection); }
};

// The wait window's caption and status line as they change while a workflow runs: a look every
// millisecond of the program's own waits, each change kept once. A state shorter than a look may be
// missed, so a check asks for order and for the long states, not for every one.
struct WaitTextRecorder {
    QStringList seen; // "caption|status"
    QTimer timer;
    explicit WaitTextRecorder(TWAITform* w) {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this, w] {
            if (!w->isVisible()) return;
            const QString now = w->windowTitle() + "|" + w->LBL1->text();
            if (seen.isEmpty() || seen.back() != now) seen << now;
        });
        timer.start();
    }
    // Every state seen is one of expected, in its order (repeats of one state allowed), and each of
    // required was seen; states that match none of expected are allowed where wildcard says so.
    ::testing::AssertionResult follows(const QStringList& expected, const QStringList& required,
                                       const std::function<bool(const QString&)>& wildcard = {}) const {
        int at = 0;
        for (const QString& s : seen) {
            const int i = int(expected.indexOf(s, at));
            if (i >= 0) {
                at = i;
                continue;
            }
            if (wildcard && wildcard(s)) continue;
            return ::testing::AssertionFailure() << "out of order or unknown: " << s.toStdString() << "\nseen: "
                                                 << seen.join(" / ").toStdString();
        }
        for (const QString& r : required)
            if (!seen.contains(r))
                return ::testing::AssertionFailure() << "never shown: " << r.toStdString() << "\nseen: "
                                                     << seen.join(" / ").toStdString();
        return ::testing::AssertionSuccess();
    }
};

// Whether a window was on screen as each box came up (the end box must not stand in front of a
// wait window with its full bar).
struct ShownAtBoxes {
    std::vector<bool> visible;
    ShownAtBoxes(qb::ScriptedResponder& ui, QWidget* window) {
        ui.onBox = [this, window](const qb::ShownBox&) { visible.push_back(window->isVisible()); };
    }
};

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes that differ from the simulator's defaults and from an erased flash, the same for a seed.
inline QByteArray Pattern(int size, quint32 seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = char(seed >> 24);
    }
    return b;
}

inline QStringList FilesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

} // namespace e2e

class FormTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        scenario.settings.clear(); // each test puts the channel settings it needs
        QDir().mkpath(home.filePath("app/Locale"));
        ASSERT_TRUE(QFile::copy(QB_SOURCE_DIR "/app/Locale/English.locale.txt",
                                home.filePath("app/Locale/English.locale.txt")));
        Form1->FormShow();
        ASSERT_FALSE(Form1->EndRequested);
        ASSERT_FALSE(Form1->GetStr(21).isEmpty());
        Form1->IP->setText("127.0.0.1");
        Form1->Login->setText(scenario.user);
        Form1->Password->setText(scenario.password);
    }

    QString dataPath(const QString& name) const { return Form1->DataPath(name); }

    // The shell lines the receiver got that hold the text, in order.
    QStringList shellLines(const QString& holding) const { return receiver.commandLog().filter(holding); }
    // The same, the exit-status marker taken off the commands that carry it.
    QStringList shellCommands(const QString& holding) const { return withoutMarkers(shellLines(holding)); }
    static QStringList withoutMarkers(QStringList out) {
        for (QString& l : out)
            l = QString::fromLatin1(qb::ResponseWatchers::withoutMarker(l.toLatin1().toStdString()).c_str());
        return out;
    }
    // The shell lines that start the tool at path (not the ones that place it or make it executable).
    QStringList toolRuns(const QString& path) const {
        QStringList out;
        for (const QString& line : receiver.commandLog())
            if (line == path || line.startsWith(path + " ")) out << line;
        return out;
    }

    // Boxes shown so far, as "kind|text".
    std::vector<QString> boxTexts() const {
        std::vector<QString> out;
        for (const auto& b : ui.boxes)
            out.push_back(b.text);
        return out;
    }
    bool boxShown(qb::BoxKind kind, const QString& text) const {
        for (const auto& b : ui.boxes)
            if (b.kind == kind && b.text == text) return true;
        return false;
    }
    // Which step icon an image shows: 0 running, 1 done, 2 failed, -1 none.
    static int iconOf(QLabel* im) {
        const QPixmap p = im->pixmap();
        if (p.isNull()) return -1;
        for (int i = 0; i < 3; ++i)
            if (p.toImage() == Form1->ImageList1[size_t(i)].toImage()) return i;
        return -2;
    }
    template <typename Images> static std::vector<int> iconsOf(const Images& images) {
        std::vector<int> out;
        for (QLabel* im : images)
            out.push_back(iconOf(im));
        return out;
    }

    QString texts(std::initializer_list<int> numbers, const QString& joint = CR) const {
        QStringList parts;
        for (int n : numbers)
            parts << Form1->GetStr(n);
        return parts.join(joint);
    }
};
