// Crafted flash images and multiboot backups through the real install and restore: links, folders
// and tar members that point out of the new image folder. Whatever a case holds, nothing on the
// receiver outside that folder changes (the boot menu file aside, when the image went in), and the
// end message says what happened.
#include "tar_fixture.h"
#include "mb_fixture.h"

#include "archive/ktZip.h"
#include "core/backuparchive.h"
#include "core/imagefile.h"
#include "core/messages.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>

#include <functional>

#include <sys/sysmacros.h>

using e2e::kEnigma;
using qb::BoxResult;
using ::testing::HasSubstr;

namespace {

// Every entry of the receiver's tree but the ones under skipped paths: type, mode, and the bytes'
// hash or the link's target.
QMap<QString, QString> TreeOf(const QString& root, const QStringList& skipped) {
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size());
        bool skip = false;
        for (const QString& s : skipped)
            skip = skip || rel == s || rel.startsWith(s + "/");
        if (skip) continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        QString what = QString::number(st.st_mode, 8);
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
            what += " -> " + QString::fromLocal8Bit(buf, n > 0 ? int(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                what += " " + QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
        }
        out.insert(rel, what);
    }
    return out;
}

using e2e::kTarEnd;
using e2e::TarMember;
using e2e::TarPax;

// The receiver's victims: what a crafted image or archive would reach.
const char* kVictim = "/var/etc/victim";

} // namespace

class Hostile : public MbPageTest {
  protected:
    void SetUp() override {
        MbPageTest::SetUp();
        scenario.loopMounts = true;
        images = {"Old one"};
        scenario.files[kVictim] = "the receiver's own\n";
        scenario.files["/var/etc/victim.d/keep"] = "kept\n";
    }

    QStringList outside(bool menuChanges) const {
        // The new image folder is the only place written, with the boot menu file when the image
        // goes in; /tmp holds the shell's and the simulator's own files.
        QStringList s = {folder(1), "/proc", "/dev/pts", "/tmp"};
        if (menuChanges) s << mp + "/tools/lcdmenu.conf";
        return s;
    }

    QString dropImage(const QByteArray& bytes) {
        const QString image = home.filePath("images/crafted.img");
        e2e::WriteFile(image, bytes);
        ui.boxAnswers = {BoxResult::Yes};
        answerName("Crafted");
        qb::RunGuarded([&] { Form1->DragDropPanel2FileDropped(image); });
        return ui.boxes.empty() ? QString() : ui.boxes.back().text;
    }

    QString restoreArchive(const QByteArray& tar) {
        QTemporaryDir src;
        e2e::WriteFile(src.filePath("imgbkp"), tar);
        qb::TZip zip;
        zip.Overwrite = true;
        std::copy_n(qb::kMultibootBackupMarker, 16, zip.ArcMarker.begin());
        const QByteArray label = "Crafted";
        std::copy_n(label.constData(), label.size(), zip.ArcLabel.begin());
        zip.ArcValue = std::int32_t(tar.size());
        const QString path = home.filePath("backups/crafted.qbz");
        QDir().mkpath(home.filePath("backups"));
        EXPECT_TRUE(zip.Compress(path.toStdString(), {src.filePath("imgbkp").toStdString()}, ""));
        ui.boxAnswers = {BoxResult::Yes, BoxResult::OK};
        qb::RunGuarded([&] { Form1->Multiboot_Restore(path); });
        return ui.boxes.empty() ? QString() : ui.boxes.back().text;
    }
};

// Links by both kinds (relative from the name's own folder, and absolute) at every name the install
// writes into the new folder; a folder where a file goes; a link at the start script itself.
struct ImageCase {
    std::string name;
    std::function<void(e2e::FsTree&)> craft; // changes to the cramfs tree
    bool installed;                          // else refused, with this in the message
    const char* refusal = "";
    bool noSite = false; // busybox ftpd, whose STOR follows any link (pyftpdlib: relative ones only)
};

