#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// One batch run of ngspice on the bench's netlist: the netlist as it stands, with a
// control script of the caller's in place of its own analysis.
struct SpiceResult {
    bool ok = false;
    QString log;                 // everything ngspice printed, for a failure's message
    QMap<QString, double> values; // each "RESULT name value" line
    QList<QList<double>> rows;    // each "ROW v1 v2 ..." line
};

// `deckLines` go before the control script (initial conditions); `control` is the
// body of the .control block. A value is printed by the script with
// echo "RESULT name $&name".
SpiceResult runSpice(const QStringList& control, const QStringList& deckLines = {});
