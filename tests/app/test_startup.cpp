// The program itself, started as a child process, headless.
#include "core/ini.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Runs the built program as a child process and judges it by its exit code, its standard output
// and the files it leaves. startProgram points the home, temporary and configuration folders into
// one temporary directory and sets a time after which the program quits. A test lays out that
// directory before the start: the first one adds a locale file and an INI file, the second leaves
// both out. The checks search the output for marks such as caption=, page= and box=.
struct ProgramRun {
    int exitCode = -1;
    bool finished = false;
    QString out;
};

ProgramRun startProgram(const QString& home, int quitAfterMs) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QB_HOME", home);
    env.insert("TMPDIR", home + "/tmp");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QB_TEST_AUTO_ANSWER", "1");
    env.insert("QB_TEST_QUIT_AFTER_MS", QString::number(quitAfterMs));
    p.setProcessEnvironment(env);
    p.start(QB_BINARY_DIR "/app/quillbarrow", {});
    ProgramRun r;
    // Twenty seconds is above the quit times passed in, 500 and 10000 ms, so running into it means
    // the program hangs. The result is also false if it could not be started; look at finished
    // before trusting exitCode.
    r.finished = p.waitForFinished(20000);
    if (!r.finished)
        p.kill();
    r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return r;
}

void copyLocale(const QString& home) {
    QDir().mkpath(home + "/Locale");
    QDir().mkpath(home + "/tmp");
    ASSERT_TRUE(QFile::copy(QB_SOURCE_DIR "/app/Locale/English.locale.txt", home + "/Locale/English.locale.txt"));
}

} // namespace

TEST(Startup, OpensOnTheAboutPageWithItsCaptionAndKeepsTheIniFile) {
    QTemporaryDir dir;
    const QString home = dir.path();
    copyLocale(home);
    QFile ini(home + "/quillbarrow.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The password line carries no prefix here; the run has to turn it into a protected one.
    ini.write("# THIS FILE IS GENERATED AUTOMATICALLY\r\n# PLEASE DON'T EDIT IT!!!\r\n\r\nv2.0\r\n0\r\nadmin\r\n"
              "plain-secret\r\n127.0.0.1\r\n\r\n\r\n\r\n\r\n\r\n1\r\n1\r\n0\r\n\r\n## EOF\r\n");
    ini.close();

    const ProgramRun r = startProgram(home, 500);
    ASSERT_TRUE(r.finished) << "the program did not end";
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("caption=Quillbarrow - v2.0")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("page=3")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("box=")) << r.out.toStdString();

    // Closing wrote the file again: the same values, the password no longer in the clear.
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray written = ini.readAll();
    EXPECT_TRUE(written.contains("\r\nadmin\r\n"));
    EXPECT_TRUE(written.contains("\r\n127.0.0.1\r\n"));
    EXPECT_FALSE(written.contains("plain-secret"));
    EXPECT_TRUE(written.contains(qb::kProtectedPrefix));
    // The program's temporary folder ends in the user id, such as qbtmp-1000 for user 1000, and
    // must be gone after a normal end.
    EXPECT_FALSE(QDir(home + "/tmp").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).contains(QString("qbtmp-") + QString::number(getuid())));
}

TEST(Startup, WithoutLocaleFilesTheProgramSaysSoAndEnds) {
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/tmp");
    // The quit time is only a backstop: the program has to end by itself, with a non-zero code.
    const ProgramRun r = startProgram(dir.path(), 10000);
    ASSERT_TRUE(r.finished) << "the program did not end";
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("box=Locale text file not found!! Unable to run!")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("caption=")) << "it ran on instead of ending";
}