// The link's target seen from a name in /hdd/image/1: relative (climbing to the root) or absolute.
QString Rel(const QString& name, const QString& target) {
    return QString("../").repeated(3 + int(name.count('/'))) + target.mid(1);
}

std::vector<ImageCase> ImageCases() {
    std::vector<ImageCase> out;
    out.push_back({"ordinary image", [](e2e::FsTree&) {}, true});
    out.push_back({"ordinary image, busybox ftpd", [](e2e::FsTree&) {}, true, "", true});
    for (const bool absolute : {false, true}) {
        for (const char* at :
             {"Image.info", "go", "etc/init.d/rcS_org", "var_init/etc/satellites.xml",
              "var_init/etc/.qbnew.satellites.xml", "var_init/tuxbox/config/enigma/.qbnew.services",
              "var_init/tuxbox/config/enigma/services"}) {
            const QString name = at;
            // var_init's content lands in var: the link stands at var/... when the program writes.
            const QString placed = name.startsWith("var_init/") ? "var" + name.mid(8) : name;
            out.push_back(
                {QString("link at %1 (%2)").arg(name, absolute ? "absolute" : "relative").toStdString(),
                 [=](e2e::FsTree& t) {
                     t.files.remove(name);
                     t.links[name] = absolute ? QString(kVictim) : Rel(placed, kVictim);
                 },
                 true, "", absolute});
        }
        out.push_back({absolute ? "link at etc/init.d/rcS (absolute)" : "link at etc/init.d/rcS (relative)",
                       [=](e2e::FsTree& t) {
                           t.files.remove("etc/init.d/rcS");
                           t.links["etc/init.d/rcS"] =
                               absolute ? QString(kVictim) : Rel("etc/init.d/rcS", kVictim);
                       },
                       false, qb::msg::InstallLinkInTree, absolute});
    }
    out.push_back({"link to a folder at Image.info",
                   [](e2e::FsTree& t) { t.links["Image.info"] = "/var/etc/victim.d"; }, true, "", true});
    out.push_back({"folder at Image.info and at services",
                   [](e2e::FsTree& t) {
                       t.files["Image.info/inside"] = "a folder\n";
                       t.files.remove("var_init/tuxbox/config/enigma/services");
                       t.files["var_init/tuxbox/config/enigma/services/inside"] = "a folder\n";
                   },
                   true});
    return out;
}

