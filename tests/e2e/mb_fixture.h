#pragma once

// The multiboot page against the simulated receiver: flash images made here (a big-endian cramfs
// of a small tree, padded to block 2304, then a squashfs), a multiboot device on the receiver
// with its boot menu file, and the name dialog answered as the user types.
#include "form_fixture.h"

#include "core/bootmenu.h"
#include "core/textutil.h"
#include "platform/resources.h"
#include "sim_scenarios.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

// Readable failure messages for names and lists.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace e2e {

constexpr qint64 kSquashfsOffset = 2304 * 512;

struct FsTree {
    QMap<QString, QByteArray> files; // relative path -> bytes
    QMap<QString, QString> links;    // relative path -> target
};

inline void MakeTree(const QString& dir, const FsTree& t) {
    QDir().mkpath(dir);
    for (auto it = t.files.cbegin(); it != t.files.cend(); ++it)
        WriteFile(dir + "/" + it.key(), it.value());
    for (auto it = t.links.cbegin(); it != t.links.cend(); ++it) {
        QDir().mkpath(QFileInfo(dir + "/" + it.key()).absolutePath());
        QFile::link(it.value(), dir + "/" + it.key());
    }
}

inline QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + " failed: " + QString::fromLocal8Bit(p.readAll());
    return {};
}

// A flash image as the receiver's: the cramfs part (big-endian) from byte 0, padded to block 2304,
// then the squashfs part; without a squashfs tree only the cramfs part.
inline QByteArray MakeFlashImage(const QString& work, const FsTree& cram, const FsTree* squash) {
    QDir(work).removeRecursively();
    MakeTree(work + "/cram", cram);
    QString why = Run("mkfs.cramfs", {"-N", "big", work + "/cram", work + "/cram.img"});
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    QByteArray img = ReadFile(work + "/cram.img");
    if (!squash) return img;
    EXPECT_LE(img.size(), kSquashfsOffset);
    img.append(QByteArray(int(kSquashfsOffset - img.size()), '\0'));
    MakeTree(work + "/sq", *squash);
    why = Run("mksquashfs",
              {work + "/sq", work + "/sq.img", "-noappend", "-quiet", "-comp", "gzip", "-no-progress"});
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    return img + ReadFile(work + "/sq.img");
}

// The image's own start script: two jffs2 mounts among other lines, CR LF ended.
inline const QByteArray kImageRcs = "#!/bin/sh\r\n"
                                    "mount -t proc proc /proc\r\n"
                                    "mount -t jffs2 /dev/mtdblock/1 /var\r\n"
                                    "echo starting\r\n"
                                    "  mount -t jffs2 /dev/mtdblock/2 /data # second\r\n"
                                    "/bin/enigma &\r\n";

inline FsTree CramTree(bool varInit) {
    FsTree t;
    t.files["bin/tool"] = "cramfs tool\n";
    t.files["etc/both"] = "from cramfs\n";
    t.files["etc/init.d/rcS"] = kImageRcs;
    t.files["root/.profile"] = "cramfs root\n";
    t.links["lib/link"] = "../bin/tool";
    if (varInit) {
        t.files["var_init/keep"] = "from var_init\n";
        t.files["var_init/etc/satellites.xml"] = "<satellites owner=\"factory\"/>\n";
        t.files["var_init/tuxbox/config/enigma/services"] = "factory services\n";
        t.files["var_init/tuxbox/config/enigma/bouquets.tv"] = "factory bouquets\n";
    }
    return t;
}

inline FsTree SquashTree() {
    FsTree t;
    t.files["etc/both"] = "from squashfs\n";
    t.files["etc/squash-only"] = "squashfs\n";
    t.files["usr/share/data"] = "data\n";
    t.files["var/keep"] = "from squashfs var\n";
    t.files["var/squash-var"] = "var\n";
    t.files["root/secret"] = "squashfs root\n";
    return t;
}

inline int ModeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

} // namespace e2e

