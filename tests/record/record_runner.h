#pragma once

// Runs the built zelvo-record against a simulated board of the test's own.
#include "../board/board_process.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace recordtest {

struct Result {
    int status = -1; // -1: crashed or did not end
    QByteArray out;
    QByteArray err;
};

inline void startRecord(QProcess& process, const QStringList& arguments,
                        const std::function<void()>& inChild = {}) {
    if (inChild) process.setChildProcessModifier(inChild);
    process.start(ZELVO_RECORD_EXE, arguments);
}

// The test's environment with NAME=VALUE entries added or replaced.
inline QProcessEnvironment environmentWith(const QStringList& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extra)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    return env;
}

inline Result finish(QProcess& process, int waitMs = 60000) {
    Result result;
    if (!process.waitForFinished(waitMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline Result record(const QStringList& arguments, const std::function<void()>& inChild = {}) {
    QProcess process;
    startRecord(process, arguments, inChild);
    return finish(process);
}

// A board of the test's own, without noise; its log holds every byte it received.
// With a link, it publishes its line at link().
struct Board {
    explicit Board(QStringList arguments = {}, bool withLink = false)
        : process(QStringList{"--noise", "0", "--log", dir.filePath("board.log")} +
                  (withLink ? QStringList{"--link", dir.filePath("board")} : QStringList()) +
                  arguments) {}
    bool start() { return process.start(); }
    QString port() const { return process.slavePath(); }
    QString link() const { return dir.filePath("board"); }
    QList<int> logged() const {
        QList<int> bytes;
        QFile file(dir.filePath("board.log"));
        if (!file.open(QIODevice::ReadOnly)) return bytes;
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
            if (fields.size() == 2) bytes << fields[1].toInt();
        }
        return bytes;
    }
    // The log once it ends with `tail`: bytes sent last may reach it after
    // the sender has ended.
    QList<int> loggedEndingWith(const QList<int>& tail) const {
        QList<int> bytes = logged();
        for (int i = 0; i < 200 && bytes.mid(bytes.size() - tail.size()) != tail; ++i) {
            QTest::qWait(25);
            bytes = logged();
        }
        return bytes;
    }
    QTemporaryDir dir;
    BoardProcess process;
};

// Rows of a CSV text, a line ending in CR included.
inline QList<QStringList> csvRows(const QByteArray& text) {
    QList<QStringList> rows;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            rows << QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line).split(',');
    return rows;
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace recordtest