TEST_F(Hostile, ImagesWriteNothingOutsideTheirFolder) {
    const auto cases = ImageCases();
    const auto user = e2e::UserSettings();
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.stop();
        images = {"Old one"};
        ui.boxes.clear();
        scenario.knobs["ftp_no_site"] = c.noSite ? "1" : "0";
        START_MB_RECEIVER_OR_SKIP();
        e2e::FsTree cram = e2e::CramTree(true);
        c.craft(cram);
        const e2e::FsTree sq = e2e::SquashTree();
        const QByteArray bytes = e2e::MakeFlashImage(home.filePath("work"), cram, &sq);
        const auto before = TreeOf(receiver.rootPath(), outside(c.installed));
        const QString end = dropImage(bytes);
        const auto after = TreeOf(receiver.rootPath(), outside(c.installed));
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(after.value(it.key(), "(gone)"), it.value()) << it.key().toStdString();
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            EXPECT_TRUE(before.contains(it.key())) << "new: " << it.key().toStdString();
        const QString dir = folder(1);
        if (c.installed) {
            EXPECT_EQ(end, Form1->GetStr(83)) << end.toStdString();
            EXPECT_EQ(listed(), QStringList({"Old one", "Crafted"}));
            // What the program wrote is in the folder, as regular files.
            EXPECT_EQ(receiver.file(dir + "/Image.info"), "name=Crafted\n");
            EXPECT_EQ(receiver.file(dir + "/go"), qb::CarriedTool("GO"));
            EXPECT_EQ(receiver.file(dir + "/etc/init.d/rcS_org"), e2e::kImageRcs);
            for (const char* f : {"go", "etc/init.d/rcS", "etc/init.d/rcS_org"})
                EXPECT_EQ(e2e::ModeOf(receiver.rootPath() + dir + "/" + f), 0100755 & 07777) << f;
            for (const char* f :
                 {"Image.info", "var/etc/satellites.xml", "var/tuxbox/config/enigma/services"})
                EXPECT_TRUE(QFileInfo(receiver.rootPath() + dir + "/" + f).isFile() &&
                            !QFileInfo(receiver.rootPath() + dir + "/" + f).isSymLink())
                    << f;
            EXPECT_EQ(receiver.file(dir + "/var/etc/satellites.xml"), user.value("/var/etc/satellites.xml"));
            EXPECT_EQ(receiver.file(dir + "/var/tuxbox/config/enigma/services"),
                      user.value(kEnigma + "/services"));
            EXPECT_FALSE(receiver.exists(dir + "/var/tuxbox/config/enigma/.qbnew.services"));
            EXPECT_FALSE(receiver.exists(dir + "/var/etc/.qbnew.satellites.xml"));
        } else {
            EXPECT_THAT(end.toStdString(), HasSubstr(c.refusal));
            EXPECT_THAT(end.toStdString(), HasSubstr(qb::msg::InstallNothingLeft(dir).toStdString()));
            EXPECT_EQ(listed(), QStringList({"Old one"}));
            EXPECT_FALSE(receiver.exists(dir));
        }
        expectWorkingFilesGone();
        EXPECT_EQ(receiver.file(kVictim), "the receiver's own\n");
    }
}

// Tar members that another receiver's tar may write outside the folder: each refused before
// anything is sent, by both link kinds.
struct ArchiveCase {
    std::string name;
    QByteArray tar;
    bool restored;
};

std::vector<ArchiveCase> ArchiveCases() {
    std::vector<ArchiveCase> out;
    for (const bool absolute : {false, true}) {
        const QByteArray out1 = absolute ? "/var/etc" : "../../../var/etc";
        const QByteArray how = absolute ? " (absolute)" : " (relative)";
        auto add = [&](const char* what, const QByteArray& tar) {
            out.push_back({(QByteArray(what) + how).toStdString(), tar + kTarEnd, false});
        };
        add("hard link to a symbolic link, a member below it",
            TarMember("./", '5') + TarMember("./l", '2', {}, out1) + TarMember("./h", '1', {}, "./l") +
                TarMember("./h/victim", '0', "overwritten\n"));
        add("pax path out of the folder",
            TarMember("./", '5') +
                TarPax("path=" + (absolute ? out1 : QByteArray("a/../../../../var/etc")) + "/victim") +
                TarMember("./harmless", '0', "overwritten\n"));
        add("pax rename of a symbolic link, a member below it",
            TarMember("./", '5') + TarPax("path=./var") + TarMember("./harmless", '2', {}, out1) +
                TarMember("./var/victim", '0', "overwritten\n"));
        add("GNU header whose prefix leaves",
            TarMember("./", '5', {}, {}, true) + TarMember("victim", '0', "overwritten\n", {}, true,
                                                     absolute ? out1 : QByteArray("../../../var/etc")));
        add("pax linkpath out of the folder",
            TarMember("./", '5') + TarPax("linkpath=" + out1 + "/victim") + TarMember("./h", '1', {}, "./x"));
    }
    return out;
}

TEST_F(Hostile, ArchivesWriteNothingOutsideTheirFolder) {
    const auto cases = ArchiveCases();
    for (const ArchiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.stop();
        images = {"Old one"};
        ui.boxes.clear();
        START_MB_RECEIVER_OR_SKIP();
        const auto before = TreeOf(receiver.rootPath(), outside(false));
        const QString end = restoreArchive(c.tar);
        const auto after = TreeOf(receiver.rootPath(), outside(false));
        EXPECT_EQ(after, before);
        EXPECT_THAT(end.toStdString(), HasSubstr("which would be written outside the image folder"));
        EXPECT_TRUE(receiver.ftpLog().filter("STOR").isEmpty());
        EXPECT_EQ(listed(), QStringList({"Old one"}));
        EXPECT_EQ(receiver.file(kVictim), "the receiver's own\n");
    }
}