class MbPageTest : public FormTest {
  protected:
    QString mp = "/hdd";
    QString flashName = "Flash";
    QStringList images; // names of the image folders already on the device
    int bootEntry = 0;  // default_entry of the boot menu file
    int textAlign = 1, menuColor = 3;
    QTimer nameAnswer;

    void SetUp() override {
        FormTest::SetUp();
        const auto files = e2e::UserSettings();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            scenario.files[it.key()] = it.value();
    }

    void TearDown() override {
        nameAnswer.stop();
        qunsetenv("QB_TOOLS_DIR");
        FormTest::TearDown();
    }

    QByteArray menuFile() const {
        return qb::WriteBootMenu(bootEntry, int(images.size()) + 1, flashName, images, textAlign, menuColor);
    }

    // The device with its boot menu and one folder for each image, and the plugin, before the
    // receiver starts; running names the image the receiver runs ('' the flash).
    void putDevice(const QString& running = QString()) {
        qb::sim::addPlugin(scenario);
        scenario.files[mp + "/tools/lcdmenu.conf"] = menuFile();
        for (int k = 0; k < images.size(); ++k) {
            scenario.files[mp + "/image/" + QString::number(k) + "/Image.info"] =
                qb::ImageInfoText(images[k]);
            scenario.files[mp + "/image/" + QString::number(k) + "/marker"] =
                "folder of " + images[k].toUtf8();
        }
        if (!running.isEmpty()) qb::sim::addRunningImage(scenario, running);
    }

    // The page detects the device as the user's first showing of the page does.
    void detect() {
        Form1->ResetMOUNTPOINT();
        Form1->SB_MultibootClick();
        ASSERT_EQ(Form1->MountPoint, mp) << log().toStdString();
        ASSERT_EQ(Form1->ImageCount, images.size() + 1);
        // What follows is the test's own traffic.
        receiver.clearCommandLog();
        receiver.clearFtpLog();
        ui.boxes.clear();
    }

    // Answers the next name dialog with typed (as the field takes it: at most 16 characters).
    void answerName(const QString& typed) {
        nameAnswer.disconnect();
        nameAnswer.setInterval(5);
        QObject::connect(&nameAnswer, &QTimer::timeout, [this, typed] {
            if (!WAITform->isVisible() || !WAITform->ImageNameEdit->isVisible()) return;
            nameAnswer.stop();
            proposedName = WAITform->ImageNameEdit->text();
            WAITform->ImageNameEdit->setText(typed);
            WAITform->ImageNameOkButton->click();
        });
        nameAnswer.start();
    }
    QString proposedName;

    QString folder(int k) const { return mp + "/image/" + QString::number(k); }

    std::vector<int> icons() const { return iconsOf(Form1->installStepImages()); }

    QStringList listed() const {
        QStringList out;
        for (int i = 0; i < Form1->LB_img->count(); ++i)
            out << Form1->LB_img->item(i)->text();
        return out;
    }

    void expectWorkingFilesGone() {
        for (const char* f : {"img", "un", "unc", "sqsh.tmp", "sqshdir"})
            EXPECT_FALSE(receiver.exists(mp + "/" + f)) << f << " left on the device";
    }

    void expectClosed() {
        EXPECT_TRUE(Form1->isEnabled());
        EXPECT_FALSE(Form1->IdTelnet1.Connected());
        EXPECT_FALSE(QDir(Form1->TempFolder).exists());
    }
};

// The receiver with its multiboot device, detected, for the tests that run unc (PowerPC).
#define START_MB_RECEIVER_OR_SKIP()                                                                          \
    do {                                                                                                     \
        putDevice();                                                                                         \
        START_RECEIVER_OR_SKIP();                                                                            \
        if (!qb::sim::SimReceiver::ppcUnavailableReason().isEmpty())                                         \
            GTEST_SKIP() << "PowerPC programs (unc) do not run here: "                                       \
                         << qb::sim::SimReceiver::ppcUnavailableReason().toStdString();                      \
        detect();                                                                                            \
    } while (0)
