/*
 * Builds a one-off copy of the bench's netlist, runs ngspice on it in batch mode and turns the
 * tagged lines of the printed output into numbers. Each early return leaves `ok` false and puts
 * the reason in `log`. Once ngspice has started, `log` is its whole output, and the values, the
 * rows and the verdict are all taken from it.
 */
#include "spice_run.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

SpiceResult runSpice(const QStringList& control, const QStringList& deckLines) {
    SpiceResult result;
    QFile netlist(BENCH_CIR);
    if (!netlist.open(QIODevice::ReadOnly | QIODevice::Text)) {
        result.log = "cannot read " BENCH_CIR;
        return result;
    }
    QStringList deck;
    for (const QString& line : QString::fromUtf8(netlist.readAll()).split('\n')) {
        const QString card = line.trimmed().toLower();
        // The match on ".end" is exact so that ".ends" stays and subcircuits remain closed. The
        // card itself must go, or the lines appended below would follow the end of the deck.
        if (card == ".end" || card.startsWith(".tran")) continue;
        deck << line;
    }
    deck << deckLines << ".control" << control << "quit" << ".endc" << ".end";

    QTemporaryDir dir;
    const QString path = dir.filePath("case.cir");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        result.log = "cannot write " + path;
        return result;
    }
    file.write(deck.join('\n').toUtf8());
    // Closing flushes the buffered text, so ngspice finds the whole deck on disk.
    file.close();

    QProcess spice;
    spice.setWorkingDirectory(dir.path());
    spice.setProcessChannelMode(QProcess::MergedChannels);
    spice.start(ZELVO_NGSPICE, {"-b", path});
    if (!spice.waitForStarted()) {
        result.log = "cannot start " ZELVO_NGSPICE " (Debian package ngspice)";
        return result;
    }
    // -1 turns off the default timeout: a long transient is waited for, however long it takes.
    spice.waitForFinished(-1);
    result.log = QString::fromUtf8(spice.readAll());
    static const QRegularExpression error("^\\s*Error", QRegularExpression::MultilineOption |
                                                            QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : result.log.split('\n')) {
        // A RESULT line whose third field is no number adds nothing, so its name is absent from
        // `values`; in a ROW such a field becomes 0.
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() == 3 && f[0] == "RESULT") {
            bool number = false;
            const double v = f[2].toDouble(&number);
            if (number) result.values.insert(f[1], v);
        } else if (f.size() > 1 && f[0] == "ROW") {
            QList<double> row;
            for (qsizetype i = 1; i < f.size(); ++i) row << f[i].toDouble();
            result.rows << row;
        }
    }
    // A clean exit is not enough: a line of the log that starts with "Error", in any case and
    // after any indent, also fails the run.
    result.ok = spice.exitStatus() == QProcess::NormalExit && spice.exitCode() == 0 &&
                !error.match(result.log).hasMatch();
    return result;
}