// A backup as the receiver's own tar writes it (GNU headers, ././@LongLink members for long names
// and long link targets, a hard-linked device node) still goes back whole.
TEST_F(Hostile, TheReceiversOwnTarStillRestores) {
    START_MB_RECEIVER_OR_SKIP();
    const QString tree = home.filePath("tree");
    const QString longDir = "usr/share/" + QString(110, 'd');
    e2e::WriteFile(tree + "/Image.info", "name=Crafted\n");
    e2e::WriteFile(tree + "/" + longDir + "/" + QString(40, 'f'), "long name\n");
    e2e::WriteFile(tree + "/bin/busybox", "busybox\n");
    QDir().mkpath(tree + "/dev");
    QDir().mkpath(tree + "/lib");
    ASSERT_TRUE(QFile::link("../bin/busybox", tree + "/bin/sh"));
    ASSERT_TRUE(QFile::link("../" + longDir + "/" + QString(40, 'f'), tree + "/lib/longtarget"));
    ASSERT_EQ(::mknod(QFile::encodeName(tree + "/dev/null").constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::link(QFile::encodeName(tree + "/dev/null").constData(),
                     QFile::encodeName(tree + "/dev/null2").constData()),
              0);
    const QString tarPath = home.filePath("img.tar");
    QProcess p;
    p.setWorkingDirectory(tree);
    p.start("busybox", {"tar", "-cvf", tarPath, "."});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray tar = e2e::ReadFile(tarPath);
    ASSERT_TRUE(tar.contains("././@LongLink"));
    ASSERT_EQ(qb::TarProblem(tarPath), "");

    const auto before = TreeOf(receiver.rootPath(), outside(true));
    const QString end = restoreArchive(tar);
    EXPECT_EQ(end, Form1->GetStr(240));
    EXPECT_EQ(TreeOf(receiver.rootPath(), outside(true)), before);
    const QString dir = receiver.rootPath() + folder(1);
    EXPECT_EQ(e2e::ReadFile(dir + "/" + longDir + "/" + QString(40, 'f')), "long name\n");
    EXPECT_EQ(QFile::symLinkTarget(dir + "/lib/longtarget"), dir + "/" + longDir + "/" + QString(40, 'f'));
    EXPECT_TRUE(QFileInfo(dir + "/bin/sh").isSymLink());
    struct stat a {
    }, b{};
    ASSERT_EQ(::lstat(QFile::encodeName(dir + "/dev/null").constData(), &a), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(dir + "/dev/null2").constData(), &b), 0);
    EXPECT_TRUE(S_ISCHR(a.st_mode));
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(listed(), QStringList({"Old one", "Crafted"}));
}

// An unpack that fails with the squashfs still mounted: unmounted before anything goes, and when
// it cannot be, nothing descends into it and the message says what is left.
TEST_F(Hostile, AMountedSquashfsIsNeverRemovedThrough) {
    struct Case {
        const char* name;
        bool busy;
    } cases[] = {{"unmountable", false}, {"busy", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.stop();
        images = {"Old one"};
        ui.boxes.clear();
        // un mounts the squashfs part as the real one does, then fails; a process left inside
        // the mount keeps it busy.
        e2e::WriteFile(home.filePath("tools/UN"),
                       QByteArray("#!/bin/sh\ncd \"$2\" || exit 0\n"
                                  "dd if=img of=sqsh.tmp bs=512 skip=2304 2>/dev/null\n"
                                  "mkdir sqshdir\nmount -t squashfs -o loop sqsh.tmp sqshdir\n") +
                           (c.busy
                                ? "(trap '' HUP; cd sqshdir && while [ ! -e /tmp/release ]; do sleep 1; done)"
                                  " </dev/null >/dev/null 2>&1 &\n"
                                : "") +
                           "echo \"*** ERROR cpy\"\n");
        qputenv("QB_TOOLS_DIR", home.filePath("tools").toLocal8Bit());
        START_MB_RECEIVER_OR_SKIP();
        e2e::FsTree cram = e2e::CramTree(true);
        const e2e::FsTree sq = e2e::SquashTree();
        const QString end = dropImage(e2e::MakeFlashImage(home.filePath("work"), cram, &sq));
        EXPECT_THAT(end.toStdString(), HasSubstr(Form1->GetStr(143).toStdString()));
        EXPECT_FALSE(receiver.exists(folder(1)));
        EXPECT_EQ(listed(), QStringList({"Old one"}));
        if (!c.busy) {
            EXPECT_THAT(end.toStdString(), HasSubstr(qb::msg::InstallNothingLeft(folder(1)).toStdString()));
            expectWorkingFilesGone();
        } else {
            EXPECT_THAT(end.toStdString(),
                        HasSubstr(qb::msg::InstallSquashfsMounted(folder(1), mp).toStdString()));
            // The mounted tree is whole, and no removal named it.
            EXPECT_EQ(receiver.file(mp + "/sqshdir/etc/squash-only"), "squashfs\n");
            EXPECT_TRUE(receiver.exists(mp + "/sqsh.tmp"));
            for (const QString& line : receiver.commandLog().filter("rm -rf"))
                EXPECT_FALSE(line.contains("sqshdir")) << line.toStdString();
            EXPECT_FALSE(receiver.exists(mp + "/img"));
            receiver.setFile("/tmp/release", "");
            settle(1500);
        }
        qunsetenv("QB_TOOLS_DIR");
    }
}

// Folders written into after an earlier image or archive put links there: the rename's Image.info
// and the boot menu file's temporary name, each link kind, on the server that follows them all.
TEST_F(Hostile, RenameAndBootMenuWriteThroughNoLink) {
    scenario.knobs["ftp_no_site"] = "1";
    scenario.files["/var/etc/victim2"] = "the receiver's other\n";
    START_MB_RECEIVER_OR_SKIP();
    const QString root = receiver.rootPath();
    QFile::remove(root + folder(0) + "/Image.info");
    ASSERT_TRUE(QFile::link(kVictim, root + folder(0) + "/Image.info"));
    ASSERT_TRUE(QFile::link("../../var/etc/victim2", root + mp + "/tools/lcdmenu.conf.new"));
    const auto before = TreeOf(root, {folder(0), mp + "/tools", "/proc", "/dev/pts", "/tmp"});
    Form1->LB_img->setCurrentRow(0);
    Form1->LB_imgClick(Form1->LB_img);
    answerName("Renamed");
    ui.boxes.clear();
    qb::RunGuarded([&] { Form1->SBrinomina->click(); });
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.back().text.toStdString();
    EXPECT_EQ(TreeOf(root, {folder(0), mp + "/tools", "/proc", "/dev/pts", "/tmp"}), before);
    EXPECT_EQ(receiver.file(kVictim), "the receiver's own\n");
    EXPECT_EQ(receiver.file("/var/etc/victim2"), "the receiver's other\n");
    EXPECT_FALSE(QFileInfo(root + folder(0) + "/Image.info").isSymLink());
    EXPECT_EQ(receiver.file(folder(0) + "/Image.info"), "name=Renamed\n");
    EXPECT_EQ(receiver.file(mp + "/tools/lcdmenu.conf"),
              qb::WriteBootMenu(bootEntry, 2, flashName, {"Renamed"}, textAlign, menuColor));
    EXPECT_FALSE(receiver.exists(mp + "/tools/lcdmenu.conf.new"));
}
